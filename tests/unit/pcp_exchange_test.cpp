// SPDX-License-Identifier: BSD-3-Clause
// Retransmission and the reading of answers within one exchange, on the
// scripted transport's clock.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "fake_platform.h"
#include "pcp/exchange.h"
#include "scripted_transport.h"

namespace {

using namespace upnpclient::pcp;
using fake::Bytes;
using fake::Reply;

class PcpExchange : public ::testing::Test {
protected:
    void SetUp() override { fake::ResetPlatform(); }

    Outcome Run(std::uint8_t version, Answer *answer) {
        request_.assign(kMaxRequestSize, 0);
        map_.protocol = 6;
        map_.internalPort = 8080;
        map_.lifetime = 60;
        for (std::size_t i = 0; i < kNonceSize; ++i) map_.nonce[i] = 0x40 + i;
        const bool isPcp = version == kPcpVersion;
        request_.resize(
            isPcp ? EncodePcpMap(fake::kLocal, map_, request_.data(),
                                 request_.size())
                  : EncodeNatPmpMap(map_, request_.data(), request_.size()));
        const Expectation expected{fake::kGateway, version,
                                   isPcp ? kPcpMap : kNatPmpMapTcp, &map_};
        start_ = transport_->now;
        return Exchange(*transport_, expected, request_.data(), request_.size(),
                        answer);
    }

    std::vector<std::int64_t> SendTimes() const {
        std::vector<std::int64_t> times;
        for (const auto &sent : transport_->sent)
            times.push_back(sent.atMs - start_);
        return times;
    }

    std::unique_ptr<fake::ScriptedTransport> transport_ =
        std::make_unique<fake::ScriptedTransport>();
    MapRequest map_{};
    Bytes request_;
    std::int64_t start_ = 0;
};

TEST_F(PcpExchange, NatPmpSendsAfter250MsDoublingAndGivesUpAfter375s) {
    Answer answer{};
    EXPECT_EQ(Run(kNatPmpVersion, &answer), Outcome::kNoAnswer);
    EXPECT_EQ(SendTimes(), (std::vector<std::int64_t>{0, 250, 750, 1750}));
    EXPECT_EQ(transport_->now - start_, kNatPmpLimitMs);
}

TEST_F(PcpExchange, PcpSendsAfterThreeSecondsSpreadThenTwiceAndStopsAt10s) {
    Answer answer{};
    EXPECT_EQ(Run(kPcpVersion, &answer), Outcome::kNoAnswer);
    const std::vector<std::int64_t> times = SendTimes();
    ASSERT_EQ(times.size(), 3u);
    EXPECT_EQ(times[0], 0);
    EXPECT_GE(times[1], 2700);
    EXPECT_LE(times[1], 3300);
    const std::int64_t second = times[2] - times[1];
    EXPECT_GE(second, times[1] * 19 / 10);
    EXPECT_LE(second, times[1] * 21 / 10 + 1);
    EXPECT_EQ(transport_->now - start_, kPcpLimitMs);
    // Each wait is spread anew, by RAND from -0.1 to 0.1.
    EXPECT_EQ(NextWaitMs(true, 0, -0.1), 2700);
    EXPECT_EQ(NextWaitMs(true, 0, 0.1), 3300);
    EXPECT_EQ(NextWaitMs(true, 3000, 0.0), 6000);
    EXPECT_EQ(NextWaitMs(false, 1000, 0.1), 2000);
}

TEST_F(PcpExchange, AnswersThatFailACheckAreDroppedAndTheRightOneTaken) {
    transport_->server = [](const Bytes &request, int index) {
        std::vector<Reply> replies;
        if (index != 0) return replies;
        Bytes wrongNonce = fake::PcpMapAnswer(request, 0, 60, 1, 1111);
        wrongNonce[24] ^= 0xff;
        replies.push_back({10, wrongNonce});
        replies.push_back({20,
                           fake::PcpMapAnswer(request, 0, 60, 1, 2222),
                           {fake::kOther, 5351}});
        replies.push_back({30, fake::PcpMapAnswer(request, 0, 60, 1, 3333)});
        return replies;
    };
    Answer answer{};
    EXPECT_EQ(Run(kPcpVersion, &answer), Outcome::kAnswered);
    EXPECT_EQ(answer.externalPort, 3333);
    EXPECT_EQ(transport_->sent.size(), 1u);
    const auto info = fake::LogTexts(6);
    EXPECT_EQ(info, (std::vector<std::string>{
                        "ignored a PCP answer from 192.168.1.1:5351: another "
                        "mapping's nonce, protocol or port",
                        "ignored a PCP answer from 192.168.1.4:5351: not from "
                        "the gateway's port 5351"}));
}

TEST_F(PcpExchange, AnAnswerToAnEarlierSendStillCounts) {
    transport_->server = [](const Bytes &request, int index) {
        std::vector<Reply> replies;
        if (index == 0)
            replies.push_back(
                {400, fake::NatPmpMapAnswer(request, 0, 5, 8080, 60)});
        return replies;
    };
    Answer answer{};
    EXPECT_EQ(Run(kNatPmpVersion, &answer), Outcome::kAnswered);
    EXPECT_EQ(SendTimes(), (std::vector<std::int64_t>{0, 250}));
    EXPECT_EQ(answer.lifetime, 60u);
}

TEST_F(PcpExchange, TheGatewaysRefusalEndsTheExchangeAtOnce) {
    transport_->refuse = true;
    Answer answer{};
    EXPECT_EQ(Run(kPcpVersion, &answer), Outcome::kRefused);
    EXPECT_EQ(transport_->now, start_);
}

TEST_F(PcpExchange, AnOlderServerEndsTheExchangeWithItsVersion) {
    transport_->server = [](const Bytes &request, int) {
        return std::vector<Reply>{
            {5, fake::NatPmpUnsupportedVersion(request, 9)}};
    };
    Answer answer{};
    EXPECT_EQ(Run(kPcpVersion, &answer), Outcome::kOlderVersion);
    EXPECT_EQ(answer.version, 0);
    EXPECT_EQ(answer.resultCode, 1);
}

// Forged answers (the gateway's address and port, anything else wrong)
// cost reading but never end the exchange: the real answer after them is
// taken, and without one only the bound ends it.
TEST_F(PcpExchange, AFloodOfForgedAnswersDoesNotEndTheExchangeEarly) {
    const struct {
        const char *name;
        std::function<void(Bytes &)> forge;
        bool realAnswerFollows;
    } cases[] = {
        {"wrong nonce, then the answer", [](Bytes &a) { a[24] ^= 0xff; }, true},
        {"not a response, then the answer", [](Bytes &a) { a[1] = 0x01; },
         true},
        {"wrong nonce and no answer", [](Bytes &a) { a[24] ^= 0xff; }, false},
    };
    for (const auto &c : cases) {
        fake::ResetPlatform();
        transport_ = std::make_unique<fake::ScriptedTransport>();
        transport_->server = [&c](const Bytes &request, int index) {
            std::vector<Reply> replies;
            if (index != 0) return replies;
            for (int i = 0; i < 2000; ++i) {
                Bytes forged = fake::PcpMapAnswer(request, 0, 60, 1, 1);
                c.forge(forged);
                replies.push_back({i / 10, forged});
            }
            if (c.realAnswerFollows)
                replies.push_back(
                    {2500, fake::PcpMapAnswer(request, 0, 60, 1, 4444)});
            return replies;
        };
        Answer answer{};
        const Outcome outcome = Run(kPcpVersion, &answer);
        if (c.realAnswerFollows) {
            EXPECT_EQ(outcome, Outcome::kAnswered) << c.name;
            EXPECT_EQ(answer.externalPort, 4444) << c.name;
            EXPECT_EQ(transport_->now - start_, 2500) << c.name;
        } else {
            EXPECT_EQ(outcome, Outcome::kNoAnswer) << c.name;
            EXPECT_EQ(transport_->now - start_, kPcpLimitMs) << c.name;
        }
        // The log tells of the first few only.
        EXPECT_EQ(fake::LogTexts(6).size(),
                  static_cast<std::size_t>(kLoggedDrops))
            << c.name;
    }
}

// RFC 6887's schedule has no count: it runs to the caller's bound, each
// wait twice the last, spread, and capped near MRT. NAT-PMP's doubling
// stops at 9 sends; the bound holds for both.
TEST_F(PcpExchange, RetransmissionRunsToTheCallersBound) {
    const struct {
        const char *name;
        std::uint8_t version;
        std::int64_t limitMs;
        std::size_t fewest, most;
    } cases[] = {
        // 3 s, then doubling: 1533 s at most for the first ten sends.
        {"PCP within 2 s", kPcpVersion, 2000, 1, 1},
        {"PCP within 30 min", kPcpVersion, 30 * 60000, 10, 10},
        // Then about one send per 1024 s until the bound.
        {"PCP within 2 h", kPcpVersion, 2 * 3600000, 14, 17},
        {"NAT-PMP within 2 s", kNatPmpVersion, 2000, 4, 4},
        {"NAT-PMP within 200 s", kNatPmpVersion, 200000, 9, 9},
    };
    for (const auto &c : cases) {
        transport_ = std::make_unique<fake::ScriptedTransport>();
        transport_->limitMs = c.limitMs;
        Answer answer{};
        EXPECT_EQ(Run(c.version, &answer), Outcome::kNoAnswer) << c.name;
        EXPECT_EQ(transport_->now - start_, c.limitMs) << c.name;
        const std::vector<std::int64_t> times = SendTimes();
        EXPECT_GE(times.size(), c.fewest) << c.name;
        EXPECT_LE(times.size(), c.most) << c.name;
        // PCP sends on until the bound: no wait is left unused at its end.
        if (c.version == kPcpVersion && times.size() > 1) {
            EXPECT_LE(c.limitMs - times.back(),
                      (times.back() - times[times.size() - 2]) * 21 / 10 + 1)
                << c.name;
        }
        for (std::size_t i = 1; i < times.size(); ++i) {
            const std::int64_t gap = times[i] - times[i - 1];
            if (c.version == kNatPmpVersion) {
                EXPECT_EQ(gap, 250 << (i - 1)) << c.name << " send " << i;
            } else if (i == 1) {
                EXPECT_GE(gap, 2700) << c.name;
                EXPECT_LE(gap, 3300) << c.name;
            } else {
                const std::int64_t before = times[i - 1] - times[i - 2];
                // Doubled and spread, or MRT spread.
                const bool doubled =
                    gap >= before * 19 / 10 && gap <= before * 21 / 10 + 1;
                const bool capped = gap >= 921600 && gap <= 1126400;
                EXPECT_TRUE(doubled || capped)
                    << c.name << " send " << i << ": " << gap;
                EXPECT_LE(gap, 1126400) << c.name;
            }
        }
    }
    EXPECT_EQ(NextWaitMs(true, 1000000, 0.0), 1024000);
    EXPECT_EQ(NextWaitMs(true, 600000, 0.1), 1126400);
}

}  // namespace
