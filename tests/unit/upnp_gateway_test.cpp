// SPDX-License-Identifier: BSD-3-Clause
// What the UPnP adapter makes of the library's answers, in the mapping
// machine's words: each row is one outcome of a look-up, a delete or a
// leased add, and what the machine must be told of it.
#include "service/upnp_gateway.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "gateway_script.h"
#include "library_test.h"
#include "machine_terms.h"
#include "upnpclient-mapping.h"

namespace {

using namespace machine_terms;
using upnpclient::service::UpnpDeleteAnswer;
using upnpclient::service::UpnpExchange;
using upnpclient::service::UpnpFindAnswer;
using upnpclient::service::UpnpLeaseAnswer;
using upnpclient::service::UpnpTarget;
using Kind = Answer::Kind;

constexpr const char kHost[] = "10.0.0.2";
const UpnpTarget kTarget{kHost, 8080, 80, QUVO_MAPPING_PROTOCOL_TCP};

// "failed refused code=refused detail=718": the kind and what it carries.
std::string Text(const Answer &answer) {
    // In the order of Answer::Kind.
    static const char *const kKinds[] = {
        "done", "occupied", "mine", "other port", "other", "gone", "failed"};
    std::string text = kKinds[static_cast<int>(answer.kind)];
    if (answer.refused) text += " refused";
    if (answer.unsent) text += " unsent";
    if (answer.kind == Kind::kFailed)
        text += std::string(" code=") + QUVOMappingErrorName(answer.code);
    if (answer.detail != 0) text += " detail=" + std::to_string(answer.detail);
    if (answer.holder[0] != '\0')
        text += std::string(" ") + answer.holder + ":" +
                std::to_string(answer.holderPort);
    if (answer.externalPort != 0)
        text += " port=" + std::to_string(answer.externalPort);
    if (answer.kind == Kind::kDone)
        text += " lease=" + std::to_string(answer.leaseSeconds);
    if (answer.unlimited) text += " unlimited";
    return text;
}

TEST(UpnpAnswer, TellsWhatALookUpFound) {
    struct Row {
        const char *client;
        int internalPort;
        int enabled;
        int result;
        int upnpError;
        const char *expected;
    };
    const Row rows[] = {
        {kHost, 80, 1, 0, 0, "mine port=8080"},
        // Even this host's own mapping to another port is somebody else's.
        {kHost, 81, 1, 0, 0, "other port 10.0.0.2:81"},
        {"10.0.0.9", 4000, 1, 0, 0, "other 10.0.0.9:4000"},
        // An entry held disabled, or without an internal client, forwards
        // nothing: the mapping is gone, and is made again.
        {kHost, 80, 0, 0, 0, "gone"},
        {"10.0.0.9", 4000, 0, 0, 0, "gone"},
        {"", 80, 1, 0, 0, "gone"},
        // The gateway's text reaches no terminal raw.
        {"10.0.0.9\x1b[2J", 4000, 1, 0, 0, "other 10.0.0.9?[2J:4000"},
        {"", 0, 0, -1, 714, "gone"},
        {"", 0, 0, -1, 713, "gone"},
        {"", 0, 0, -1, 501, "failed refused code=refused detail=501"},
        {"", 0, 0, -1, -204, "failed code=no answer detail=-204"},
        {"", 0, 0, -1, 0, "failed unsent code=local failure"},
    };
    for (const Row &row : rows) {
        QUVO_UPNP_PORTMAP entry{};
        entry.externalPort = 8080;
        std::snprintf(entry.protocol, sizeof entry.protocol, "TCP");
        std::snprintf(entry.internalClient, sizeof entry.internalClient, "%s",
                      row.client);
        entry.internalPort = row.internalPort;
        entry.enabled = row.enabled;
        EXPECT_EQ(
            Text(UpnpFindAnswer(row.result, entry, row.upnpError, kTarget)),
            row.expected)
            << row.client << ":" << row.internalPort << " enabled "
            << row.enabled << " result " << row.result << " error "
            << row.upnpError;
    }
}

TEST(UpnpAnswer, TellsWhatADeleteAndALeasedAddDid) {
    auto lease = [](std::int32_t sent, std::int32_t granted, int holds,
                    std::int32_t fallback) {
        QUVO_UPNP_LEASE lease{};
        lease.requested = 3600;
        lease.sent = sent;
        lease.granted = granted;
        lease.holds = holds;
        lease.fallback = fallback;
        return lease;
    };
    const QUVO_UPNP_LEASE none{};
    const struct {
        Answer answer;
        const char *expected;
    } rows[] = {
        {UpnpDeleteAnswer(0, 0), "done lease=0"},
        {UpnpDeleteAnswer(QUVO_UPNP_PORT_OCCUPIED, 0), "occupied"},
        // A mapping that vanished is as good as deleted.
        {UpnpDeleteAnswer(-1, 714), "gone"},
        {UpnpDeleteAnswer(-1, -204), "failed code=no answer detail=-204"},
        {UpnpLeaseAnswer(0, lease(3600, 1800, QUVO_UPNP_LEASE_LIMITED, 0), 0),
         "done lease=1800"},
        // Not read back: the lease that the add carried, which may be less
        // than asked for.
        {UpnpLeaseAnswer(0, lease(604800, -1, QUVO_UPNP_LEASE_UNKNOWN, 0), 0),
         "done lease=604800"},
        {UpnpLeaseAnswer(0, lease(0, 0, QUVO_UPNP_LEASE_PERMANENT, 725), 0),
         "done detail=725 lease=0 unlimited"},
        // Asked again without a limit, and not read back.
        {UpnpLeaseAnswer(0, lease(0, -1, QUVO_UPNP_LEASE_UNKNOWN, 725), 0),
         "done detail=725 lease=0 unlimited"},
        {UpnpLeaseAnswer(QUVO_UPNP_PORT_OCCUPIED, none, 0), "occupied"},
        {UpnpLeaseAnswer(-1, none, 718),
         "failed refused code=refused detail=718"},
    };
    for (const auto &row : rows) EXPECT_EQ(Text(row.answer), row.expected);
}

class UpnpExchangeTest : public LibraryTest {};

// The external address comes with what stands, from the gateway's own
// text: told only when that is an address.
TEST_F(UpnpExchangeTest, TellsTheExternalAddressOnlyWhenItIsOne) {
    const struct {
        fake::Answer address;
        const char *told;
    } rows[] = {
        {fake::Response({{"NewExternalIPAddress", "203.0.113.7"}}),
         "203.0.113.7"},
        {fake::Response({{"NewExternalIPAddress", "2001:db8::7"}}),
         "2001:db8::7"},
        {fake::Response({{"NewExternalIPAddress", "router\x1b[2J"}}), ""},
        {fake::Response({{"NewExternalIPAddress", "203.0.113.7.8"}}), ""},
        {fake::Fault(501), ""},
    };
    for (const auto &row : rows) {
        LibraryTest::SetUp();
        QUVO_UPNP *record = ReadyRecord();
        script::Gateway([&row](const fake::SentAction &action) {
            return action.name == "GetExternalIPAddress"
                       ? row.address
                       : script::Mapping(kHost, "1");
        });
        const Answer found = UpnpExchange(Exchange::kFind, 0, kTarget, record);
        EXPECT_EQ(Text(found), "mine port=8080") << row.told;
        EXPECT_STREQ(found.externalIP, row.told);
    }
}

}  // namespace
