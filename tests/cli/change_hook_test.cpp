// SPDX-License-Identifier: BSD-3-Clause
// keep --on-change: when a grant calls for the command, and what the
// command is told.
#include "change_hook.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using upnpclient::Protocol;
using upnpclient::cli::ChangeEnvironment;
using upnpclient::cli::ChangeWatch;
using upnpclient::cli::MappingChange;
using upnpclient::cli::RunChangeHook;

TEST(ChangeHookTest, RunsForAnotherPortThanAskedAndEveryChangeAfter) {
    struct Grant {
        int port;
        const char *address;
        bool change;
        int previous;
    };
    const struct {
        const char *label;
        std::vector<Grant> grants;
    } cases[] = {
        {"the port asked, renewed",
         {{8080, "1.2.3.4", false, 0}, {8080, "1.2.3.4", false, 8080}}},
        {"another port than asked, renewed",
         {{45678, "1.2.3.4", true, 0}, {45678, "1.2.3.4", false, 45678}}},
        {"the port moves",
         {{8080, "1.2.3.4", false, 0},
          {45678, "1.2.3.4", true, 8080},
          {45679, "1.2.3.4", true, 45678}}},
        {"the address changes",
         {{8080, "1.2.3.4", false, 0}, {8080, "5.6.7.8", true, 8080}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        ChangeWatch watch(8080);
        for (const Grant &grant : c.grants) {
            int previous = -1;
            EXPECT_EQ(watch.Granted(grant.port, grant.address, &previous),
                      grant.change);
            EXPECT_EQ(previous, grant.previous);
        }
    }
}

TEST(ChangeHookTest, TellsTheNewPortInTheEnvironment) {
    MappingChange change;
    change.protocol = Protocol::kUdp;
    change.requestedPort = 8080;
    change.internalPort = 9090;
    change.externalPort = 45678;
    change.externalIp = "1.2.3.4";
    EXPECT_EQ(
        ChangeEnvironment(change),
        (std::vector<std::string>{
            "UPNPCLIENT_EXTERNAL_PORT=45678", "UPNPCLIENT_EXTERNAL_IP=1.2.3.4",
            "UPNPCLIENT_PROTOCOL=UDP", "UPNPCLIENT_INTERNAL_PORT=9090",
            "UPNPCLIENT_REQUESTED_PORT=8080", "UPNPCLIENT_PREVIOUS_PORT="}));
}

// The command runs through the shell with those variables, and a stale
// value of the caller's own is not passed on.
TEST(ChangeHookTest, RunsTheCommandWithTheVariables) {
    char folder[] = "/tmp/change-hook-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string out = std::string(folder) + "/out";
    setenv("UPNPCLIENT_EXTERNAL_PORT", "1", 1);
    MappingChange change;
    change.protocol = Protocol::kTcp;
    change.requestedPort = 8080;
    change.internalPort = 8080;
    change.externalPort = 45678;
    change.previousPort = 45000;
    change.externalIp = "1.2.3.4";
    ASSERT_TRUE(
        RunChangeHook("printf '%s %s %s %s' \"$UPNPCLIENT_EXTERNAL_PORT\" "
                      "\"$UPNPCLIENT_PROTOCOL\" \"$UPNPCLIENT_PREVIOUS_PORT\" "
                      "\"$UPNPCLIENT_EXTERNAL_IP\" > " +
                          out + ".part && mv " + out + ".part " + out,
                      change));
    unsetenv("UPNPCLIENT_EXTERNAL_PORT");
    std::string written;
    for (int i = 0; i < 1000 && written.empty(); ++i) {
        std::ifstream file(out);
        std::stringstream text;
        text << file.rdbuf();
        written = text.str();
        if (written.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(written, "45678 TCP 45000 1.2.3.4");
    std::remove(out.c_str());
    rmdir(folder);
}

}  // namespace
