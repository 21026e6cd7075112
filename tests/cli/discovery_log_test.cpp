// SPDX-License-Identifier: BSD-3-Clause
// What doctor reads from the library's log lines: a table of line
// sequences, as the library logs them on its threads, and the devices and
// verdicts they must yield.
#include "discovery_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using upnpclient::cli::Device;
using upnpclient::cli::DiscoveryLog;
using upnpclient::cli::Verdict;

constexpr char kGateway[] = "http://10.0.0.1:5000/rootDesc.xml";
constexpr char kRogue[] = "http://10.0.0.3:49152/desc.xml";

struct Line {
    std::size_t thread;
    std::string message;
};

// The lines of one announcement, up to the gateway test.
std::vector<Line> Announced(std::size_t thread, const std::string &location) {
    return {{thread,
             "event type=[6] service type="
             "urn:schemas-upnp-org:service:WANIPConnection:1"},
            {thread, "url=" + location},
            {thread, "gateway address=10.0.0.1"}};
}

std::vector<Line> Ignored(std::size_t thread, const std::string &location) {
    std::vector<Line> lines = Announced(thread, location);
    lines.push_back({thread, location + " is not gateway"});
    return lines;
}

// Announced, confirmed and downloaded.
std::vector<Line> Described(std::size_t thread, const std::string &location) {
    std::vector<Line> lines = Announced(thread, location);
    lines.push_back({thread, "[Flow] confirm " + location + " is gateway"});
    lines.push_back(
        {thread, "[Flow] download xml doc=" + location + " success"});
    return lines;
}

std::vector<Line> Then(std::vector<Line> lines, const std::vector<Line> &more) {
    lines.insert(lines.end(), more.begin(), more.end());
    return lines;
}

const Line kHandedOver = {
    1,
    "[Flow] Copy Parse Result: IPActionURL:http://10.0.0.1:5000/ctl/IPConn "
    "PPPActionURL:"};

struct Case {
    const char *name;
    std::vector<Line> lines;
    std::vector<Device> expected;
};

TEST(DiscoveryLog, GivesEachDeviceTheVerdictOfItsAnnouncements) {
    const Case kCases[] = {
        {"a rogue ignored while the gateway is accepted, lines interleaved",
         [] {
             std::vector<Line> gateway =
                 Then(Described(1, kGateway), {{1,
                                                "[FLow] brand=A model=B "
                                                "version=1"},
                                               kHandedOver});
             std::vector<Line> rogue = Ignored(2, kRogue);
             std::vector<Line> lines;
             for (std::size_t i = 0; i < gateway.size(); ++i) {
                 lines.push_back(gateway[i]);
                 if (i < rogue.size()) lines.push_back(rogue[i]);
             }
             return lines;
         }(),
         {{kGateway, "10.0.0.1", Verdict::kAccepted, ""},
          {kRogue, "10.0.0.3", Verdict::kNotDefaultGateway, ""}}},
        {"a failed download, with the stack's code",
         Then(Announced(1, kGateway),
              {{1, "[Flow] confirm " + std::string(kGateway) + " is gateway"},
               {1, "download xml failed from " + std::string(kGateway) +
                       ", upnp_errno=-107"}}),
         {{kGateway, "10.0.0.1", Verdict::kDescriptionFailed,
           "download failed with UPnP stack error -107"}}},
        {"a description without a model, its first message kept",
         Then(Described(1, kGateway),
              {{1, "Fail to get Model information."},
               {1, "Cannot get mode information of gateway"}}),
         {{kGateway, "10.0.0.1", Verdict::kDescriptionFailed,
           "Fail to get Model information."}}},
        {"read without a hand-over before the thread's next event",
         Then(Described(1, kGateway),
              {{1, "[FLow] brand=A model=B version=1"},
               {1, "event type=[7] service type=(none)"}}),
         {{kGateway, "10.0.0.1", Verdict::kNoControlURL, ""}}},
        {"read without a hand-over, nothing after it",
         Then(Described(1, kGateway), {{1, "cannot find any services"}}),
         {{kGateway, "10.0.0.1", Verdict::kNoControlURL, ""}}},
        {"still downloading when asked",
         Then(Announced(1, kGateway),
              {{1, "[Flow] confirm " + std::string(kGateway) + " is gateway"}}),
         {{kGateway, "10.0.0.1", Verdict::kUnfinished, ""}}},
        {"a later announcement of the accepted gateway changes nothing",
         Then(Then(Described(1, kGateway), {kHandedOver}),
              Then(Described(1, kGateway), {{1,
                                             "event type=[4] service "
                                             "type=x"}})),
         {{kGateway, "10.0.0.1", Verdict::kAccepted, ""}}},
        {"lines of another thread do not end an announcement",
         Then(Described(1, kGateway),
              {{2, "event type=[6] service type=x"},
               {2, "Cannot get mode information of gateway"},
               kHandedOver}),
         {{kGateway, "10.0.0.1", Verdict::kAccepted, ""}}},
    };
    for (const Case &c : kCases) {
        DiscoveryLog log;
        for (const Line &line : c.lines) log.Read(line.message, line.thread);
        const std::vector<Device> devices = log.Devices();
        ASSERT_EQ(c.expected.size(), devices.size()) << c.name;
        for (std::size_t i = 0; i < devices.size(); ++i) {
            EXPECT_EQ(c.expected[i].location, devices[i].location) << c.name;
            EXPECT_EQ(c.expected[i].address, devices[i].address) << c.name;
            EXPECT_EQ(c.expected[i].verdict, devices[i].verdict) << c.name;
            EXPECT_EQ(c.expected[i].error, devices[i].error) << c.name;
        }
    }
}

TEST(DiscoveryLog, KeepsTheExternalAddressThatTheLibraryRefused) {
    DiscoveryLog log;
    EXPECT_FALSE(log.RefusedExternalAddress());
    log.Read("QUVOIsExternalIP=10.0.0.5 is not valid", 0);
    log.Read("Fail to get gateway's external IP", 0);
    EXPECT_EQ("10.0.0.5", log.RefusedExternalAddress().value_or(""));
}

}  // namespace
