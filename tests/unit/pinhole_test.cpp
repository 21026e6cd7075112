// SPDX-License-Identifier: BSD-3-Clause
// Pinholes through the gateway's IPv6 firewall: where each request goes,
// that it is sent only from the pinhole's address, and that the router's
// answers are read as untrusted input.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "discovery/service_version.h"
#include "gateway_script.h"
#include "host/ipv6_host.h"
#include "library_test.h"
#include "pinhole_fixture.h"
#include "upnpclient-pinhole.h"

namespace {

using script::Args;

constexpr const char kFirewallType[] =
    "urn:schemas-upnp-org:service:WANIPv6FirewallControl:1";
constexpr const char kFirewallURL[] = "http://192.168.1.1:5000/ctl/IP6FCtl";
constexpr const char kAtRouter[] = "http://[2001:db8::1]:5000/ctl/IP6FCtl";

class PinholeTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        record = ReadyRecord();
        Offer(kFirewallURL);
    }
    void TearDown() override {
        Offer("");
        LibraryTest::TearDown();
    }

    // What the hand-over remembered of the gateway's firewall service.
    void Offer(const char *controlURL) {
        fake::OfferFirewall(record_.szIPActionURL, controlURL);
    }

    static QUVO_UPNP_PINHOLE Pinhole() { return fake::SamplePinhole(7); }

    static void SourceIs(const char *source) {
        std::lock_guard<std::mutex> lock(fake::stackMutex());
        fake::stack().ipv6Source = source;
    }

    QUVO_UPNP *record = nullptr;
};

TEST_F(PinholeTest, AddGoesToTheRoutersIPv6AddressAndReadsTheID) {
    GatewayAnswers(fake::Response({{"UniqueID", "42"}}));
    QUVO_UPNP_PINHOLE pinhole = Pinhole();
    // Another text of the same address: sent in the one form.
    std::snprintf(pinhole.szInternalClient, sizeof pinhole.szInternalClient,
                  "2001:0db8:0::0010");
    ASSERT_EQ(QUVOUpnpPinholeAdd(&pinhole, record), 0);
    EXPECT_EQ(pinhole.uniqueID, 42);
    EXPECT_EQ(pinhole.upnpErrno, 0);
    EXPECT_STREQ(pinhole.szInternalClient, "2001:db8::10");
    EXPECT_STREQ(pinhole.szSourceIP, "2001:db8::10");
    const std::vector<fake::SentAction> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].controlURL, kAtRouter);
    EXPECT_EQ(sent[0].serviceType, kFirewallType);
    EXPECT_EQ(sent[0].name, "AddPinhole");
    EXPECT_EQ(sent[0].args, (Args{{"RemoteHost", ""},
                                  {"RemotePort", "0"},
                                  {"InternalClient", "2001:db8::10"},
                                  {"InternalPort", "8080"},
                                  {"Protocol", "6"},
                                  {"LeaseTime", "3600"}}));
}

// The router's UniqueID is a 16-bit number; any other text is no answer,
// and the record keeps no identifier made of it.
TEST_F(PinholeTest, AUniqueIDThatDoesNotFitIsNoAnswer) {
    const std::string longText =
        std::string(2 * UPNPCLIENT_TEXT_SIZE, '0') + "7";
    const struct {
        const char *text;  // nullptr: no element
        int id;            // -1: refused
    } cases[] = {
        {"0", 0},
        {"65535", 65535},
        {"00012", 12},
        {"65536", -1},
        {"-1", -1},
        {"+1", -1},
        {" 7", -1},
        {"7x", -1},
        {"", -1},
        {"123456", -1},
        {"0x10", -1},
        {nullptr, -1},
        {"7 ", -1},
        {"1e3", -1},
        // Longer than the library's buffer: never read as the part that fits.
        {longText.c_str(), -1},
    };
    for (const auto &c : cases) {
        const std::string name = c.text == nullptr ? "(none)" : c.text;
        GatewayAnswers(c.text == nullptr
                           ? fake::Response({})
                           : fake::Response({{"UniqueID", c.text}}));
        QUVO_UPNP_PINHOLE pinhole = Pinhole();
        pinhole.uniqueID = -5;
        const int result = QUVOUpnpPinholeAdd(&pinhole, record);
        if (c.id < 0) {
            EXPECT_EQ(result, -1) << name;
            EXPECT_EQ(pinhole.uniqueID, -5) << name;
            EXPECT_EQ(pinhole.upnpErrno, UPNP_E_BAD_RESPONSE) << name;
        } else {
            EXPECT_EQ(result, 0) << name;
            EXPECT_EQ(pinhole.uniqueID, c.id) << name;
        }
    }
}

TEST_F(PinholeTest, FaultsAreFailuresWithTheRoutersCode) {
    const struct {
        fake::Answer answer;
        int upnpErrno;
    } cases[] = {
        {fake::Fault(606), 606},
        {fake::Fault(703), 703},
        {fake::FaultReadAsSuccess("0"), UPNP_E_BAD_RESPONSE},
        {fake::Fault(-208), -208},
        // The library's own verdict is never taken from a router's code.
        {fake::Fault(QUVO_UPNP_PINHOLE_WRONG_SOURCE),
         QUVO_UPNP_PINHOLE_WRONG_SOURCE},
    };
    for (const auto &c : cases) {
        GatewayAnswers(c.answer);
        QUVO_UPNP_PINHOLE pinhole = Pinhole();
        EXPECT_EQ(QUVOUpnpPinholeAdd(&pinhole, record), -1) << c.upnpErrno;
        EXPECT_EQ(pinhole.upnpErrno, c.upnpErrno);
        EXPECT_EQ(QUVOUpnpPinholeUpdate(&pinhole, record), -1) << c.upnpErrno;
        EXPECT_EQ(QUVOUpnpPinholeDelete(&pinhole, record), -1) << c.upnpErrno;
        EXPECT_EQ(pinhole.upnpErrno, c.upnpErrno);
    }
}

// Every request would leave from the kernel's choice of source address;
// one that would not leave from the pinhole's own is not sent.
TEST_F(PinholeTest, ARequestFromAnotherAddressIsNotSent) {
    GatewayAnswers(fake::Response({{"UniqueID", "1"}, {"IsWorking", "1"}}));
    SourceIs("2001:db8::5:abcd");
    QUVO_UPNP_PINHOLE pinhole = Pinhole();
    EXPECT_EQ(QUVOUpnpPinholeAdd(&pinhole, record),
              QUVO_UPNP_PINHOLE_WRONG_SOURCE);
    EXPECT_STREQ(pinhole.szSourceIP, "2001:db8::5:abcd");
    EXPECT_EQ(QUVOUpnpPinholeUpdate(&pinhole, record),
              QUVO_UPNP_PINHOLE_WRONG_SOURCE);
    EXPECT_EQ(QUVOUpnpPinholeDelete(&pinhole, record),
              QUVO_UPNP_PINHOLE_WRONG_SOURCE);
    EXPECT_EQ(QUVOUpnpPinholeCheck(&pinhole, record),
              QUVO_UPNP_PINHOLE_WRONG_SOURCE);
    EXPECT_TRUE(Sent().empty());
    // The same address in another text is the same address.
    SourceIs("2001:0db8::0:10");
    EXPECT_EQ(QUVOUpnpPinholeAdd(&pinhole, record), 0);
    EXPECT_EQ(Sent().size(), 1u);
}

TEST_F(PinholeTest, WhatCannotBeAskedForIsNotSent) {
    GatewayAnswers(fake::Response({{"UniqueID", "1"}}));
    const struct {
        const char *name;
        void (*change)(QUVO_UPNP_PINHOLE *);
    } cases[] = {
        {"lease 0", [](QUVO_UPNP_PINHOLE *p) { p->leaseSeconds = 0; }},
        {"lease over a day",
         [](QUVO_UPNP_PINHOLE *p) { p->leaseSeconds = 86401; }},
        {"protocol 5", [](QUVO_UPNP_PINHOLE *p) { p->protocol = 5; }},
        {"internal port 0", [](QUVO_UPNP_PINHOLE *p) { p->internalPort = 0; }},
        {"remote port 65536",
         [](QUVO_UPNP_PINHOLE *p) { p->remotePort = 65536; }},
        {"an IPv4 remote host",
         [](QUVO_UPNP_PINHOLE *p) {
             std::snprintf(p->szRemoteHost, sizeof p->szRemoteHost, "1.2.3.4");
         }},
        {"an IPv4 internal address",
         [](QUVO_UPNP_PINHOLE *p) {
             std::snprintf(p->szInternalClient, sizeof p->szInternalClient,
                           "192.168.1.20");
         }},
        {"an IPv4-mapped internal address",
         [](QUVO_UPNP_PINHOLE *p) {
             std::snprintf(p->szInternalClient, sizeof p->szInternalClient,
                           "::ffff:192.168.1.20");
         }},
    };
    for (const auto &c : cases) {
        QUVO_UPNP_PINHOLE pinhole = Pinhole();
        c.change(&pinhole);
        EXPECT_EQ(QUVOUpnpPinholeAdd(&pinhole, record), -1) << c.name;
    }
    QUVO_UPNP_PINHOLE pinhole = Pinhole();
    pinhole.uniqueID = 65536;
    EXPECT_EQ(QUVOUpnpPinholeDelete(&pinhole, record), -1);
    EXPECT_TRUE(Sent().empty());
}

TEST_F(PinholeTest, WithoutAFirewallServiceOrAPathNothingIsSent) {
    GatewayAnswers(fake::Response({{"UniqueID", "1"}}));
    QUVO_UPNP_PINHOLE pinhole = Pinhole();
    Offer("");
    EXPECT_EQ(QUVOUpnpPinholeAdd(&pinhole, record), -1);
    QUVO_UPNP_FIREWALL status{};
    EXPECT_EQ(QUVOUpnpFirewallStatusGet(record, &status), -1);
    EXPECT_EQ(status.upnpErrno, 0);
    Offer(kFirewallURL);
    {
        std::lock_guard<std::mutex> lock(fake::stackMutex());
        fake::stack().ipv6PathResult = -1;
    }
    EXPECT_EQ(QUVOUpnpPinholeAdd(&pinhole, record), -1);
    record->isInit = 0;
    EXPECT_EQ(QUVOUpnpPinholeAdd(&pinhole, record), -1);
    EXPECT_TRUE(Sent().empty());
}

// The control URL's port and path, on the router's address.
TEST_F(PinholeTest, TheControlURLsPortAndPathGoToTheRouter) {
    const struct {
        const char *controlURL;
        const char *sentTo;  // nullptr: not sent
    } cases[] = {
        {"http://192.168.1.1:5001/fw?x=1", "http://[2001:db8::1]:5001/fw?x=1"},
        {"http://192.168.1.1/fw", "http://[2001:db8::1]:80/fw"},
        {"HTTP://192.168.1.1:5000", "http://[2001:db8::1]:5000/"},
        {"http://[2001:db8::99]:6000/fw", "http://[2001:db8::1]:6000/fw"},
        {"http://192.168.1.1:005001/fw", "http://[2001:db8::1]:5001/fw"},
        // A query without a path would be lost.
        {"http://192.168.1.1?x=1", nullptr},
        {"http://[2001:db8::99]x:6000/fw", nullptr},
        {"http://user:pw@192.168.1.1:5000/fw", nullptr},
        {"http://[]:5000/fw", nullptr},
        {"http://192.168.1.1:/fw", nullptr},
        {"http://192.168.1.1:0/fw", nullptr},
        {"http://192.168.1.1:123456/fw", nullptr},
        {"http://192.168.1.1:50a0/fw", nullptr},
        {"http://[2001:db8::99/fw", nullptr},
    };
    for (const auto &c : cases) {
        SetUp();
        Offer(c.controlURL);
        GatewayAnswers(fake::Response({}));
        QUVO_UPNP_PINHOLE pinhole = Pinhole();
        const int result = QUVOUpnpPinholeDelete(&pinhole, record);
        const std::vector<fake::SentAction> sent = Sent();
        if (c.sentTo == nullptr) {
            EXPECT_EQ(result, -1) << c.controlURL;
            EXPECT_TRUE(sent.empty()) << c.controlURL;
            continue;
        }
        EXPECT_EQ(result, 0) << c.controlURL;
        ASSERT_EQ(sent.size(), 1u) << c.controlURL;
        EXPECT_EQ(sent[0].controlURL, c.sentTo);
        EXPECT_EQ(sent[0].args, (Args{{"UniqueID", "7"}}));
    }
}

TEST_F(PinholeTest, UpdateAndCheckNameThePinhole) {
    script::Gateway([](const fake::SentAction &action) {
        if (action.name == "CheckPinholeWorking")
            return fake::Response({{"IsWorking", "1"}});
        return fake::Response({});
    });
    QUVO_UPNP_PINHOLE pinhole = Pinhole();
    pinhole.leaseSeconds = 600;
    EXPECT_EQ(QUVOUpnpPinholeUpdate(&pinhole, record), 0);
    EXPECT_EQ(QUVOUpnpPinholeCheck(&pinhole, record), 1);
    const std::vector<fake::SentAction> sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].name, "UpdatePinhole");
    EXPECT_EQ(sent[0].args, (Args{{"UniqueID", "7"}, {"NewLeaseTime", "600"}}));
    EXPECT_EQ(sent[1].name, "CheckPinholeWorking");
    EXPECT_EQ(sent[1].args, (Args{{"UniqueID", "7"}}));
}

TEST_F(PinholeTest, CheckReadsTheAnswerStrictly) {
    const struct {
        fake::Answer answer;
        int result;
    } cases[] = {
        {fake::Response({{"IsWorking", "1"}}), 1},
        {fake::Response({{"IsWorking", "false"}}), 0},
        {fake::Fault(709), 0},  // NoTrafficReceived: open, nothing seen yet
        {fake::Fault(704), -1},
        {fake::Response({{"IsWorking", "2"}}), -1},
        {fake::Response({{"IsWorking", "1 "}}), -1},
        {fake::Response({}), -1},
    };
    for (const auto &c : cases) {
        GatewayAnswers(c.answer);
        QUVO_UPNP_PINHOLE pinhole = Pinhole();
        EXPECT_EQ(QUVOUpnpPinholeCheck(&pinhole, record), c.result)
            << c.answer.responseBody << " " << c.answer.result;
    }
}

TEST_F(PinholeTest, FirewallStatusTakesUPnPBooleansOnly) {
    const struct {
        const char *enabled;
        const char *allowed;
        int result;  // then isEnabled, isInboundPinholeAllowed
        int isEnabled;
        int isAllowed;
    } cases[] = {
        {"1", "0", 0, 1, 0},      {"true", "false", 0, 1, 0},
        {"No", "YES", 0, 0, 1},   {"0", "1", 0, 0, 1},
        {"2", "1", -1, 0, 0},     {"1", "", -1, 0, 0},
        {"1", nullptr, -1, 0, 0}, {"1", "enabled", -1, 0, 0},
    };
    for (const auto &c : cases) {
        Args args = {{"FirewallEnabled", c.enabled}};
        if (c.allowed != nullptr)
            args.push_back({"InboundPinholeAllowed", c.allowed});
        GatewayAnswers(fake::Response(args));
        QUVO_UPNP_FIREWALL status{};
        EXPECT_EQ(QUVOUpnpFirewallStatusGet(record, &status), c.result)
            << c.enabled << "/" << (c.allowed ? c.allowed : "(none)");
        EXPECT_EQ(status.isEnabled, c.isEnabled);
        EXPECT_EQ(status.isInboundPinholeAllowed, c.isAllowed);
        EXPECT_EQ(status.upnpErrno, c.result == 0 ? 0 : UPNP_E_BAD_RESPONSE);
    }
    // Anyone on the LAN may ask: the URL as the description gave it.
    const std::vector<fake::SentAction> sent = Sent();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().controlURL, kFirewallURL);
    EXPECT_EQ(sent.back().serviceType, kFirewallType);
}

// --- the host's IPv6 facts ---------------------------------------------------

FILE *Open(std::string &text) {
    return fmemopen(text.data(), text.size(), "r");
}

std::string Address(const in6_addr &address) {
    char text[INET6_ADDRSTRLEN];
    inet_ntop(AF_INET6, &address, text, sizeof text);
    return text;
}

TEST(IPv6Host, TheDefaultRouteWithTheLowestMetric) {
    const std::string kZero(32, '0');
    const auto route = [&](const std::string &destination, int length,
                           const std::string &hop, const char *metric,
                           const char *flags, const char *name) {
        char line[256];
        std::snprintf(line, sizeof line,
                      "%s %02x %s 00 %s %s 00000001 "
                      "00000000 %s %8s\n",
                      destination.c_str(), length, kZero.c_str(), hop.c_str(),
                      metric, flags, name);
        return std::string(line);
    };
    const std::string kRouterA = "20010db8000000000000000000000001";
    const std::string kRouterB = "fe800000000000000000000000000001";
    std::string table =
        route("20010db8000000000000000000000000", 64, kZero, "00000100",
              "00000001", "eth0") +
        route(kZero, 0, kZero, "00000001", "00200200", "lo") +
        route(kZero, 0, kRouterB, "00000400", "00000003", "wlan0") +
        route(kZero, 0, kRouterA, "00000200", "00000003", "eth0") +
        route(kZero, 0, kRouterA, "00000100", "00000001", "eth1") +
        "garbage line\n";
    FILE *file = Open(table);
    ASSERT_NE(file, nullptr);
    in6_addr gateway{};
    char name[16] = {};
    ASSERT_TRUE(upnpclient::FindIPv6DefaultRoute(file, &gateway, name));
    std::fclose(file);
    EXPECT_EQ(Address(gateway), "2001:db8::1");
    EXPECT_STREQ(name, "eth0");

    std::string none = route("20010db8000000000000000000000000", 64, kZero,
                             "00000100", "00000001", "eth0");
    file = Open(none);
    EXPECT_FALSE(upnpclient::FindIPv6DefaultRoute(file, &gateway, name));
    std::fclose(file);
}

TEST(IPv6Host, AStableGlobalAddressPreferablyTheSource) {
    const auto line = [](const char *hex, const char *scope, const char *flags,
                         const char *name) {
        return std::string(hex) + " 02 40 " + scope + " " + flags + " " + name +
               "\n";
    };
    const std::string table =
        line("20010db8000000000000000000000005", "00", "01", "eth0") +  // temp
        line("20010db8000000000000000000000006", "00", "20", "eth0") +  // depr
        line("20010db8000000000000000000000007", "00", "40", "eth0") +  // tent
        line("20010db8000000000000000000000008", "00", "08", "eth0") +  // dad
        line("fd000000000000000000000000000009", "00", "80", "eth0") +  // ULA
        line("fe80000000000000000000000000000a", "20", "80", "eth0") +  // link
        line("20010db800000000000000000000000b", "00", "80", "eth1") +
        line("20010db800000000000000000000000c", "00", "80", "eth0") +
        line("20010db800000000000000000000000d", "00", "00", "eth0");
    const struct {
        const char *preferred;
        const char *chosen;
    } cases[] = {
        {"2001:db8::d", "2001:db8::d"},
        {"2001:db8::5", "2001:db8::c"},  // the kernel's temporary choice
        {"::", "2001:db8::c"},
    };
    for (const auto &c : cases) {
        std::string text = table;
        FILE *file = Open(text);
        in6_addr preferred{}, chosen{};
        inet_pton(AF_INET6, c.preferred, &preferred);
        ASSERT_TRUE(upnpclient::FindStableGlobalAddress(file, "eth0", preferred,
                                                        &chosen));
        std::fclose(file);
        EXPECT_EQ(Address(chosen), c.chosen) << c.preferred;
    }
    std::string unfit =
        line("20010db8000000000000000000000005", "00", "01", "eth0");
    FILE *file = Open(unfit);
    in6_addr chosen{};
    EXPECT_FALSE(upnpclient::FindStableGlobalAddress(file, "eth0", in6addr_any,
                                                     &chosen));
    std::fclose(file);
}

}  // namespace
