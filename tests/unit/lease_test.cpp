// SPDX-License-Identifier: BSD-3-Clause
// Mappings with a lease: the ladder by which a refused lease falls back,
// the read-back of the granted lease, and renewing this host's mapping,
// against a gateway that keeps a one-entry table with scripted quirks.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gateway_script.h"
#include "library_test.h"

namespace {

using script::kOtherHost;
using script::kThisHost;

constexpr int kNoFault = 0;

// The one entry that the gateway holds for the port, if any.
struct Entry {
    std::string client;
    int internalPort;
    int lease;
};

// How the gateway treats an add: a fault for a lease (kNoFault to accept),
// and the lease that it grants for an accepted one.
struct Quirk {
    std::function<int(int lease)> refuse = [](int) { return kNoFault; };
    std::function<int(int lease)> grant = [](int lease) { return lease; };
};

Quirk Honest() { return {}; }
Quirk OnlyPermanent() {
    return {[](int lease) { return lease == 0 ? kNoFault : 725; }};
}
Quirk InvalidArgsOnAnyLease() {
    return {[](int lease) { return lease == 0 ? kNoFault : 402; }};
}
Quirk ClampedTo(int most) {
    return {[](int) { return kNoFault; },
            [most](int lease) {
                return lease == 0 || lease > most ? most : lease;
            }};
}
Quirk RefusesEverything(int code) {
    return {[code](int) { return code; }};
}

class LeaseTest : public LibraryTest {
protected:
    void SetUp() override { Fresh(); }

    void Fresh() {
        LibraryTest::SetUp();
        record = ReadyRecord();
        entry.reset();
        quirk = Honest();
        refusedAddMakesEntry = false;
        overwriteRefused = false;
        addsSeen = 0;
        queryAfterAdd.reset();
        retryAnswer.reset();
        script::Gateway(
            [this](const fake::SentAction &action) { return Answer(action); });
    }

    fake::Answer Answer(const fake::SentAction &action) {
        const auto arg = [&action](std::size_t i) {
            return action.args.at(i).second;
        };
        if (action.name == "GetSpecificPortMappingEntry") {
            if (queryAfterAdd && addsSeen > 0) return *queryAfterAdd;
            if (!entry) return fake::Fault(714);
            return fake::Response(
                {{"NewInternalPort", std::to_string(entry->internalPort)},
                 {"NewInternalClient", entry->client},
                 {"NewEnabled", "1"},
                 {"NewPortMappingDescription", "upnpclient:80"},
                 {"NewLeaseDuration", std::to_string(entry->lease)}});
        }
        if (action.name == "DeletePortMapping") {
            entry.reset();
            return fake::Response({});
        }
        if (action.name != "AddPortMapping") return fake::Fault(401);
        ++addsSeen;
        if (retryAnswer && addsSeen > 1) return *retryAnswer;
        const std::string client = arg(4);
        const int internalPort = std::stoi(arg(3));
        const int lease = std::stoi(arg(7));
        if (entry && entry->client != client) return fake::Fault(718);
        if (entry && overwriteRefused) return fake::Fault(718);
        if (const int fault = quirk.refuse(lease); fault != kNoFault) {
            if (refusedAddMakesEntry)
                entry = Entry{client, internalPort, quirk.grant(lease)};
            return fake::Fault(fault);
        }
        entry = Entry{client, internalPort, quirk.grant(lease)};
        return fake::Response({});
    }

    // The NewLeaseDuration of every AddPortMapping sent, in order.
    static std::vector<std::string> LeasesSent() {
        std::vector<std::string> leases;
        for (const auto &action : Sent())
            if (action.name == "AddPortMapping")
                leases.push_back(action.args.at(7).second);
        return leases;
    }

    QUVO_UPNP *record = nullptr;
    std::optional<Entry> entry;
    Quirk quirk;
    bool refusedAddMakesEntry = false;
    bool overwriteRefused = false;
    int addsSeen = 0;
    // What the query answers once an add was seen, in place of the table.
    std::optional<fake::Answer> queryAfterAdd;
    // What every add after the first answers, in place of the quirk.
    std::optional<fake::Answer> retryAnswer;
};

TEST_F(LeaseTest, TheLadderEndsWithTheLeaseThatHolds) {
    const struct {
        const char *label;
        int requested;
        Quirk quirk;
        bool refusedAddMakesEntry;
        std::optional<fake::Answer> retryAnswer;
        int result;
        std::vector<std::string> leasesSent;
        int holds;
        int granted;
        int fallback;
        int upnpErrno;
    } cases[] = {
        {"honest, an hour",
         3600,
         Honest(),
         false,
         {},
         0,
         {"3600"},
         QUVO_UPNP_LEASE_LIMITED,
         3600,
         0,
         0},
        {"honest, no limit",
         0,
         Honest(),
         false,
         {},
         0,
         {"0"},
         QUVO_UPNP_LEASE_PERMANENT,
         0,
         0,
         0},
        {"a week for no limit",
         0,
         ClampedTo(604800),
         false,
         {},
         0,
         {"0"},
         QUVO_UPNP_LEASE_LIMITED,
         604800,
         0,
         0},
        {"clamped: less than asked is taken",
         604800,
         ClampedTo(86400),
         false,
         {},
         0,
         {"604800"},
         QUVO_UPNP_LEASE_LIMITED,
         86400,
         0,
         0},
        {"clamped: no limit asked",
         0,
         ClampedTo(86400),
         false,
         {},
         0,
         {"0"},
         QUVO_UPNP_LEASE_LIMITED,
         86400,
         0,
         0},
        {"only permanent: asked again with 0",
         3600,
         OnlyPermanent(),
         false,
         {},
         0,
         {"3600", "0"},
         QUVO_UPNP_LEASE_PERMANENT,
         0,
         725,
         0},
        {"only permanent, then 0 fails too",
         3600,
         OnlyPermanent(),
         false,
         fake::Fault(501),
         -1,
         {"3600", "0"},
         QUVO_UPNP_LEASE_UNKNOWN,
         -1,
         725,
         501},
        {"725 for no limit is not asked again",
         0,
         RefusesEverything(725),
         false,
         {},
         -1,
         {"0"},
         QUVO_UPNP_LEASE_UNKNOWN,
         -1,
         0,
         725},
        {"402 on a lease, entry absent: asked again with 0",
         7200,
         InvalidArgsOnAnyLease(),
         false,
         {},
         0,
         {"7200", "0"},
         QUVO_UPNP_LEASE_PERMANENT,
         0,
         402,
         0},
        {"402, but the entry is there: not asked again",
         7200,
         InvalidArgsOnAnyLease(),
         true,
         {},
         -1,
         {"7200"},
         QUVO_UPNP_LEASE_UNKNOWN,
         -1,
         0,
         402},
        {"402 for no limit is not asked again",
         0,
         RefusesEverything(402),
         false,
         {},
         -1,
         {"0"},
         QUVO_UPNP_LEASE_UNKNOWN,
         -1,
         0,
         402},
        {"another refusal stands",
         3600,
         RefusesEverything(718),
         false,
         {},
         -1,
         {"3600"},
         QUVO_UPNP_LEASE_UNKNOWN,
         -1,
         0,
         718},
        {"a stack error stands",
         3600,
         RefusesEverything(-207),
         false,
         {},
         -1,
         {"3600"},
         QUVO_UPNP_LEASE_UNKNOWN,
         -1,
         0,
         -207},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        Fresh();
        quirk = c.quirk;
        refusedAddMakesEntry = c.refusedAddMakesEntry;
        retryAnswer = c.retryAnswer;
        QUVO_UPNP_LEASE lease;
        std::memset(&lease, 0x5a, sizeof lease);
        EXPECT_EQ(QUVOUpnpPortMappingLeaseAdd(kThisHost, 8080, 80, "tcp",
                                              c.requested, record, &lease),
                  c.result);
        EXPECT_EQ(LeasesSent(), c.leasesSent);
        EXPECT_EQ(lease.requested, c.requested);
        EXPECT_EQ(lease.holds, c.holds);
        EXPECT_EQ(lease.granted, c.granted);
        EXPECT_EQ(lease.fallback, c.fallback);
        EXPECT_EQ(lease.renewed, 0);
        EXPECT_EQ(record->upnpErrno, c.upnpErrno);
        if (c.result == 0) {
            EXPECT_EQ(lease.sent, std::stoi(c.leasesSent.back()));
        }
    }
}

TEST_F(LeaseTest, The402FallbackAsksForTheEntryFirst) {
    quirk = InvalidArgsOnAnyLease();
    QUVO_UPNP_LEASE lease;
    ASSERT_EQ(QUVOUpnpPortMappingLeaseAdd(kThisHost, 8080, 80, "TCP", 7200,
                                          record, &lease),
              0);
    EXPECT_EQ(script::SentNames(),
              (std::vector<std::string>{
                  "GetSpecificPortMappingEntry", "AddPortMapping",
                  "GetSpecificPortMappingEntry", "AddPortMapping",
                  "GetSpecificPortMappingEntry"}));
    EXPECT_EQ(
        script::Log(),
        (std::vector<script::Line>{
            {6,
             "port:8080, send action for GetSpecificPortMappingEntry "
             "failed 714, ActionURL=" +
                 std::string(script::kControlURL) + "\n"},
            {6,
             "port:8080, send action for GetSpecificPortMappingEntry "
             "failed 714, ActionURL=" +
                 std::string(script::kControlURL) + "\n"},
            {6,
             "port:(8080, TCP) lease 7200 refused with 402: asking again "
             "with lease 0, without a limit"},
            {6, "port:(8080, TCP) lease 7200 asked, 0 granted (0: no limit)"},
        }));
}

TEST_F(LeaseTest, The402FallbackWaitsForAConfirmedAbsence) {
    // Only "no such entry" confirms; a query that fails otherwise does not,
    // and neither does an old 714 left in the record.
    const struct {
        const char *label;
        fake::Answer query;
        bool fallsBack;
    } cases[] = {
        {"714", fake::Fault(714), true},
        {"713", fake::Fault(713), true},
        {"501", fake::Fault(501), false},
        {"time-out", fake::Fault(-207), false},
        {"another device's entry", script::Mapping(kOtherHost, "1"), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        Fresh();
        quirk = InvalidArgsOnAnyLease();
        queryAfterAdd = c.query;
        QUVO_UPNP_LEASE lease;
        QUVOUpnpPortMappingLeaseAdd(kThisHost, 8080, 80, "TCP", 60, record,
                                    &lease);
        const std::vector<std::string> expected =
            c.fallsBack ? std::vector<std::string>{"60", "0"}
                        : std::vector<std::string>{"60"};
        EXPECT_EQ(LeasesSent(), expected);
        EXPECT_EQ(lease.fallback, c.fallsBack ? 402 : 0);
    }
}

TEST_F(LeaseTest, TheReadBackDecidesWhatHolds) {
    const struct {
        const char *label;
        fake::Answer readBack;
        int result;
        int holds;
        int granted;
    } cases[] = {
        {"no answer: added, lease not known", fake::Fault(501), 0,
         QUVO_UPNP_LEASE_UNKNOWN, -1},
        {"no entry after all: a failure", fake::Fault(714), -1,
         QUVO_UPNP_LEASE_UNKNOWN, -1},
        {"another client", script::Mapping(kOtherHost, "1", "80"), -1,
         QUVO_UPNP_LEASE_UNKNOWN, -1},
        {"another internal port", script::Mapping(kThisHost, "1", "81"), -1,
         QUVO_UPNP_LEASE_UNKNOWN, -1},
        {"disabled", script::Mapping(kThisHost, "0", "80"), -1,
         QUVO_UPNP_LEASE_UNKNOWN, -1},
        {"a negative lease",
         fake::Response({{"NewInternalPort", "80"},
                         {"NewInternalClient", kThisHost},
                         {"NewEnabled", "1"},
                         {"NewLeaseDuration", "-5"}}),
         0, QUVO_UPNP_LEASE_UNKNOWN, -1},
        {"no lease element",
         fake::Response({{"NewInternalPort", "80"},
                         {"NewInternalClient", kThisHost},
                         {"NewEnabled", "1"}}),
         0, QUVO_UPNP_LEASE_PERMANENT, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        Fresh();
        queryAfterAdd = c.readBack;
        QUVO_UPNP_LEASE lease;
        EXPECT_EQ(QUVOUpnpPortMappingLeaseAdd(kThisHost, 8080, 80, "TCP", 3600,
                                              record, &lease),
                  c.result);
        EXPECT_EQ(lease.holds, c.holds);
        EXPECT_EQ(lease.granted, c.granted);
        EXPECT_EQ(lease.sent, 3600);
    }
}

TEST_F(LeaseTest, RenewingTakesThisHostsMappingAndNoOneElses) {
    const struct {
        const char *label;
        std::optional<Entry> before;
        bool overwriteRefused;
        int internalPort;
        int result;
        std::vector<std::string> sent;
        int renewed;
    } cases[] = {
        {"free: mapped anew",
         std::nullopt,
         false,
         80,
         0,
         {"GetSpecificPortMappingEntry", "AddPortMapping",
          "GetSpecificPortMappingEntry"},
         0},
        {"mine: renewed in place",
         Entry{kThisHost, 80, 100},
         false,
         80,
         0,
         {"GetSpecificPortMappingEntry", "AddPortMapping",
          "GetSpecificPortMappingEntry"},
         1},
        {"mine, another internal port: replaced in place",
         Entry{kThisHost, 80, 100},
         false,
         9090,
         0,
         {"GetSpecificPortMappingEntry", "AddPortMapping",
          "GetSpecificPortMappingEntry"},
         1},
        {"mine, the gateway will not overwrite: deleted and added",
         Entry{kThisHost, 80, 100},
         true,
         9090,
         0,
         {"GetSpecificPortMappingEntry", "AddPortMapping", "DeletePortMapping",
          "AddPortMapping", "GetSpecificPortMappingEntry"},
         1},
        {"another device's: nothing sent",
         Entry{kOtherHost, 80, 100},
         false,
         80,
         QUVO_UPNP_PORT_OCCUPIED,
         {"GetSpecificPortMappingEntry"},
         0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        Fresh();
        entry = c.before;
        overwriteRefused = c.overwriteRefused;
        QUVO_UPNP_LEASE lease;
        EXPECT_EQ(QUVOUpnpPortMappingRenew(kThisHost, 8080, c.internalPort,
                                           "TCP", 3600, record, &lease),
                  c.result);
        EXPECT_EQ(script::SentNames(), c.sent);
        EXPECT_EQ(lease.renewed, c.renewed);
        if (c.result != 0) continue;
        EXPECT_EQ(lease.holds, QUVO_UPNP_LEASE_LIMITED);
        EXPECT_EQ(lease.granted, 3600);
        ASSERT_TRUE(entry.has_value());
        EXPECT_EQ(entry->internalPort, c.internalPort);
        EXPECT_EQ(Sent().back().args.at(1).second, "8080");
    }
}

TEST_F(LeaseTest, AddingRefusesThisHostsMappingLikeThePlainAdd) {
    entry = Entry{kThisHost, 80, 100};
    QUVO_UPNP_LEASE lease;
    EXPECT_EQ(QUVOUpnpPortMappingLeaseAdd(kThisHost, 8080, 80, "tCp", 3600,
                                          record, &lease),
              QUVO_UPNP_PORT_OCCUPIED);
    EXPECT_EQ(script::SentNames(),
              (std::vector<std::string>{"GetSpecificPortMappingEntry"}));
    EXPECT_EQ(
        script::Log(),
        (std::vector<script::Line>{{6, "port:(8080, tCp) occupied by self"}}));
    EXPECT_EQ(lease.holds, QUVO_UPNP_LEASE_UNKNOWN);
}

TEST_F(LeaseTest, SendsTheEightArgumentsWithTheLease) {
    QUVO_UPNP_LEASE lease;
    ASSERT_EQ(QUVOUpnpPortMappingLeaseAdd(kThisHost, 8080, 9090, "udp", 604800,
                                          record, &lease),
              0);
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1].args,
              (script::Args{{"NewRemoteHost", ""},
                            {"NewExternalPort", "8080"},
                            {"NewProtocol", "UDP"},
                            {"NewInternalPort", "9090"},
                            {"NewInternalClient", kThisHost},
                            {"NewEnabled", "1"},
                            {"NewPortMappingDescription", "upnpclient:9090"},
                            {"NewLeaseDuration", "604800"}}));
}

TEST_F(LeaseTest, BadArgumentsSendNothing) {
    const struct {
        const char *label;
        const char *localIP;
        int port;
        int lease;
        bool withLease;
        bool initialised;
    } cases[] = {
        {"lease below 0", kThisHost, 8080, -1, true, true},
        {"lease above a week", kThisHost, 8080, 604801, true, true},
        {"port above 65535", kThisHost, 65536, 60, true, true},
        {"no address", nullptr, 8080, 60, true, true},
        {"no lease record", kThisHost, 8080, 60, false, true},
        {"not initialised", kThisHost, 8080, 60, true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        Fresh();
        record->isInit = c.initialised ? 1 : 0;
        QUVO_UPNP_LEASE lease;
        QUVO_UPNP_LEASE *out = c.withLease ? &lease : nullptr;
        EXPECT_EQ(QUVOUpnpPortMappingLeaseAdd(c.localIP, c.port, 80, "TCP",
                                              c.lease, record, out),
                  -1);
        EXPECT_EQ(QUVOUpnpPortMappingRenew(c.localIP, c.port, 80, "TCP",
                                           c.lease, record, out),
                  -1);
        EXPECT_TRUE(Sent().empty());
    }
}

}  // namespace
