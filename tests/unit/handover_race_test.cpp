// SPDX-License-Identifier: BSD-3-Clause
// Many parser calls on one record at once, from the stack's threads, while
// initialisation closes the discovery window: the record holds one whole
// result or none, and nothing is handed over after the close.
#include <pthread.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "library_test.h"

namespace {

constexpr int kThreads = 16;
constexpr int kCallsPerThread = 4;
constexpr int kCalls = kThreads * kCallsPerThread;
constexpr int kRounds = 8;
constexpr const char kCopyFormat[] =
    "[Flow] Copy Parse Result: IPActionURL:%s PPPActionURL:%s";

// Each call announces its own port; the description has no URLBase, so
// the port shows in the action URL and tells the results apart.
std::string LocationOf(int call) {
    return "http://192.168.1.1:" + std::to_string(5000 + call) + "/desc.xml";
}
std::string ActionURLOf(int call) {
    return "http://192.168.1.1:" + std::to_string(5000 + call) + "/ctl/IPConn";
}

using HandOverRaceTest = LibraryTest;

TEST_F(HandOverRaceTest, WindowClosesWhileParsersRun) {
    const std::string xml = fake::ReadFixture("description/no-urlbase.xml");
    ASSERT_FALSE(xml.empty());
    std::set<std::string> announced;
    for (int call = 0; call < kCalls; ++call)
        announced.insert(ActionURLOf(call));
    int roundsWithResult = 0;

    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        fake::Reset();
        fake::ResetPlatform();
        upnpclient::ResetDiscoverySession();
        std::memset(&record_, 0, sizeof record_);
        record_.upnpErrno = 714;
        record_.clientHandle = 42;
        const QUVO_UPNP untouched = record_;

        std::atomic<int> downloads{0};
        std::atomic<int> finished{0};
        {
            std::lock_guard<std::mutex> lock(fake::stackMutex());
            fake::stack().descriptionXml = xml;
            fake::stack().onDownload = [&downloads] { ++downloads; };
        }

        // Initialisation's close, after a share of the downloads began; in
        // the last round only once some call has delivered.
        std::atomic<bool> go{false};
        const int closeAfter = round * kCalls / kRounds;
        const bool afterADelivery = round == kRounds - 1;
        const auto delivered = [] {
            std::lock_guard<std::mutex> lock(fake::platformMutex());
            for (const auto &line : fake::platform().log)
                if (line.format == kCopyFormat) return true;
            return false;
        };
        std::thread closer([&] {
            while (!go) std::this_thread::yield();
            // Both waits end at the latest when every call has returned.
            while (downloads < closeAfter && finished < kCalls)
                std::this_thread::yield();
            while (afterADelivery && !delivered() && finished < kCalls)
                std::this_thread::yield();
            // Initialisation's close: its dump, in the same locked span,
            // shows the record as the close left it.
            upnpclient::CloseDiscoveryWindow(&record_);
        });

        std::vector<std::thread> stackThreads;
        for (int t = 0; t < kThreads; ++t) {
            stackThreads.emplace_back([this, t, &go, &finished] {
                while (!go) std::this_thread::yield();
                for (int k = 0; k < kCallsPerThread; ++k) {
                    const fake::Discovery discovery(
                        "urn:schemas-upnp-org:service:WANIPConnection:1",
                        LocationOf(t * kCallsPerThread + k));
                    QUVOUpnpIEventHandler(UPNP_DISCOVERY_SEARCH_RESULT,
                                          discovery.get(), &record_);
                    ++finished;
                }
            });
        }
        go = true;
        for (auto &thread : stackThreads) thread.join();
        closer.join();

        std::vector<std::string> copied;
        std::size_t lastCopyLine = 0;
        std::size_t linesAtClose = 0;
        std::string dumpAtClose;
        {
            std::lock_guard<std::mutex> lock(fake::platformMutex());
            const auto &log = fake::platform().log;
            for (std::size_t i = 0; i < log.size(); ++i) {
                if (log[i].text.rfind("isInit=", 0) == 0) {
                    linesAtClose = i;
                    dumpAtClose = log[i].text;
                }
                if (log[i].format != kCopyFormat) continue;
                copied.push_back(log[i].text);
                lastCopyLine = i;
            }
        }
        // Nothing changed after the close.
        DebugQuvoUpnp(&record_);
        EXPECT_EQ(fake::LogTexts().back(), dumpAtClose);

        if (record_.isGatewayFound == 0) {
            EXPECT_EQ(std::memcmp(&record_, &untouched, sizeof untouched), 0);
            EXPECT_TRUE(copied.empty());
            continue;
        }
        ++roundsWithResult;
        ASSERT_FALSE(copied.empty());
        EXPECT_LT(lastCopyLine, linesAtClose)
            << "a hand-over was logged after the window closed";
        // One whole result: the first delivery's, and every later call
        // logged that same one.
        EXPECT_EQ(announced.count(record_.szIPActionURL), 1u)
            << record_.szIPActionURL;
        const std::string winner =
            std::string("[Flow] Copy Parse Result: IPActionURL:") +
            record_.szIPActionURL + " PPPActionURL:";
        for (const auto &line : copied) EXPECT_EQ(line, winner);
        EXPECT_EQ(record_.isIPService, 1);
        EXPECT_EQ(record_.isPPPService, 0);
        EXPECT_STREQ(record_.szPPPActionURL, "");
        EXPECT_STREQ(record_.szManufacturer, "Root Maker");
        EXPECT_STREQ(record_.szModelName, "Root Model");
        EXPECT_STREQ(record_.szModelNumber, "R-1");
        EXPECT_EQ(record_.isInit, 0);
        EXPECT_EQ(record_.upnpErrno, 714);
        EXPECT_EQ(record_.clientHandle, 42);
    }
    EXPECT_GT(roundsWithResult, 0);
}

}  // namespace
