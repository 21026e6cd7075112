// SPDX-License-Identifier: BSD-3-Clause
// The tool's saved PCP mappings: the file's text both ways, and texts that
// must not pass for a saved mapping.
#include "pcp_state.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {

using namespace upnpclient::cli;

TEST(PcpState, AMappingReadsBackAsItWasWritten) {
    SavedMapping saved{};
    for (int i = 0; i < 12; ++i)
        saved.nonce[i] = static_cast<std::uint8_t>(i * 21);
    saved.internalPort = 8080;
    const std::string text = FormatSavedMapping(saved);
    EXPECT_EQ(text, "nonce 00152a3f54697e93a8bdd2e7\ninternal_port 8080\n");
    const auto read = ParseSavedMapping(text);
    ASSERT_TRUE(read);
    EXPECT_EQ(std::memcmp(read->nonce, saved.nonce, 12), 0);
    EXPECT_EQ(read->internalPort, 8080);
}

TEST(PcpState, TextsThatAreNoSavedMappingAreRefused) {
    const char *texts[] = {
        "",
        "nonce 00152a3f54697e93a8bdd2e\ninternal_port 8080\n",   // short
        "nonce 00152a3f54697e93a8bdd2eZ\ninternal_port 8080\n",  // not hex
        "nonce 00152A3F54697E93A8BDD2E7\ninternal_port 8080\n",  // upper case
        "nonce 00152a3f54697e93a8bdd2e7\ninternal_port 0\n",
        "nonce 00152a3f54697e93a8bdd2e7\ninternal_port 65536\n",
        "nonce 00152a3f54697e93a8bdd2e7\ninternal_port 8080",  // no end
        "nonce 00152a3f54697e93a8bdd2e7\ninternal_port 8080\nx",
        "nonce 00152a3f54697e93a8bdd2e7\ninternal_port 0008080\n",
    };
    for (const char *text : texts)
        EXPECT_FALSE(ParseSavedMapping(text)) << text;
}

TEST(PcpState, SavedUnderTheStateFolderAndForgotten) {
    const std::string folder = ::testing::TempDir() + "pcp-state-test/a/b";
    std::filesystem::remove_all(::testing::TempDir() + "pcp-state-test");
    setenv("UPNPCLIENT_STATE_DIR", folder.c_str(), 1);
    upnpclient::pcp::Mapping mapping = upnpclient::pcp::MakeMapping(
        upnpclient::Protocol::kUdp, 5060, 5062, 60);
    mapping.nonce[0] = 0xab;
    ASSERT_TRUE(SaveMapping("10.0.0.1", upnpclient::Protocol::kUdp, mapping));
    EXPECT_TRUE(std::filesystem::exists(folder + "/pcp-10.0.0.1-udp-5062"));
    const auto read = LoadMapping("10.0.0.1", upnpclient::Protocol::kUdp, 5062);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->nonce[0], 0xab);
    EXPECT_EQ(read->internalPort, 5060);
    EXPECT_FALSE(LoadMapping("10.0.0.1", upnpclient::Protocol::kTcp, 5062));
    ForgetMapping("10.0.0.1", upnpclient::Protocol::kUdp, 5062);
    EXPECT_FALSE(LoadMapping("10.0.0.1", upnpclient::Protocol::kUdp, 5062));
    unsetenv("UPNPCLIENT_STATE_DIR");
}

}  // namespace
