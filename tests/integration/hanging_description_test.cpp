// SPDX-License-Identifier: BSD-3-Clause
// Descriptions that never come, against the lab's scriptable gateway: four
// locations on the gateway's address whose GET is never answered, named
// ahead of the gateway's own in its answers, must not hold up the one that
// answers, round after round; clean-up still ends within a download's
// time limit.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "lab_env.h"
#include "upnpclient.h"

namespace {

using Clock = std::chrono::steady_clock;

// The library gives a download 30 seconds. The good description comes in
// milliseconds; a hand-over within a third of a hanging download's time
// shows that it waited for none of them, also on a busy machine.
constexpr auto kHandOverBound = std::chrono::seconds(10);
constexpr auto kCleanupBound = std::chrono::seconds(40);
constexpr int kRounds = 4;
const char *const kHanging[] = {"/hang1.xml", "/hang2.xml", "/hang3.xml",
                                "/hang4.xml"};

std::string Heard() {
    return lab::Ctl(
        "testgw searches | python3 -c 'import json, sys\n"
        "for r in map(json.loads, sys.stdin):\n"
        "    \"get\" in r and print(r[\"get\"])'");
}

long long Milliseconds(Clock::duration duration) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration)
        .count();
}

// Which searches name the hanging locations: with the unicast search
// ignored, only the multicast search's answers name the gateway at all; with
// it answered, its first answers are hanging ones too.
struct HangCase {
    const char *name;
    const char *scenario;
};

class HangingDescriptions : public ::testing::TestWithParam<HangCase> {};

TEST_P(HangingDescriptions, DoNotHoldUpTheGatewaysOwn) {
    ASSERT_FALSE(lab::HostIP().empty()) << "run me with tests/lab/lab.sh";
    std::string hang;
    for (const char *path : kHanging)
        hang += std::string(hang.empty() ? "" : ", ") + "\"" + path + "\"";
    const std::string path = lab::Env("LAB_DIR") + "/hanging.json";
    std::ofstream(path) << "{" << GetParam().scenario << R"(, "hang": [)"
                        << hang << "]}";
    int status = 0;
    const std::string output = lab::Ctl("testgw start " + path, &status);
    ASSERT_EQ(status, 0) << output;

    for (int round = 1; round <= kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        QUVO_UPNP client = {};
        const Clock::time_point start = Clock::now();
        ASSERT_EQ(QUVOUpnpInitEx(0, lab::HostIP().c_str(), 20000, &client), 0);
        const Clock::duration handOver = Clock::now() - start;
        EXPECT_EQ(client.szIPActionURL,
                  "http://" + lab::GatewayIP() + ":5000/ctl/IPConn");
        EXPECT_LT(handOver, kHandOverBound);

        const Clock::time_point cleanupStart = Clock::now();
        QUVOUpnpCleanup(&client);
        const Clock::duration cleanup = Clock::now() - cleanupStart;
        EXPECT_LT(cleanup, kCleanupBound);
        std::printf("round %d: handed over in %lld ms, cleaned up in %lld ms\n",
                    round, Milliseconds(handOver), Milliseconds(cleanup));
    }
    // The hanging descriptions were asked for: the gateway's own did not
    // come first by chance.
    const std::string heard = Heard();
    for (const char *hanging : kHanging)
        EXPECT_NE(heard.find(std::string(hanging) + "\n"), std::string::npos)
            << heard;
}

INSTANTIATE_TEST_SUITE_P(Searches, HangingDescriptions,
                         ::testing::Values(HangCase{"InTheMulticastAnswers",
                                                    R"("unicast": "ignore")"},
                                           HangCase{"InTheUnicastAnswersToo",
                                                    R"("hang_unicast": true)"}),
                         [](const auto &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
