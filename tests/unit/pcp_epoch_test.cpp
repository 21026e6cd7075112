// SPDX-License-Identifier: BSD-3-Clause
// The epoch check, for both versions: a table of second answers after a
// first one, with the time that passed on each side.
#include <gtest/gtest.h>

#include "pcp/epoch.h"

namespace {

using upnpclient::pcp::CheckEpoch;
using upnpclient::pcp::EpochState;

TEST(PcpEpoch, TheFirstAnswerIsBelievedAndRemembered) {
    EpochState state{};
    EXPECT_TRUE(CheckEpoch(true, 5, 1000, &state));
    EXPECT_TRUE(state.known);
    EXPECT_EQ(state.serverSeconds, 5u);
    EXPECT_EQ(state.clientMs, 1000);
}

TEST(PcpEpoch, ASecondAnswerShowsWhetherTheServerKeptItsState) {
    const struct {
        const char *name;
        bool isPcp;
        std::uint32_t serverSeconds;  // after 1000 s at the first answer
        std::int64_t clientDeltaMs;
        bool kept;
    } cases[] = {
        {"PCP in step", true, 1100, 100000, true},
        {"PCP one second back", true, 999, 0, true},
        {"PCP two seconds back", true, 998, 0, false},
        {"PCP rebooted", true, 3, 60000, false},
        {"PCP 2 s slow", true, 1098, 100000, true},
        {"PCP within 1/16 slow", true, 1092, 100000, true},
        {"PCP far too slow", true, 1050, 100000, false},
        {"PCP far too fast", true, 1200, 100000, false},
        {"NAT-PMP in step", false, 1100, 100000, true},
        {"NAT-PMP at 7/8", false, 1086, 100000, true},
        {"NAT-PMP below 7/8 less 2 s", false, 1080, 100000, false},
        {"NAT-PMP fast", false, 1500, 100000, true},
        {"NAT-PMP rebooted", false, 2, 5000, false},
    };
    for (const auto &c : cases) {
        EpochState state{};
        CheckEpoch(c.isPcp, 1000, 50000, &state);
        EXPECT_EQ(CheckEpoch(c.isPcp, c.serverSeconds, 50000 + c.clientDeltaMs,
                             &state),
                  c.kept)
            << c.name;
        // Whatever the verdict, the next check starts from this answer.
        EXPECT_EQ(state.serverSeconds, c.serverSeconds) << c.name;
    }
}

}  // namespace
