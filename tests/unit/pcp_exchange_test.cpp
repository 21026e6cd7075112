// SPDX-License-Identifier: BSD-3-Clause
// Retransmission and the reading of answers within one exchange, on the
// scripted transport's clock.
#include <gtest/gtest.h>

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
        start_ = transport_.now;
        return Exchange(transport_, expected, request_.data(), request_.size(),
                        answer);
    }

    std::vector<std::int64_t> SendTimes() const {
        std::vector<std::int64_t> times;
        for (const auto &sent : transport_.sent)
            times.push_back(sent.atMs - start_);
        return times;
    }

    fake::ScriptedTransport transport_;
    MapRequest map_{};
    Bytes request_;
    std::int64_t start_ = 0;
};

TEST_F(PcpExchange, NatPmpSendsAfter250MsDoublingAndGivesUpAfter375s) {
    Answer answer{};
    EXPECT_EQ(Run(kNatPmpVersion, &answer), Outcome::kNoAnswer);
    EXPECT_EQ(SendTimes(), (std::vector<std::int64_t>{0, 250, 750, 1750}));
    EXPECT_EQ(transport_.now - start_, kNatPmpLimitMs);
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
    EXPECT_EQ(transport_.now - start_, kPcpLimitMs);
    // Each wait is spread anew, by RAND from -0.1 to 0.1.
    EXPECT_EQ(NextWaitMs(true, 0, -0.1), 2700);
    EXPECT_EQ(NextWaitMs(true, 0, 0.1), 3300);
    EXPECT_EQ(NextWaitMs(true, 3000, 0.0), 6000);
    EXPECT_EQ(NextWaitMs(false, 1000, 0.1), 2000);
}

TEST_F(PcpExchange, AnswersThatFailACheckAreDroppedAndTheRightOneTaken) {
    transport_.server = [](const Bytes &request, int index) {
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
    EXPECT_EQ(transport_.sent.size(), 1u);
    const auto info = fake::LogTexts(6);
    EXPECT_EQ(info, (std::vector<std::string>{
                        "ignored a PCP answer from 192.168.1.1:5351: another "
                        "mapping's nonce, protocol or port",
                        "ignored a PCP answer from 192.168.1.4:5351: not from "
                        "the gateway's port 5351"}));
}

TEST_F(PcpExchange, AnAnswerToAnEarlierSendStillCounts) {
    transport_.server = [](const Bytes &request, int index) {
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
    transport_.refuse = true;
    Answer answer{};
    EXPECT_EQ(Run(kPcpVersion, &answer), Outcome::kRefused);
    EXPECT_EQ(transport_.now, start_);
}

TEST_F(PcpExchange, AnOlderServerEndsTheExchangeWithItsVersion) {
    transport_.server = [](const Bytes &request, int) {
        return std::vector<Reply>{
            {5, fake::NatPmpUnsupportedVersion(request, 9)}};
    };
    Answer answer{};
    EXPECT_EQ(Run(kPcpVersion, &answer), Outcome::kOlderVersion);
    EXPECT_EQ(answer.version, 0);
    EXPECT_EQ(answer.resultCode, 1);
}

TEST_F(PcpExchange, AFloodOfWrongAnswersEndsTheExchange) {
    transport_.server = [](const Bytes &request, int) {
        std::vector<Reply> replies;
        for (int i = 0; i < kMaxDroppedAnswers + 10; ++i) {
            Bytes answer = fake::PcpMapAnswer(request, 0, 60, 1, 1);
            answer[1] = 0x01;  // not a response
            replies.push_back({0, answer});
        }
        return replies;
    };
    Answer answer{};
    EXPECT_EQ(Run(kPcpVersion, &answer), Outcome::kNoAnswer);
    EXPECT_EQ(transport_.sent.size(), 1u);
}

}  // namespace
