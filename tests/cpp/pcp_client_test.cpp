// SPDX-License-Identifier: BSD-3-Clause
// The C++ layer of PCP and NAT-PMP over the shared library, without the
// network: what a client that is not open answers, and the types.
#include <gtest/gtest.h>

#include "upnpclient-pcp.hpp"

namespace {

using namespace upnpclient::pcp;

TEST(PcpCppLayer, AClientThatIsNotOpenSendsNothingAndSaysSo) {
    Client client;
    EXPECT_FALSE(client.open());
    EXPECT_EQ(client.version(), Version::kAny);
    EXPECT_EQ(client.Probe(), Result::kLocalFailure);
    EXPECT_FALSE(client.ExternalAddress());
    Mapping mapping = MakeMapping(upnpclient::Protocol::kTcp, 8080, 8080, 60);
    EXPECT_EQ(client.Map(mapping), Result::kLocalFailure);
    EXPECT_EQ(client.Delete(mapping), Result::kLocalFailure);
    EXPECT_FALSE(client.WaitForEvents(std::chrono::milliseconds(0)));
    EXPECT_EQ(client.RetryAfter(mapping), std::chrono::seconds(0));
    client.SetTimeout(std::chrono::milliseconds(2000));
    EXPECT_EQ(QUVOPcpTimeoutSet(2000, nullptr), -1);
    Client moved(std::move(client));
    EXPECT_FALSE(moved.open());
}

TEST(PcpCppLayer, MappingsAndWords) {
    const Mapping mapping =
        MakeMapping(upnpclient::Protocol::kUdp, 5000, 0, 3600, true);
    EXPECT_EQ(mapping.protocol, QUVO_PCP_PROTOCOL_UDP);
    EXPECT_EQ(mapping.internalPort, 5000);
    EXPECT_EQ(mapping.externalPort, 0);
    EXPECT_EQ(mapping.lifetime, 3600u);
    EXPECT_EQ(mapping.isPortRequired, 1);
    EXPECT_STREQ(ResultName(Result::kAddressMismatch), "ADDRESS_MISMATCH");
    EXPECT_STREQ(ResultName(Result::kNoServer), "NO_SERVER");
    EXPECT_STREQ(ResultName(static_cast<Result>(99)), "UNKNOWN");
    EXPECT_STREQ(ResultName(Result::kNotMapped), "NOT_MAPPED");
    // The tool's text names a code without a word by its number.
    const struct {
        int code;
        const char *text;
    } texts[] = {
        {8, "NO_RESOURCES"},         {99, "UNKNOWN (code 99)"},
        {255, "UNKNOWN (code 255)"}, {256 + 6, "UNKNOWN (NAT-PMP code 6)"},
        {-1, "NO_ANSWER"},           {-9, "UNKNOWN (code -9)"}};
    for (const auto &t : texts)
        EXPECT_EQ(ResultText(static_cast<Result>(t.code)), t.text) << t.code;
    EXPECT_STREQ(VersionName(Version::kNatPmp), "NAT-PMP");
    EXPECT_STREQ(VersionName(Version::kPcp), "PCP");
    const Events events = detail::EventsOf(QUVO_PCP_EVENT_RESTART |
                                           QUVO_PCP_EVENT_ADDRESS_CHANGED);
    EXPECT_TRUE(events.restart && events.addressChanged && events.any());
    EXPECT_FALSE(events.announcement);
    EXPECT_FALSE(detail::EventsOf(0).any());
}

}  // namespace
