// SPDX-License-Identifier: BSD-3-Clause
// The readers of the kernel's routing answers, over answers recorded from
// a Linux 6 kernel in a namespace (request sequence 7), and over the same
// answers cut and bent.
#include "host/route_answer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/rtnetlink.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using upnpclient::AddressReading;
using upnpclient::ReadAddressAnswer;
using upnpclient::ReadRouteAnswer;
using upnpclient::RouteFacts;
using upnpclient::RouteReading;

constexpr std::uint32_t kSequence = 7;

std::vector<std::uint8_t> Bytes(const std::string &hex) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(
            std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

std::string Text(in_addr address) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

// The lookup of 192.0.2.1 with one default route in the main table: via
// 192.168.5.1 on interface 5 (eth0), from 192.168.5.10.
const std::string kMainTable =
    "7000000018000000070000007221000002200000fe0000010002000008000f00fe0000"
    "0008000100c0000201080004000500000008000700c0a8050a08000500c0a805010800"
    "19000000000024000c00020000000000000000000000000000000000000000000000000"
    "0000000000000";
// Two default routes in the main table, via 192.168.5.1 (eth0, metric 100)
// and 192.168.6.1 (eth1, interface 7, metric 200): the kernel's choice
// without an interface, and with eth1 asked for.
const std::string kLowerMetric =
    "7000000018000000070000009c21000002200000fe0000010002000008000f00fe0000"
    "0008000100c0000201080004000500000008000700c0a8050a08000500c0a805010800"
    "19000000000024000c00020000000000000000000000000000000000000000000000000"
    "0000000000000";
const std::string kChosenInterface =
    "7000000018000000070000009c21000002200000fe0000010002000008000f00fe0000"
    "0008000100c0000201080004000700000008000700c0a8060a08000500c0a806010800"
    "19000000000024000c00020000000000000000000000000000000000000000000000000"
    "0000000000000";
// A tunnel's policy routing, as its tools set it up: "default dev tun0
// table 51820", "not fwmark 51820 table 51820", "table main
// suppress_prefixlength 0". No gateway; interface 3, from 10.2.0.2.
const std::string kRuleToOtherTable =
    "680000001800000007000000c921000002200000fc0000010002000008000f006cca00"
    "0008000100c00002010800040003000000080007000a02000208001900000000002400"
    "0c000200000000000000000000000000000000000000000000000000000000000000";
// No route at all: the kernel's error -101 (ENETUNREACH).
const std::string kNoRoute =
    "380000000200000007000000032200009bffffff240000001a00010007000000000000"
    "0002200000000000000010000008000100c0000201";
// The address dump of that host: lo, tun0 "10.2.0.2 peer 10.2.0.1", eth0
// 192.168.5.10/24, eth1 192.168.6.10/24, then NLMSG_DONE.
const std::string kAddresses =
    "4c0000001400020007000000c9210000020880fe01000000080001007f000001080002"
    "007f000001070003006c6f0000080008008000000014000600ffffffffffffffff2417"
    "010024170100500000001400020007000000c92100000220800003000000080001000a"
    "020001080002000a0200020900030074756e3000000000080008008000000014000600"
    "ffffffffffffffff2a1701002a170100500000001400020007000000c9210000021880"
    "000500000008000100c0a8050a08000200c0a8050a0900030065746830000000000800"
    "08008000000014000600ffffffffffffffff2b1701002b170100500000001400020007"
    "000000c9210000021880000700000008000100c0a8060a08000200c0a8060a09000300"
    "6574683100000000080008008000000014000600ffffffffffffffff2b1701002b1701"
    "00140000000300020007000000c921000000000000";

struct Expected {
    std::uint32_t interfaceIndex;
    const char *source;
    const char *gateway;  // empty: none
    std::uint32_t table;
};

TEST(RouteAnswerTest, ReadsTheKernelsRecordedAnswers) {
    const struct {
        const char *label;
        const std::string &answer;
        RouteReading reading;
        Expected route;
    } cases[] = {
        {"main table",
         kMainTable,
         RouteReading::kRoute,
         {5, "192.168.5.10", "192.168.5.1", 254}},
        {"several default routes: the lower metric",
         kLowerMetric,
         RouteReading::kRoute,
         {5, "192.168.5.10", "192.168.5.1", 254}},
        {"several default routes: the chosen interface's",
         kChosenInterface,
         RouteReading::kRoute,
         {7, "192.168.6.10", "192.168.6.1", 254}},
        {"a rule to another table, no gateway",
         kRuleToOtherTable,
         RouteReading::kRoute,
         {3, "10.2.0.2", "", 51820}},
        {"no route", kNoRoute, RouteReading::kNoRoute, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        const std::vector<std::uint8_t> bytes = Bytes(c.answer);
        RouteFacts route{};
        ASSERT_EQ(
            ReadRouteAnswer(bytes.data(), bytes.size(), kSequence, &route),
            c.reading);
        if (c.reading != RouteReading::kRoute) continue;
        EXPECT_EQ(route.interfaceIndex, c.route.interfaceIndex);
        EXPECT_TRUE(route.hasSource);
        EXPECT_EQ(Text(route.source), c.route.source);
        EXPECT_EQ(route.hasGateway, c.route.gateway[0] != '\0');
        if (route.hasGateway) {
            EXPECT_EQ(Text(route.gateway), c.route.gateway);
        }
        EXPECT_EQ(route.table, c.route.table);
    }
}

// Offsets in kMainTable: the header's length (0), type (4) and sequence
// (8); the route message's family (16) and type (23); the attribute RTA_OIF
// at 44 (its type at 46) and RTA_GATEWAY's type at 62.
std::vector<std::uint8_t> Bent(std::size_t at, std::vector<std::uint8_t> with) {
    std::vector<std::uint8_t> bytes = Bytes(kMainTable);
    for (std::size_t i = 0; i < with.size(); ++i) bytes[at + i] = with[i];
    return bytes;
}

TEST(RouteAnswerTest, RefusesWhatTheKernelWouldNotSend) {
    std::vector<std::uint8_t> twice = Bytes(kMainTable);
    const std::vector<std::uint8_t> once = twice;
    twice.insert(twice.end(), once.begin(), once.end());
    // RTA_GATEWAY's type turned into a second RTA_OIF.
    const std::vector<std::uint8_t> duplicate = Bent(62, {0x04, 0x00});
    const struct {
        const char *label;
        std::vector<std::uint8_t> answer;
        RouteReading reading;
    } cases[] = {
        {"another request's sequence", Bent(8, {8}), RouteReading::kMalformed},
        {"a length beyond the datagram", Bent(0, {0x71}),
         RouteReading::kMalformed},
        {"a length below the header", Bent(0, {0x0f}),
         RouteReading::kMalformed},
        {"two routes", twice, RouteReading::kMalformed},
        {"an attribute twice", duplicate, RouteReading::kMalformed},
        {"RTA_OIF of five bytes", Bent(44, {0x09}), RouteReading::kMalformed},
        {"an attribute shorter than its header", Bent(44, {0x03}),
         RouteReading::kMalformed},
        {"an attribute past the message", Bent(44, {0x60}),
         RouteReading::kMalformed},
        {"IPv6", Bent(16, {AF_INET6}), RouteReading::kMalformed},
        {"NLMSG_DONE instead of a route", Bent(4, {3}),
         RouteReading::kMalformed},
        {"a local route", Bent(23, {RTN_LOCAL}), RouteReading::kNoRoute},
        {"a blackhole route", Bent(23, {RTN_BLACKHOLE}),
         RouteReading::kNoRoute},
        {"no output interface", Bent(46, {0x7f}), RouteReading::kNoRoute},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        RouteFacts route{};
        EXPECT_EQ(ReadRouteAnswer(c.answer.data(), c.answer.size(), kSequence,
                                  &route),
                  c.reading);
    }
    // An error message with a positive code is no kernel's.
    std::vector<std::uint8_t> error = Bytes(kNoRoute);
    error[16] = 0x65;
    error[17] = error[18] = error[19] = 0;
    RouteFacts route{};
    EXPECT_EQ(ReadRouteAnswer(error.data(), error.size(), kSequence, &route),
              RouteReading::kMalformed);
}

TEST(RouteAnswerTest, NoCutAnswerPassesForARoute) {
    for (const std::string *answer :
         {&kMainTable, &kRuleToOtherTable, &kNoRoute}) {
        const std::vector<std::uint8_t> bytes = Bytes(*answer);
        for (std::size_t size = 0; size < bytes.size(); ++size) {
            RouteFacts route{};
            EXPECT_EQ(ReadRouteAnswer(bytes.data(), size, kSequence, &route),
                      RouteReading::kMalformed)
                << "cut to " << size << " bytes";
        }
    }
}

in_addr Address(const char *text) {
    in_addr address{};
    inet_pton(AF_INET, text, &address);
    return address;
}

TEST(RouteAnswerTest, FindsThePointToPointPeer) {
    const std::vector<std::uint8_t> bytes = Bytes(kAddresses);
    const struct {
        const char *label;
        std::uint32_t interfaceIndex;
        const char *local;
        const char *peer;  // empty: none
    } cases[] = {
        {"the tunnel's peer", 3, "10.2.0.2", "10.2.0.1"},
        {"a LAN address has none", 5, "192.168.5.10", ""},
        {"another interface's address", 5, "10.2.0.2", ""},
        {"another address on the tunnel", 3, "10.2.0.9", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        in_addr peer{};
        bool found = false;
        ASSERT_EQ(ReadAddressAnswer(bytes.data(), bytes.size(), kSequence,
                                    c.interfaceIndex, Address(c.local), &peer,
                                    &found),
                  AddressReading::kDone);
        EXPECT_EQ(found, c.peer[0] != '\0');
        if (found) {
            EXPECT_EQ(Text(peer), c.peer);
        }
    }
}

TEST(RouteAnswerTest, ReadsAnAddressDumpWholeOrNotAtAll) {
    const std::vector<std::uint8_t> bytes = Bytes(kAddresses);
    // The first two messages alone: the dump goes on, the peer is there.
    const std::size_t firstTwo = 0x4c + 0x50;
    in_addr peer{};
    bool found = false;
    EXPECT_EQ(ReadAddressAnswer(bytes.data(), firstTwo, kSequence, 3,
                                Address("10.2.0.2"), &peer, &found),
              AddressReading::kMore);
    EXPECT_TRUE(found);
    // Cut inside the tunnel's message: nothing is believed.
    for (std::size_t size = 0x4c + 1; size < firstTwo; ++size) {
        found = false;
        EXPECT_EQ(ReadAddressAnswer(bytes.data(), size, kSequence, 3,
                                    Address("10.2.0.2"), &peer, &found),
                  AddressReading::kMalformed)
            << "cut to " << size << " bytes";
        EXPECT_FALSE(found);
    }
    // The peer's prefix widened to a subnet: no single peer.
    std::vector<std::uint8_t> subnet = bytes;
    subnet[0x4c + 17] = 24;
    found = false;
    EXPECT_EQ(ReadAddressAnswer(subnet.data(), subnet.size(), kSequence, 3,
                                Address("10.2.0.2"), &peer, &found),
              AddressReading::kDone);
    EXPECT_FALSE(found);
}

}  // namespace
