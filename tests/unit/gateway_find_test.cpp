// SPDX-License-Identifier: BSD-3-Clause
// The protocol race: UPnP's initialisation against the stand-in stack and
// the PCP/NAT-PMP probe against a scripted server, at once, on the real
// clock (the waits are short): UPnP wins when it hands over within its
// window after the probe's answer, PCP or NAT-PMP wins when UPnP stays
// silent, and a silent router ends the race at the caller's bound.
#include "service/gateway_find.h"

#include <chrono>
#include <string>
#include <thread>

#include "discovery/stack_stop.h"
#include "library_test.h"
#include "scripted_transport.h"

namespace {

using Clock = std::chrono::steady_clock;
using fake::Bytes;
using fake::Reply;

constexpr const char kHost[] = "192.168.1.20";
constexpr const char kLocation[] = "http://192.168.1.1:5000/desc.xml";
// Far longer than any of these races may take when they end early.
constexpr std::uint32_t kLongBoundMs = 20000;
// Deadlines are whole milliseconds of the monotonic clock.
constexpr double kClockGrainSeconds = 0.002;

bool Logged(const std::string &prefix) {
    for (const std::string &text : fake::LogTexts())
        if (text.rfind(prefix, 0) == 0) return true;
    return false;
}

// What the stand-in stack did, for the stop of a lost attempt.
std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(fake::stackMutex());
    return fake::stack().calls;
}

class GatewayFindTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        pcp_ = fake::OpenRecord();
        const std::string xml =
            fake::ReadFixture("description/root-identity-wins.xml");
        ASSERT_FALSE(xml.empty());
        std::lock_guard<std::mutex> lock(fake::stackMutex());
        fake::stack().descriptionXml = xml;
    }
    void TearDown() override {
        upnpclient::StackStopWait();
        LibraryTest::TearDown();
    }

    // The PCP server: PCP or only NAT-PMP, answering at once, or silent.
    void ServePcp(bool speaksPcp) {
        transport_.server = [speaksPcp](const Bytes &request, int) {
            if (request[0] == 2 && !speaksPcp)
                return std::vector<Reply>{
                    {1, fake::NatPmpUnsupportedVersion(request, 100)}};
            if (request[0] == 2)
                return std::vector<Reply>{{1, fake::PcpAnnounceAnswer(0, 100)}};
            return std::vector<Reply>{{1, fake::NatPmpAddressAnswer(0, 100)}};
        };
    }

    // The gateway answers the multicast search once the log says that
    // PCP or NAT-PMP answered (at once when it need not wait), from the
    // search's thread, as the stack's own would.
    static void AnswerUpnp(bool afterThePcpAnswer) {
        std::lock_guard<std::mutex> lock(fake::stackMutex());
        fake::stack().onSearch = [afterThePcpAnswer] {
            const Clock::time_point giveUp =
                Clock::now() + std::chrono::seconds(10);
            while (afterThePcpAnswer && !Logged("[Flow] PCP answered") &&
                   Clock::now() < giveUp)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            Upnp_FunPtr callback;
            const void *cookie;
            {
                std::lock_guard<std::mutex> clock(fake::stackMutex());
                callback = fake::stack().callback;
                cookie = fake::stack().cookie;
            }
            const fake::Discovery discovery(
                "urn:schemas-upnp-org:service:WANIPConnection:1", kLocation);
            callback(UPNP_DISCOVERY_SEARCH_RESULT, discovery.get(),
                     const_cast<void *>(cookie));
        };
    }

    // The race, and how long it took on the real clock.
    int Race(std::uint32_t boundMs) {
        const Clock::time_point start = Clock::now();
        const int won =
            upnpclient::FindGateway(QUVO_MAPPING_VIA_AUTO, boundMs, kHost,
                                    nullptr, 0, transport_, &record_, &pcp_);
        seconds_ = std::chrono::duration<double>(Clock::now() - start).count();
        return won;
    }

    fake::ScriptedTransport transport_;
    QUVO_PCP pcp_{};
    double seconds_ = 0;
};

TEST_F(GatewayFindTest, UpnpWinsWhenItHandsOverWithinTheWindow) {
    for (const bool pcpFirst : {true, false}) {
        SCOPED_TRACE(pcpFirst ? "PCP answered first" : "PCP silent");
        fake::Reset();
        fake::ResetPlatform();
        SetUp();
        if (pcpFirst) ServePcp(true);
        AnswerUpnp(pcpFirst);
        EXPECT_EQ(Race(kLongBoundMs), QUVO_MAPPING_VIA_UPNP);
        EXPECT_EQ(record_.isInit, 1);
        EXPECT_EQ(record_.szIPActionURL,
                  std::string("http://192.168.1.1:5555/ctl/IPConn"));
        // A silent PCP server does not hold the winner up.
        EXPECT_LT(seconds_, kLongBoundMs / 2000.0);
        QUVOUpnpCleanup(&record_);
        upnpclient::MulticastSearchEnd();
    }
}

TEST_F(GatewayFindTest, PcpOrNatPmpWinsWhenUpnpStaysSilent) {
    for (const bool speaksPcp : {true, false}) {
        SCOPED_TRACE(speaksPcp ? "PCP" : "NAT-PMP");
        fake::Reset();
        fake::ResetPlatform();
        SetUp();
        ServePcp(speaksPcp);
        EXPECT_EQ(Race(kLongBoundMs),
                  speaksPcp ? QUVO_MAPPING_VIA_PCP : QUVO_MAPPING_VIA_NATPMP);
        EXPECT_EQ(pcp_.version,
                  speaksPcp ? QUVO_PCP_VERSION_PCP : QUVO_PCP_VERSION_NATPMP);
        EXPECT_EQ(pcp_.lastResult, QUVO_PCP_RESULT_SUCCESS);
        // UPnP had its window after the answer, not the caller's bound.
        EXPECT_GE(seconds_,
                  upnpclient::kUpnpWindowMs / 1000.0 - kClockGrainSeconds);
        EXPECT_LT(seconds_, kLongBoundMs / 2000.0);
        EXPECT_EQ(record_.isInit, 0);
        // The lost attempt's stack is stopped, off the caller's thread.
        upnpclient::StackStopWait();
        const std::vector<std::string> calls = Calls();
        ASSERT_GE(calls.size(), 2u);
        EXPECT_EQ(calls[calls.size() - 2], "UpnpUnRegisterClient:42");
        EXPECT_EQ(calls.back(), "UpnpFinish");
    }
}

TEST_F(GatewayFindTest, NothingAnswersWithinTheBound) {
    constexpr std::uint32_t kBoundMs = 600;
    const std::int64_t pcpStart = transport_.now;
    EXPECT_EQ(Race(kBoundMs), -1);
    EXPECT_GE(seconds_, kBoundMs / 1000.0 - kClockGrainSeconds);
    EXPECT_LT(seconds_, kBoundMs / 1000.0 + 5.0);
    // PCP's first retransmission would come after 3 s: the bound ends the
    // exchange before it, with no answer.
    EXPECT_EQ(transport_.sent.size(), 1u);
    EXPECT_LE(transport_.sent.back().atMs - pcpStart, kBoundMs);
    EXPECT_EQ(pcp_.lastResult, QUVO_PCP_RESULT_NO_ANSWER);
    EXPECT_EQ(record_.isInit, 0);
    upnpclient::StackStopWait();
    EXPECT_EQ(Calls().back(), "UpnpFinish");
}

}  // namespace
