// SPDX-License-Identifier: BSD-3-Clause
// The real pause between initialisation's polls, on the real clock: it ends
// at its deadline when nothing is handed over, at once when the record
// already holds a result, and as soon as the parser hands one over.
#include <chrono>
#include <thread>

#include "library_test.h"

// The pause itself; the other tests see the stand-in in its place.
extern "C" void __real_QUVOUpnpIHandOverWait(const QUVO_UPNP *pQuvoUpnp,
                                             unsigned milliseconds);

namespace {

using Clock = std::chrono::steady_clock;

// Far longer than any of these tests may take.
constexpr unsigned kLongPauseMilliseconds = 30000;
constexpr double kPromptSeconds = 5.0;

class HandOverWaitTest : public LibraryTest {
protected:
    double Pause(unsigned milliseconds) {
        const Clock::time_point start = Clock::now();
        __real_QUVOUpnpIHandOverWait(&record_, milliseconds);
        return std::chrono::duration<double>(Clock::now() - start).count();
    }
};

TEST_F(HandOverWaitTest, EndsAtItsDeadlineWithoutAHandOver) {
    const double seconds = Pause(50);
    EXPECT_GE(seconds, 0.050);
    EXPECT_LT(seconds, kPromptSeconds);
    EXPECT_EQ(record_.isGatewayFound, 0);
}

TEST_F(HandOverWaitTest, ReturnsAtOnceWhenTheRecordHoldsAResult) {
    record_.isGatewayFound = 1;
    EXPECT_LT(Pause(kLongPauseMilliseconds), kPromptSeconds);
}

TEST_F(HandOverWaitTest, WakesWhenTheParserHandsOver) {
    {
        std::lock_guard<std::mutex> lock(fake::stackMutex());
        fake::stack().descriptionXml =
            fake::ReadFixture("description/root-identity-wins.xml");
        ASSERT_FALSE(fake::stack().descriptionXml.empty());
    }
    // The answer comes on a stack thread while the pause is under way.
    std::thread stackThread([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const fake::Discovery discovery(
            "urn:schemas-upnp-org:service:WANIPConnection:1",
            "http://192.168.1.1:5000/desc.xml");
        QUVOUpnpIEventHandler(UPNP_DISCOVERY_SEARCH_RESULT, discovery.get(),
                              &record_);
    });
    const double seconds = Pause(kLongPauseMilliseconds);
    stackThread.join();

    EXPECT_LT(seconds, kPromptSeconds);
    EXPECT_EQ(record_.isGatewayFound, 1);
    EXPECT_STREQ(record_.szIPActionURL, "http://192.168.1.1:5555/ctl/IPConn");
}

}  // namespace
