// SPDX-License-Identifier: BSD-3-Clause
// The default gateway from route tables, interface facts of the loopback
// interface, and the public-address test. Nothing here depends on the
// machine's own routes or talks to the network.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "../../../platform/platform_internal.h"
#include "platform_test_support.h"
#include "upnpclient-platform-standin.h"

namespace {

using platform_test::ClearLastError;
using platform_test::ExpectLastError;

const std::string kHeadings =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU"
    "\tWindow\tIRTT                                                       \n";

unsigned Raw(const char *dotted) {
    in_addr address{};
    EXPECT_EQ(1, inet_pton(AF_INET, dotted, &address)) << dotted;
    return address.s_addr;
}

// One line as the kernel prints it: raw 32-bit addresses in hexadecimal,
// padded with spaces to 127 characters.
std::string Route(const char *iface, const char *destination,
                  const char *gateway, unsigned flags, const char *mask) {
    char fields[128];
    std::snprintf(fields, sizeof fields,
                  "%s\t%08X\t%08X\t%04X\t0\t0\t0\t%08X\t0\t0\t0", iface,
                  Raw(destination), Raw(gateway), flags, Raw(mask));
    char line[160];
    std::snprintf(line, sizeof line, "%-127s\n", fields);
    return line;
}

// What DefaultGatewayFromRouteTable makes of the table, or "-1".
std::string GatewayOf(std::string table, int size = 20) {
    std::FILE *file = fmemopen(table.data(), table.size(), "r");
    EXPECT_NE(nullptr, file);
    char gateway[64] = "untouched";
    const int result =
        upnpclient::platform::DefaultGatewayFromRouteTable(file, gateway, size);
    std::fclose(file);
    return result == 0 ? gateway : std::to_string(result) + " " + gateway;
}

struct GatewayCase {
    const char *name;
    std::string table;
    const char *expected;
};

TEST(DefaultGatewayTest, TakesTheFirstTrueDefaultRoute) {
    const std::string home =
        Route("eth0", "0.0.0.0", "192.168.1.1", 0x3, "0.0.0.0");
    const GatewayCase cases[] = {
        {"one default route", kHeadings + home, "192.168.1.1"},
        {"after a link route",
         kHeadings +
             Route("eth0", "192.168.1.0", "0.0.0.0", 0x1, "255.255.255.0") +
             home,
         "192.168.1.1"},
        {"half-default route passed over",
         kHeadings + Route("tun0", "0.0.0.0", "10.8.0.1", 0x3, "128.0.0.0") +
             home,
         "192.168.1.1"},
        {"first of two",
         kHeadings + home +
             Route("eth1", "0.0.0.0", "10.0.0.1", 0x3, "0.0.0.0"),
         "192.168.1.1"},
        {"more flags than up and gateway",
         kHeadings + Route("eth0", "0.0.0.0", "172.16.0.1", 0x13, "0.0.0.0"),
         "172.16.0.1"},
        {"malformed line passed over", kHeadings + "eth0\tnot a route\n" + home,
         "192.168.1.1"},
        // Read in pieces, the end of this line would parse as a route.
        {"rest of an over-long line is not a route",
         kHeadings + std::string(1100, ' ') +
             Route("eth9", "0.0.0.0", "10.9.9.9", 0x3, "0.0.0.0") + home,
         "192.168.1.1"},
        {"first line holds headings",
         Route("eth1", "0.0.0.0", "10.0.0.1", 0x3, "0.0.0.0") + home,
         "192.168.1.1"},
        {"last line without line feed",
         kHeadings + home.substr(0, home.size() - 1), "192.168.1.1"},
        {"only a half-default route",
         kHeadings + Route("tun0", "0.0.0.0", "10.8.0.1", 0x3, "128.0.0.0"),
         "-1 untouched"},
        {"default route without gateway flag",
         kHeadings + Route("ppp0", "0.0.0.0", "0.0.0.0", 0x1, "0.0.0.0"),
         "-1 untouched"},
        {"default route that is not up",
         kHeadings + Route("eth0", "0.0.0.0", "192.168.1.1", 0x2, "0.0.0.0"),
         "-1 untouched"},
        {"headings only", kHeadings, "-1 untouched"},
        {"empty", "", "-1 untouched"},
    };
    for (const GatewayCase &c : cases) {
        SCOPED_TRACE(c.name);
        ClearLastError();
        EXPECT_EQ(c.expected, GatewayOf(c.table));
        if (std::strncmp(c.expected, "-1", 2) == 0) {
            ExpectLastError(QUVO_ERR_NO_DEFAULT_GATEWAY, "net.cpp");
        }
    }
}

TEST(DefaultGatewayTest, RefusesABufferTooSmallForTheAddress) {
    const std::string table =
        kHeadings + Route("eth0", "0.0.0.0", "192.168.1.1", 0x3, "0.0.0.0");
    EXPECT_EQ("192.168.1.1", GatewayOf(table, 12));
    ClearLastError();
    EXPECT_EQ("-1 untouched", GatewayOf(table, 11));
    ExpectLastError(QUVO_ERR_BUFFER_TOO_SMALL, "net.cpp");
}

TEST(DefaultGatewayTest, RefusesAMissingBuffer) {
    char gateway[20];
    for (int size : {20, 0}) {
        SCOPED_TRACE(size);
        ClearLastError();
        EXPECT_EQ(-1,
                  QUVONetDefaultGatewayGet(size > 0 ? nullptr : gateway, size));
        ExpectLastError(QUVO_ERR_BAD_PARAMETERS, "net.cpp");
    }
}

TEST(InterfaceInfoTest, DescribesLoopback) {
    QUVO_NET_IFINFO info;
    std::memset(&info, 0xAB, sizeof info);
    ASSERT_EQ(0, QUVONetIFGetInfoEx("lo", 0, &info));
    EXPECT_STREQ("lo", info.szIfName);
    EXPECT_EQ(static_cast<int32_t>(if_nametoindex("lo")), info.ifIndex);
    const uint8_t noHardware[6] = {};
    EXPECT_EQ(0, std::memcmp(noHardware, info.hwAddr, sizeof info.hwAddr));
    EXPECT_STREQ("127.0.0.1", info.szAddress);
    EXPECT_STREQ("255.0.0.0", info.szNetmask);
    EXPECT_STREQ("127.0.0.1", reinterpret_cast<const char *>(&info) + 30);
}

TEST(InterfaceInfoTest, FailsWithoutTouchingTheRecord) {
    struct {
        const char *name;
        int flags;
        int code;
    } const cases[] = {
        {nullptr, 0, QUVO_ERR_BAD_PARAMETERS},
        {"", 0, QUVO_ERR_BAD_PARAMETERS},
        {"sixteen-chars-xx", 0, QUVO_ERR_BAD_PARAMETERS},
        {"lo", 1, QUVO_ERR_BAD_PARAMETERS},
        {"nosuchif0", 0, QUVO_ERR_NO_SUCH_INTERFACE},
        {"fifteen-chars-x", 0, QUVO_ERR_NO_SUCH_INTERFACE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name != nullptr ? c.name : "(null)");
        QUVO_NET_IFINFO info, before;
        std::memset(&info, 0xAB, sizeof info);
        before = info;
        ClearLastError();
        EXPECT_EQ(-1, QUVONetIFGetInfoEx(c.name, c.flags, &info));
        ExpectLastError(c.code, "net.cpp");
        EXPECT_EQ(0, std::memcmp(&before, &info, sizeof info));
    }
    ClearLastError();
    EXPECT_EQ(-1, QUVONetIFGetInfoEx("lo", 0, nullptr));
    ExpectLastError(QUVO_ERR_BAD_PARAMETERS, "net.cpp");
}

struct AddressCase {
    const char *text;
    bool external;
};

TEST(IsExternalIPTest, AcceptsOnlyGloballyRoutableDottedAddresses) {
    const AddressCase cases[] = {
        {"8.8.8.8", true},          {"1.0.0.0", true},
        {"0.0.0.0", false},         {"0.255.255.255", false},
        {"9.255.255.255", true},    {"10.0.0.0", false},
        {"10.255.255.255", false},  {"11.0.0.0", true},
        {"100.63.255.255", true},   {"100.64.0.0", false},
        {"100.127.255.255", false}, {"100.128.0.0", true},
        {"126.255.255.255", true},  {"127.0.0.1", false},
        {"128.0.0.0", true},        {"169.253.255.255", true},
        {"169.254.0.0", false},     {"169.254.255.255", false},
        {"169.255.0.0", true},      {"172.15.255.255", true},
        {"172.16.0.0", false},      {"172.31.255.255", false},
        {"172.32.0.0", true},       {"191.255.255.255", true},
        {"192.0.0.0", false},       {"192.0.0.255", false},
        {"192.0.1.0", true},        {"192.0.2.0", false},
        {"192.0.2.255", false},     {"192.0.3.0", true},
        {"192.167.255.255", true},  {"192.168.0.0", false},
        {"192.168.255.255", false}, {"192.169.0.0", true},
        {"198.17.255.255", true},   {"198.18.0.0", false},
        {"198.19.255.255", false},  {"198.20.0.0", true},
        {"198.51.99.255", true},    {"198.51.100.0", false},
        {"198.51.100.255", false},  {"198.51.101.0", true},
        {"203.0.112.255", true},    {"203.0.113.0", false},
        {"203.0.113.255", false},   {"203.0.114.0", true},
        {"223.255.255.255", true},  {"224.0.0.0", false},
        {"239.255.255.255", false}, {"240.0.0.0", false},
        {"255.255.255.255", false}, {"1.2.3", false},
        {"1.2.3.4.5", false},       {"256.1.1.1", false},
        {" 1.2.3.4", false},        {"1.2.3.4 ", false},
        {"1.2.3.4x", false},        {"01.2.3.4", false},
        {"0x8.8.8.8", false},       {"8.8.8.8/32", false},
        {"::ffff:8.8.8.8", false},  {"", false},
        {nullptr, false},
    };
    for (const AddressCase &c : cases) {
        SCOPED_TRACE(c.text != nullptr ? c.text : "(null)");
        EXPECT_EQ(c.external, QUVOIsExternalIP(c.text) != 0);
    }
}

}  // namespace
