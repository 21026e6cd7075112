// SPDX-License-Identifier: BSD-3-Clause
// keep's lines: each of the service's events as keep prints it, and which
// end keep with status 1 and what they say.
#include "keep_lines.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace upnpclient::cli {
namespace {

constexpr int kUpnp = QUVO_MAPPING_VIA_UPNP;
constexpr int kPcp = QUVO_MAPPING_VIA_PCP;

KeptMapping Kept(int via = QUVO_MAPPING_VIA_AUTO) {
    KeptMapping kept;
    kept.protocol = Protocol::kTcp;
    kept.port = 8080;
    kept.internalPort = 80;
    kept.leaseSeconds = 3600;
    kept.via = via;
    kept.hostAddress = "192.168.1.10";
    kept.gateway = "192.168.1.1";
    return kept;
}

// An event of the mapping above, as the service tells it.
struct Given {
    int type;
    int via = kUpnp;
    int code = QUVO_MAPPING_ERROR_NONE;
    int detail = 0;
    std::uint32_t lease = 0;
    int externalPort = 8080;
    int previousPort = 0;
    const char *previous = "";
    int holderPort = 0;
    int leftOnRouter = 0;
    std::int64_t failingSinceMs = 0;
    const char *internalIP = "192.168.1.10";
};

QUVO_MAPPING_EVENT EventOf(const Given &given) {
    QUVO_MAPPING_EVENT event{};
    event.type = given.type;
    event.via = given.via;
    event.protocol = QUVO_MAPPING_PROTOCOL_TCP;
    event.internalPort = 80;
    event.externalPort = given.externalPort;
    event.previousExternalPort = given.previousPort;
    event.leaseSeconds = given.lease;
    event.code = given.code;
    event.detail = given.detail;
    event.isLeftOnRouter = given.leftOnRouter;
    event.failingSinceMs = given.failingSinceMs;
    std::strcpy(event.szInternalIP, given.internalIP);
    std::strcpy(event.szExternalIP, "203.0.113.7");
    std::strcpy(event.szGateway, "192.168.1.1");
    std::strcpy(event.szPrevious, given.previous);
    event.holderPort = given.holderPort;
    return event;
}

// A failure of a check, in a spell of failures that began at sinceMs on the
// wall clock.
Given Failed(int via, int code, int detail, std::int64_t sinceMs = 1000) {
    Given given{QUVO_MAPPING_EVENT_FAILED, via, code, detail};
    given.failingSinceMs = sinceMs;
    return given;
}

// An event after a first one that mapped: what a running keep sees.
KeepOutcome Later(const Given &given, KeptMapping kept = Kept()) {
    OnKeepEvent(EventOf({QUVO_MAPPING_EVENT_MAPPED}), kept);
    return OnKeepEvent(EventOf(given), kept);
}

struct LineRow {
    const char *what;
    Given given;
    const char *name;
    std::string text;
    const char *fields;  // what JSON adds, as a document
};

TEST(KeepLines, EachEventAsPrinted) {
    const std::vector<LineRow> rows = {
        {"a new mapping",
         {QUVO_MAPPING_EVENT_RENEWED, kUpnp, 0, 0, 3600},
         "renewed",
         " -> 192.168.1.10:80",
         R"({"lease":3600})"},
        {"put back",
         {QUVO_MAPPING_EVENT_RESTORED, kUpnp, 0, 0, 0},
         "restored",
         " -> 192.168.1.10:80",
         R"({"lease":0})"},
        {"found again after a failure",
         {QUVO_MAPPING_EVENT_PRESENT, kUpnp, 0, 0, 3600},
         "present",
         " -> 192.168.1.10:80",
         R"({"lease":3600})"},
        {"gone from a UPnP router",
         {QUVO_MAPPING_EVENT_LOST},
         "gone",
         ": the gateway no longer maps it",
         "{}"},
        {"gone from a PCP server that restarted",
         {QUVO_MAPPING_EVENT_LOST, kPcp},
         "gone",
         ": the gateway restarted and lost its mappings",
         "{}"},
        {"taken by another device",
         {QUVO_MAPPING_EVENT_TAKEN, kUpnp, QUVO_MAPPING_ERROR_TAKEN, 0, 0, 8080,
          0, "192.168.1.20", 22},
         "taken",
         " by 192.168.1.20:22",
         R"({"holder_client":"192.168.1.20","holder_port":22})"},
        {"a lease refused",
         {QUVO_MAPPING_EVENT_UNLIMITED, kUpnp, 0, 725},
         "unlimited",
         ": held without a time limit, deleted at exit: the gateway refused "
         "a lease of 3600 s with UPnP error 725 "
         "(OnlyPermanentLeasesSupported)",
         R"j({"lease":0,"error":"the gateway refused a lease of 3600 s with )j"
         R"j(UPnP error 725 (OnlyPermanentLeasesSupported)"})j"},
        {"a lease ignored",
         {QUVO_MAPPING_EVENT_UNLIMITED},
         "unlimited",
         ": held without a time limit, deleted at exit: the gateway ignored "
         "the lease of 3600 s",
         R"({"lease":0,"error":"the gateway ignored the lease of 3600 s"})"},
        {"a check without an answer",
         Failed(kUpnp, QUVO_MAPPING_ERROR_NO_ANSWER, -204), "failed",
         ": UPnP stack error -204 (socket connect failed)", nullptr},
        {"a search without an answer",
         Failed(kUpnp, QUVO_MAPPING_ERROR_NO_ANSWER, 0), "failed",
         ": no UPnP Internet gateway device that is this host's default "
         "gateway answered from 192.168.1.10; nor does the default gateway "
         "answer PCP or NAT-PMP (NO_SERVER)",
         nullptr},
        {"a refusal over PCP",
         Failed(kPcp, QUVO_MAPPING_ERROR_REFUSED,
                QUVO_PCP_RESULT_NOT_AUTHORIZED),
         "failed", ": the gateway answered PCP result NOT_AUTHORIZED", nullptr},
        {"no default gateway", Failed(kUpnp, QUVO_MAPPING_ERROR_NO_GATEWAY, 0),
         "failed", ": this host has no default gateway",
         R"({"error":"this host has no default gateway"})"},
        {"another external port",
         {QUVO_MAPPING_EVENT_MOVED, kPcp, 0, 0, 0, 45679, 40300},
         "moved",
         ": the gateway now maps external port 45679 (was 40300)",
         R"({"mapped_port":45679,"previous_port":40300})"},
        {"another external address",
         {QUVO_MAPPING_EVENT_EXTERNAL_ADDRESS_CHANGED, kPcp, 0, 0, 0, 8080, 0,
          "198.51.100.2"},
         "external-address-changed",
         ": now 203.0.113.7 (was 198.51.100.2)",
         R"({"external_ip":"203.0.113.7","previous_external_ip":)"
         R"("198.51.100.2"})"},
        {"this host renumbered, the old one deleted",
         {QUVO_MAPPING_EVENT_HOST_ADDRESS_CHANGED, kUpnp, 0, 0, 3600, 8080, 0,
          "192.168.1.9", 0, 0, 0, "192.168.1.10"},
         "host-address-changed",
         " -> 192.168.1.10:80, mapped from this host's new address (was "
         "192.168.1.9)",
         R"({"lease":3600,"previous_address":"192.168.1.9","old_left":false})"},
        {"a new gateway, the old one unreachable",
         {QUVO_MAPPING_EVENT_GATEWAY_CHANGED, kUpnp, 0, 0, 3600, 8080, 0,
          "192.168.1.254", 0, 1},
         "gateway-changed",
         " -> 192.168.1.10:80, mapped on the gateway 192.168.1.1 (was "
         "192.168.1.254); the old mapping could not be deleted and stays "
         "until the router drops it",
         R"({"lease":3600,"gateway":"192.168.1.1","previous_gateway":)"
         R"("192.168.1.254","old_left":true})"},
        {"deleted at the stop",
         {QUVO_MAPPING_EVENT_STOPPED},
         "deleted",
         "",
         "{}"},
    };
    for (const LineRow &row : rows) {
        SCOPED_TRACE(row.what);
        const KeepOutcome outcome = Later(row.given);
        ASSERT_TRUE(outcome.line.has_value());
        EXPECT_EQ(outcome.line->name, row.name);
        EXPECT_EQ(outcome.line->text.substr(0, row.text.size()), row.text);
        if (row.fields != nullptr) {
            EXPECT_EQ(outcome.line->fields, Json::parse(row.fields));
        }
        EXPECT_FALSE(outcome.failure.has_value());
    }
}

TEST(KeepLines, TheFirstMappingAndATakeOverAsTheStartTellsThem) {
    KeptMapping kept = Kept();
    const KeepOutcome added = OnKeepEvent(
        EventOf({QUVO_MAPPING_EVENT_MAPPED, kUpnp, 0, 0, 3600}), kept);
    ASSERT_TRUE(added.line.has_value());
    EXPECT_EQ(added.line->name, "added");
    EXPECT_EQ(added.line->text, " -> 192.168.1.10:80");
    kept = Kept();
    const KeepOutcome present = OnKeepEvent(
        EventOf({QUVO_MAPPING_EVENT_PRESENT, kUpnp, 0, 0, 3600}), kept);
    ASSERT_TRUE(present.line.has_value());
    EXPECT_EQ(present.line->text,
              " -> 192.168.1.10:80, already mapped to this host");
    // A port that the server assigned instead.
    kept = Kept();
    const KeepOutcome assigned = OnKeepEvent(
        EventOf({QUVO_MAPPING_EVENT_MAPPED, kPcp, 0, 0, 60, 45679, 8080}),
        kept);
    ASSERT_TRUE(assigned.line.has_value());
    EXPECT_EQ(assigned.line->text,
              " -> 192.168.1.10:80, on external port 45679");
    EXPECT_EQ(assigned.line->fields,
              Json::parse(R"({"lease":60,"mapped_port":45679})"));
}

TEST(KeepLines, AFailureIsToldOnceThenAsStillFailing) {
    KeptMapping kept = Kept(kUpnp);
    OnKeepEvent(EventOf({QUVO_MAPPING_EVENT_MAPPED}), kept);
    const Given failed =
        Failed(kUpnp, QUVO_MAPPING_ERROR_NO_ANSWER, -204, 1767225600000);
    const KeepOutcome first = OnKeepEvent(EventOf(failed), kept);
    const KeepOutcome again = OnKeepEvent(EventOf(failed), kept);
    ASSERT_TRUE(first.line && again.line);
    EXPECT_FALSE(first.line->fields.contains("since"));
    const std::string since = WallText(1767225600000);
    EXPECT_EQ(
        again.line->text.rfind(": still failing since " + since + ": ", 0), 0u)
        << again.line->text;
    EXPECT_EQ(again.line->fields["since"], since);
    // A new spell after a success is told as new.
    OnKeepEvent(EventOf({QUVO_MAPPING_EVENT_RESTORED}), kept);
    Given later = failed;
    later.failingSinceMs += 1;
    EXPECT_FALSE(
        OnKeepEvent(EventOf(later), kept).line->fields.contains("since"));
}

// What the last of a mapping's events, told in order, means for keep.
template <typename Event, typename EventMaker>
KeepOutcome LastOutcome(const std::vector<Event> &events, KeptMapping kept,
                        EventMaker make) {
    KeepOutcome outcome;
    for (const Event &given : events) outcome = OnKeepEvent(make(given), kept);
    return outcome;
}

struct EndRow {
    const char *what;
    std::vector<Given> events;  // in order
    std::string message;        // empty: keep goes on, or ends with 0
    const char *lastLine;       // the last event's line, or null for none
};

TEST(KeepLines, WhatEndsKeepAndWithWhichStatus) {
    const std::vector<EndRow> rows = {
        {"another device holds the port at the start",
         {{QUVO_MAPPING_EVENT_TAKEN, kUpnp, QUVO_MAPPING_ERROR_TAKEN, 0, 0,
           8080, 0, "192.168.1.20", 22}},
         "TCP port 8080 is already mapped to 192.168.1.20:22; nothing was "
         "sent",
         nullptr},
        {"the gateway refuses the first add",
         {{QUVO_MAPPING_EVENT_FAILED, kUpnp, QUVO_MAPPING_ERROR_REFUSED, 718}},
         "could not map TCP port 8080: the gateway answered UPnP error 718 "
         "(ConflictInMappingEntry): another mapping holds the port; choose "
         "another port, or delete that mapping first",
         nullptr},
        {"no gateway answers at the start",
         {{QUVO_MAPPING_EVENT_FAILED, kUpnp, QUVO_MAPPING_ERROR_NO_ANSWER}},
         "no UPnP Internet gateway device that is this host's default gateway "
         "answered from 192.168.1.10; nor does the default gateway answer PCP "
         "or NAT-PMP (NO_SERVER)",
         nullptr},
        {"the stop while the gateway is lost",
         {{QUVO_MAPPING_EVENT_MAPPED},
          Failed(kUpnp, QUVO_MAPPING_ERROR_NO_ANSWER, -204, 1767225600000),
          {QUVO_MAPPING_EVENT_STOPPED, kUpnp, QUVO_MAPPING_ERROR_NO_ANSWER,
           -204, 0, 8080, 0, "", 0, 1}},
         "could not delete TCP port 8080, failing since " +
             WallText(1767225600000) +
             ": UPnP stack error -204 (socket connect failed): the device "
             "does not accept connections on the port it announced; is it "
             "up, and is no firewall in the way?",
         nullptr},
        {"the stop of a port that another device took",
         {{QUVO_MAPPING_EVENT_MAPPED},
          {QUVO_MAPPING_EVENT_TAKEN, kUpnp, QUVO_MAPPING_ERROR_TAKEN, 0, 0,
           8080, 0, "192.168.1.20", 22},
          {QUVO_MAPPING_EVENT_STOPPED}},
         "",
         ", held by 192.168.1.20:22: left alone"},
        {"the stop of a port taken and freed again",
         {{QUVO_MAPPING_EVENT_MAPPED},
          {QUVO_MAPPING_EVENT_TAKEN, kUpnp, QUVO_MAPPING_ERROR_TAKEN, 0, 0,
           8080, 0, "192.168.1.20", 22},
          {QUVO_MAPPING_EVENT_RESTORED},
          {QUVO_MAPPING_EVENT_STOPPED}},
         "",
         ""},
    };
    for (const EndRow &row : rows) {
        SCOPED_TRACE(row.what);
        const KeepOutcome outcome = LastOutcome(row.events, Kept(), EventOf);
        EXPECT_EQ(outcome.failure.value_or(""), row.message);
        if (row.lastLine == nullptr) {
            EXPECT_FALSE(outcome.line.has_value());
        } else {
            ASSERT_TRUE(outcome.line.has_value());
            EXPECT_EQ(outcome.line->text, row.lastLine);
        }
    }
}

TEST(KeepLines, AMappingThatEndedAtTheStartTellsNoMore) {
    KeptMapping kept = Kept();
    ASSERT_TRUE(OnKeepEvent(EventOf({QUVO_MAPPING_EVENT_TAKEN, kUpnp,
                                     QUVO_MAPPING_ERROR_TAKEN, 0, 0, 8080, 0,
                                     "192.168.1.20", 22}),
                            kept)
                    .failure.has_value());
    const KeepOutcome stopped =
        OnKeepEvent(EventOf({QUVO_MAPPING_EVENT_STOPPED}), kept);
    EXPECT_FALSE(stopped.line.has_value());
    EXPECT_FALSE(stopped.failure.has_value());
}

TEST(KeepLines, AMappingStoppedBeforeItsFirstEventTellsNothing) {
    // Another mapping ended keep at the start, before this one's first add
    // was answered: the service's delete of it found no gateway either.
    KeptMapping kept = Kept();
    const KeepOutcome stopped = OnKeepEvent(
        EventOf({QUVO_MAPPING_EVENT_STOPPED, kUpnp,
                 QUVO_MAPPING_ERROR_NO_GATEWAY, 0, 0, 8080, 0, "", 0, 1}),
        kept);
    EXPECT_FALSE(stopped.line.has_value());
    EXPECT_FALSE(stopped.failure.has_value());
}

TEST(KeepLines, TheRefusalsPartsForJson) {
    KeptMapping kept = Kept();
    const KeepOutcome outcome =
        OnKeepEvent(EventOf({QUVO_MAPPING_EVENT_FAILED, kUpnp,
                             QUVO_MAPPING_ERROR_REFUSED, 606}),
                    kept);
    EXPECT_EQ(outcome.parts.code, 606);
    EXPECT_EQ(outcome.parts.name, "Action not authorized");
    EXPECT_FALSE(outcome.parts.advice.empty());
}

// -6 keep: one pinhole of this host's IPv6 address, opened as it is.
KeptMapping KeptPinhole() {
    KeptMapping kept = Kept();
    kept.internalPort = 8080;
    kept.ipv6 = true;
    return kept;
}

// An event of that pinhole: the router's UniqueID, the address it opens.
struct PinholeGiven {
    int type;
    int pinholeID = 0;
    const char *address = "2001:db8::10";
    int via = kUpnp;
    int code = QUVO_MAPPING_ERROR_NONE;
    int detail = 0;
    int leftOnRouter = 0;
};

QUVO_MAPPING_EVENT PinholeEventOf(const PinholeGiven &given) {
    QUVO_MAPPING_EVENT event =
        EventOf({given.type, given.via, given.code, given.detail, 60, 8080, 0,
                 "", 0, given.leftOnRouter, 1000, given.address});
    event.internalPort = 8080;
    event.pinholeID = given.pinholeID;
    return event;
}

using Record = KeepOutcome::Record;

struct PinholeRow {
    const char *what;
    std::vector<PinholeGiven> events;  // in order
    const char *name;                  // the last event's line
    std::string text;                  // its start
    Record record;                     // after the last event
    const char *message;               // keep's end with 1, or null
};

TEST(KeepLines, APinholesLinesAndItsRecord) {
    const std::vector<PinholeRow> rows = {
        {"opened",
         {{QUVO_MAPPING_EVENT_MAPPED, 7}},
         "opened",
         " -> [2001:db8::10]:8080",
         Record::kWrite,
         nullptr},
        {"renewed under the same identifier",
         {{QUVO_MAPPING_EVENT_MAPPED, 7}, {QUVO_MAPPING_EVENT_RENEWED, 7}},
         "renewed",
         " -> [2001:db8::10]:8080",
         Record::kAsIs,
         nullptr},
        {"gone from a restarted router",
         {{QUVO_MAPPING_EVENT_MAPPED, 7}, {QUVO_MAPPING_EVENT_LOST, 7}},
         "gone",
         ": the router no longer holds it",
         Record::kAsIs,
         nullptr},
        {"opened again under the restarted router's new identifier",
         {{QUVO_MAPPING_EVENT_MAPPED, 7},
          {QUVO_MAPPING_EVENT_LOST, 7},
          {QUVO_MAPPING_EVENT_RESTORED, 1}},
         "restored",
         " -> [2001:db8::10]:8080",
         Record::kWrite,
         nullptr},
        {"the same identifier at this host's new address",
         {{QUVO_MAPPING_EVENT_MAPPED, 7},
          {QUVO_MAPPING_EVENT_HOST_ADDRESS_CHANGED, 7, "2001:db8::20"}},
         "host-address-changed",
         " -> [2001:db8::20]:8080",
         Record::kWrite,
         nullptr},
        {"a refusal in the firewall's words",
         {{QUVO_MAPPING_EVENT_MAPPED, 7},
          {QUVO_MAPPING_EVENT_FAILED, 7, "2001:db8::10", kUpnp,
           QUVO_MAPPING_ERROR_REFUSED, 701}},
         "failed",
         ": the gateway answered UPnP error 701 (PinholeSpaceExhausted): the "
         "router has no room for another pinhole",
         Record::kAsIs,
         nullptr},
        {"closed at the stop",
         {{QUVO_MAPPING_EVENT_MAPPED, 7}, {QUVO_MAPPING_EVENT_STOPPED, 7}},
         "deleted",
         "",
         Record::kForget,
         nullptr},
        {"left standing at the stop: delete may close it later",
         {{QUVO_MAPPING_EVENT_MAPPED, 7},
          {QUVO_MAPPING_EVENT_STOPPED, 7, "2001:db8::10", kUpnp,
           QUVO_MAPPING_ERROR_NO_ANSWER, -204, 1}},
         nullptr,
         "",
         Record::kAsIs,
         "could not delete the IPv6 pinhole of TCP port 8080"},
        {"over PCP: no record, closed by keep itself",
         {{QUVO_MAPPING_EVENT_MAPPED, 0, "2001:db8::10", kPcp},
          {QUVO_MAPPING_EVENT_STOPPED, 0, "2001:db8::10", kPcp}},
         "deleted",
         "",
         Record::kAsIs,
         nullptr},
        {"no address to open at the start",
         {{QUVO_MAPPING_EVENT_FAILED, 0, "", kUpnp, QUVO_MAPPING_ERROR_LOCAL}},
         nullptr,
         "",
         Record::kAsIs,
         "could not open the IPv6 pinhole of TCP port 8080: this host has no "
         "global, non-temporary IPv6 address on the interface of its IPv6 "
         "default route"},
    };
    for (const PinholeRow &row : rows) {
        SCOPED_TRACE(row.what);
        const KeepOutcome outcome =
            LastOutcome(row.events, KeptPinhole(), PinholeEventOf);
        EXPECT_EQ(outcome.record, row.record);
        if (row.name == nullptr) {
            EXPECT_FALSE(outcome.line.has_value());
        } else {
            ASSERT_TRUE(outcome.line.has_value());
            EXPECT_EQ(outcome.line->name, row.name);
            EXPECT_EQ(outcome.line->text.substr(0, row.text.size()), row.text);
        }
        if (row.message == nullptr) {
            EXPECT_FALSE(outcome.failure.has_value());
        } else {
            ASSERT_TRUE(outcome.failure.has_value());
            EXPECT_EQ(outcome.failure->substr(0, std::strlen(row.message)),
                      row.message);
        }
    }
}

TEST(KeepLines, APinholesLinesNameItAndTheRoutersIdentifier) {
    const KeptMapping kept = KeptPinhole();
    const struct {
        const char *what;
        int pinholeID;
        const char *uniqueID;  // as JSON
    } rows[] = {{"over UPnP", 7, "7"}, {"over PCP, or none yet", 0, "null"}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        const Subject subject = SubjectOf(
            PinholeEventOf({QUVO_MAPPING_EVENT_RENEWED, row.pinholeID}), kept);
        EXPECT_EQ(subject.name, "the IPv6 pinhole of TCP port 8080");
        Json fields = Json::object();
        for (const Field &field : subject.fields)
            fields[std::string(field.name)] = ToJson(field.value);
        EXPECT_EQ(fields, Json::parse(std::string(R"({"protocol":"TCP",)") +
                                      R"("port":8080,)" +
                                      R"("internal_client":"2001:db8::10",)" +
                                      R"("unique_id":)" + row.uniqueID + "}"));
    }
    // IPv4 keeps naming the mapping by its external and internal ports.
    const Subject mapping =
        SubjectOf(EventOf({QUVO_MAPPING_EVENT_RENEWED}), Kept());
    EXPECT_EQ(mapping.name, "TCP port 8080");
    ASSERT_EQ(mapping.fields.size(), 4u);
    EXPECT_EQ(mapping.fields[1].name, "external_port");
}

}  // namespace
}  // namespace upnpclient::cli
