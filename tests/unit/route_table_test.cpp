// SPDX-License-Identifier: BSD-3-Clause
// Finding the interface of the default route, and its address.
#include "host/route_table.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "gateway_script.h"
#include "library_test.h"

namespace {

using script::Line;

// A line of the table as the kernel writes it: tab-separated columns,
// addresses in the kernel's byte order, padded with spaces to 127
// characters.
std::string Padded(std::string line) {
    if (line.size() < 127) line.append(127 - line.size(), ' ');
    return line + "\n";
}

const std::string kHeading = Padded(
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\t"
    "Window\tIRTT");

std::string Route(const char *name, const char *destination,
                  const char *gateway, const char *flags, const char *mask) {
    char line[256];
    std::snprintf(line, sizeof line, "%s\t%s\t%s\t%s\t0\t0\t%d\t%s\t0\t0\t0",
                  name, destination, gateway, flags, 100, mask);
    return Padded(line);
}

// 0.0.0.0/0 via 192.168.1.1, and the like.
std::string Default(const char *name, const char *flags = "0003") {
    return Route(name, "00000000", "0101A8C0", flags, "00000000");
}
// 0.0.0.0/1 and 128.0.0.0/1, as VPNs add them.
std::string LowerHalf(const char *name) {
    return Route(name, "00000000", "0100080A", "0003", "00000080");
}
std::string UpperHalf(const char *name) {
    return Route(name, "00000080", "0100080A", "0003", "00000080");
}
std::string Lan(const char *name) {
    return Route(name, "0001A8C0", "00000000", "0001", "00FFFFFF");
}

// Runs the table through the reader; the interface or nothing.
std::optional<std::string> Choose(const std::string &table) {
    std::string text = table;
    std::FILE *file = fmemopen(text.data(), text.size(), "r");
    if (file == nullptr) {
        ADD_FAILURE() << "fmemopen";
        return std::nullopt;
    }
    char name[16] = {};
    const bool found = upnpclient::FindDefaultRouteInterface(file, name);
    std::fclose(file);
    if (!found) return std::nullopt;
    return std::string(name);
}

class RouteTableTest : public LibraryTest {};

TEST_F(RouteTableTest, ChoosesTheDefaultRoute) {
    const struct {
        const char *label;
        std::string table;
        std::optional<std::string> chosen;
        bool malformed;  // the format message is logged
    } cases[] = {
        {"one default route", kHeading + Lan("eth0") + Default("eth0"), "eth0",
         false},
        {"half-default before a true default",
         kHeading + LowerHalf("tun0") + UpperHalf("tun0") + Default("eth0") +
             Lan("eth0"),
         "eth0", false},
        {"half-default alone",
         kHeading + LowerHalf("tun0") + UpperHalf("tun0") + Lan("eth0"), "tun0",
         false},
        {"two half-defaults: the first",
         kHeading + LowerHalf("tun0") + LowerHalf("tun1") + Lan("eth0"), "tun0",
         false},
        {"two true defaults: the first, the rest unread",
         kHeading + Default("eth0") + Default("wlan0") + "garbage\n", "eth0",
         false},
        {"more flag bits than up and gateway",
         kHeading + Default("eth0", "0013"), "eth0", false},
        {"default without the gateway flag",
         kHeading + Route("ppp0", "00000000", "00000000", "0001", "00000000"),
         std::nullopt, false},
        {"default that is not up", kHeading + Default("eth0", "0002"),
         std::nullopt, false},
        {"a device-only default before a gateway default",
         kHeading + Route("ppp0", "00000000", "00000000", "0001", "00000000") +
             Default("eth1"),
         "eth1", false},
        {"gateway routes to other destinations only",
         kHeading + Route("eth0", "0000000A", "0101A8C0", "0003", "000000FF") +
             Lan("eth0"),
         std::nullopt, false},
        {"heading only", kHeading, std::nullopt, false},
        {"empty", "", std::nullopt, false},
        {"malformed line after a half-default ends the reading",
         kHeading + LowerHalf("tun0") + "tun0\t00000000\n" + Default("eth0"),
         "tun0", true},
        {"malformed line before any candidate",
         kHeading + "garbage\n" + Default("eth0"), std::nullopt, true},
        {"flags that are not hexadecimal",
         kHeading + Route("eth0", "00000000", "0101A8C0", "ZZZZ", "00000000"),
         std::nullopt, true},
        {"blank line", kHeading + "\n" + Default("eth0"), std::nullopt, true},
        // Its first 255 characters alone would read as a default route.
        {"a line too long to be a route's ends the reading",
         kHeading + LowerHalf("tun0") + Default("eth9").substr(0, 127) +
             std::string(200, ' ') + "\n" + Default("eth0"),
         "tun0", true},
        // Cut after 15 characters, its last would read as the destination
        // and every column after it as the one before: a half-default
        // route of a name that no interface has.
        {"an interface name longer than the kernel gives",
         kHeading + Route("eth0123456789ab0", "00000000", "00000003", "0003",
                          "00000000"),
         std::nullopt, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        fake::ResetPlatform();
        EXPECT_EQ(Choose(c.table), c.chosen);
        std::lock_guard<std::mutex> lock(fake::platformMutex());
        const auto &log = fake::platform().log;
        ASSERT_EQ(log.size(), c.malformed ? 1u : 0u);
        if (!c.malformed) continue;
        EXPECT_EQ(log[0].level, 3);
        EXPECT_EQ(log[0].format,
                  "%s (%d) Unknow kernel routing table format, errno=[%s/%d]");
        // The message names the module and line the log call carries.
        const std::string head =
            "libupnpclient (" + std::to_string(log[0].line) +
            ") Unknow kernel routing table format, errno=[";
        EXPECT_EQ(log[0].text.substr(0, head.size()), head);
        EXPECT_EQ(log[0].text.back(), ']');
    }
}

TEST_F(RouteTableTest, AFifteenCharacterInterfaceNameIsKept) {
    // An interface name of the longest kind, in a padded line.
    EXPECT_EQ(Choose(kHeading + Default("enp0s31f6abcdef")), "enp0s31f6abcdef");
}

TEST_F(RouteTableTest, NullAddressBuffer) {
    EXPECT_EQ(QUVOUpnpDefaultGatewayInterfaceAddressGet(nullptr, 16), -1);
    EXPECT_TRUE(script::Log().empty());
    std::lock_guard<std::mutex> lock(fake::platformMutex());
    EXPECT_TRUE(fake::platform().interfaceLookups.empty());
}

// The exported function reads "/proc/net/route", which the stand-in for
// fopen() serves from the test's table.
class InterfaceAddressTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        Table(kHeading + LowerHalf("tun0") + Default(interface) + Lan("eth0"));
    }
    static void Table(std::optional<std::string> table) {
        std::lock_guard<std::mutex> lock(fake::stackMutex());
        fake::stack().routeTable = std::move(table);
    }
    static std::vector<std::string> Openings() {
        std::lock_guard<std::mutex> lock(fake::stackMutex());
        return fake::stack().routeTableOpenings;
    }
    // The exported function fails and leaves the caller's buffer alone.
    static void ExpectFailure() {
        char address[32] = "previous";
        EXPECT_EQ(
            QUVOUpnpDefaultGatewayInterfaceAddressGet(address, sizeof address),
            -1);
        EXPECT_STREQ(address, "previous");
    }
    const char *interface = "wlan0";
};

TEST_F(InterfaceAddressTest, TheAddressIsCutToTheBuffer) {
    const struct {
        int bufSize;
        const char *text;
    } cases[] = {{64, "192.168.100.200"},
                 {16, "192.168.100.200"},
                 {8, "192.168"},
                 {1, ""}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bufSize);
        fake::ResetPlatform();
        {
            std::lock_guard<std::mutex> lock(fake::platformMutex());
            fake::platform().interfaces[interface] = "192.168.100.200";
        }
        char address[80];
        std::memset(address, 'X', sizeof address);
        EXPECT_EQ(QUVOUpnpDefaultGatewayInterfaceAddressGet(address, c.bufSize),
                  0);
        EXPECT_STREQ(address, c.text);
        EXPECT_EQ(address[c.bufSize], 'X') << "written beyond bufSize";
        EXPECT_TRUE(script::Log().empty());
        std::lock_guard<std::mutex> lock(fake::platformMutex());
        EXPECT_EQ(fake::platform().interfaceLookups,
                  std::vector<std::string>{interface});
    }
    EXPECT_EQ(Openings(), std::vector<std::string>(std::size(cases), "r"));
}

TEST_F(InterfaceAddressTest, WithoutADefaultRouteNoInterfaceIsAsked) {
    {
        std::lock_guard<std::mutex> lock(fake::platformMutex());
        fake::platform().interfaces["eth0"] = "192.168.1.20";
        fake::platform().errorCode = 0x0D07;
        fake::platform().errorFile = "route.c";
        fake::platform().errorLine = 12;
    }
    Table(kHeading + Lan("eth0"));
    ExpectFailure();
    EXPECT_EQ(
        script::Log(),
        (std::vector<Line>{{3,
                            "failed to get default gateway interface[0x0D07 "
                            "route.c:12]"}}));
    std::lock_guard<std::mutex> lock(fake::platformMutex());
    EXPECT_TRUE(fake::platform().interfaceLookups.empty());
}

TEST_F(InterfaceAddressTest, ARoutingTableThatCannotBeOpened) {
    Table(std::nullopt);
    ExpectFailure();
    EXPECT_EQ(Openings(), std::vector<std::string>{"r"});
    std::lock_guard<std::mutex> lock(fake::platformMutex());
    const auto &log = fake::platform().log;
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].level, 3);
    EXPECT_EQ(log[0].format,
              "%s (%d) Failed to open /proc/net/route, errno=[%s/%d]");
    EXPECT_EQ(log[0].text, "libupnpclient (" + std::to_string(log[0].line) +
                               ") Failed to open /proc/net/route, errno=[" +
                               std::strerror(ENOENT) + "/" +
                               std::to_string(ENOENT) + "]");
    EXPECT_EQ(log[1].text,
              "failed to get default gateway interface[0x0000 :0]");
}

TEST_F(InterfaceAddressTest, ABufferWithoutRoomIsRefused) {
    {
        std::lock_guard<std::mutex> lock(fake::platformMutex());
        fake::platform().interfaces[interface] = "192.168.100.200";
    }
    char address[32] = "previous";
    for (const int bufSize : {0, -1}) {
        SCOPED_TRACE(bufSize);
        EXPECT_EQ(QUVOUpnpDefaultGatewayInterfaceAddressGet(address, bufSize),
                  -1);
    }
    EXPECT_STREQ(address, "previous");
    EXPECT_TRUE(script::Log().empty());
}

TEST_F(InterfaceAddressTest, AnInterfaceWithoutInformation) {
    ExpectFailure();
    EXPECT_EQ(
        script::Log(),
        (std::vector<Line>{{3, "failed to get net info[0x0D01 net.c:77]"}}));
}

}  // namespace
