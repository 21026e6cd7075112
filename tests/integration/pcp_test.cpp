// SPDX-License-Identifier: BSD-3-Clause
// PCP and NAT-PMP against miniupnpd with UPnP switched off (lab.sh run
// --pcp-only): probing, the external address, mapping, renewing and
// deleting in both versions, and what a restart of the router tells.
#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "lab_env.h"
#include "upnpclient-pcp.h"

namespace {

class Pcp : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(QUVOPcpOpen(&record_), 0); }
    void TearDown() override { QUVOPcpClose(&record_); }

    static QUVO_PCP_MAPPING Mapping(int protocol, int port) {
        QUVO_PCP_MAPPING mapping{};
        mapping.protocol = protocol;
        mapping.internalPort = port;
        mapping.externalPort = port;
        mapping.lifetime = 600;
        mapping.isPortRequired = 1;
        return mapping;
    }

    // The gateway's forwarding rules, as miniupnpd wrote them.
    static std::string GatewayRules() { return lab::Ctl("gateway rules"); }

    QUVO_PCP record_{};
};

TEST_F(Pcp, OpensTowardsTheDefaultGatewayFromTheAddressThatFacesIt) {
    EXPECT_EQ(std::string(record_.szGateway), lab::GatewayIP());
    EXPECT_EQ(std::string(record_.szLocalIP), lab::HostIP());
    EXPECT_GE(record_.announceSocket, 0);
}

TEST_F(Pcp, MapsRenewsAndDeletesWithTheNonceThatMadeTheMapping) {
    EXPECT_EQ(QUVOPcpProbe(QUVO_PCP_VERSION_ANY, &record_), 0);
    EXPECT_EQ(record_.version, QUVO_PCP_VERSION_PCP);
    char external[16] = {};
    ASSERT_EQ(QUVOPcpExternalIPGet(external, sizeof external, &record_), 0);
    EXPECT_EQ(std::string(external), lab::WanIP());

    QUVO_PCP_MAPPING mapping = Mapping(QUVO_PCP_PROTOCOL_TCP, 8080);
    ASSERT_EQ(QUVOPcpPortMappingAdd(&mapping, &record_), 0)
        << QUVOPcpResultName(mapping.resultCode);
    EXPECT_EQ(mapping.version, QUVO_PCP_VERSION_PCP);
    EXPECT_EQ(mapping.externalPort, 8080);
    EXPECT_EQ(std::string(mapping.szExternalIP), lab::WanIP());
    EXPECT_GT(mapping.lifetime, 0u);
    EXPECT_NE(GatewayRules().find("8080"), std::string::npos);
    ASSERT_EQ(QUVOPcpPortMappingAdd(&mapping, &record_), 0);
    EXPECT_EQ(mapping.externalPort, 8080);

    QUVO_PCP_MAPPING stranger = mapping;
    stranger.nonce[0] ^= 0xff;
    EXPECT_EQ(QUVOPcpPortMappingDelete(&stranger, &record_), -1);
    EXPECT_STREQ(QUVOPcpResultName(stranger.resultCode), "NOT_AUTHORIZED");
    ASSERT_EQ(QUVOPcpPortMappingDelete(&mapping, &record_), 0);
    EXPECT_EQ(GatewayRules().find("8080"), std::string::npos);
}

TEST_F(Pcp, SpeaksNatPmpWhenAskedToFirst) {
    ASSERT_EQ(QUVOPcpProbe(QUVO_PCP_VERSION_NATPMP, &record_), 0);
    EXPECT_EQ(record_.version, QUVO_PCP_VERSION_NATPMP);
    EXPECT_EQ(std::string(record_.szExternalIP), lab::WanIP());
    QUVO_PCP_MAPPING mapping = Mapping(QUVO_PCP_PROTOCOL_UDP, 5060);
    ASSERT_EQ(QUVOPcpPortMappingAdd(&mapping, &record_), 0)
        << QUVOPcpResultName(mapping.resultCode);
    EXPECT_EQ(mapping.version, QUVO_PCP_VERSION_NATPMP);
    EXPECT_EQ(mapping.externalPort, 5060);
    EXPECT_EQ(std::string(mapping.szExternalIP), lab::WanIP());
    EXPECT_NE(GatewayRules().find("5060"), std::string::npos);
    ASSERT_EQ(QUVOPcpPortMappingDelete(&mapping, &record_), 0);
    EXPECT_EQ(GatewayRules().find("5060"), std::string::npos);
}

TEST_F(Pcp, ARestartOfTheRouterIsAnnouncedAndShowsInTheEpoch) {
    QUVO_PCP_MAPPING mapping = Mapping(QUVO_PCP_PROTOCOL_TCP, 8081);
    ASSERT_EQ(QUVOPcpPortMappingAdd(&mapping, &record_), 0);
    // (An announcement that an earlier test's restart left may come in.)
    EXPECT_EQ(QUVOPcpEventWait(0, &record_) & QUVO_PCP_EVENT_RESTART, 0);
    // Long enough for the epoch to have run on before the restart.
    sleep(3);
    int status = -1;
    lab::Ctl("gateway start pcp-only", &status);
    ASSERT_EQ(status, 0);
    const int events = QUVOPcpEventWait(5000, &record_);
    EXPECT_GT(events & QUVO_PCP_EVENT_ANNOUNCEMENT, 0) << events;
    EXPECT_GT(events & QUVO_PCP_EVENT_RESTART, 0) << events;
    // The mapping is gone with the old process; mapping again restores it.
    ASSERT_EQ(QUVOPcpPortMappingAdd(&mapping, &record_), 0);
    EXPECT_NE(GatewayRules().find("8081"), std::string::npos);
    QUVOPcpPortMappingDelete(&mapping, &record_);
}

TEST_F(Pcp, AnAddressChangeAnnouncementIsHeard) {
    ASSERT_EQ(QUVOPcpProbe(QUVO_PCP_VERSION_ANY, &record_), 0);
    int status = -1;
    lab::Ctl("gateway signal USR1", &status);
    ASSERT_EQ(status, 0);
    const int events = QUVOPcpEventWait(5000, &record_);
    EXPECT_GT(events & QUVO_PCP_EVENT_ANNOUNCEMENT, 0) << events;
    EXPECT_EQ(std::string(record_.szExternalIP), lab::WanIP());
}

// The scripted server (tests/lab/pcpgw.py) in the gateway's place, for
// what miniupnpd does not show.
class ScriptedPcp : public Pcp {
protected:
    // The record is opened afresh once the scripted server serves: the
    // socket of the one opened before may hold announcements of the
    // miniupnpd that an earlier test restarted, whose lower epoch would tell
    // a restart here.
    void Serve(const std::string &scenario) {
        const std::string path = lab::Env("LAB_DIR") + "/pcp-scenario.json";
        std::FILE *file = std::fopen(path.c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fputs(scenario.c_str(), file);
        std::fclose(file);
        int status = -1;
        lab::Ctl("pcpgw start '" + path + "'", &status);
        ASSERT_EQ(status, 0);
        QUVOPcpClose(&record_);
        ASSERT_EQ(QUVOPcpOpen(&record_), 0);
    }
};

TEST_F(ScriptedPcp, AnEpochThatRunsBackSaysTheServerLostItsMappings) {
    Serve(R"({"epochs": [1000, 1000, 5]})");
    QUVO_PCP_MAPPING mapping = Mapping(QUVO_PCP_PROTOCOL_TCP, 8082);
    ASSERT_EQ(QUVOPcpPortMappingAdd(&mapping, &record_), 0);
    ASSERT_EQ(QUVOPcpPortMappingAdd(&mapping, &record_), 0);
    EXPECT_EQ(QUVOPcpEventWait(0, &record_) & QUVO_PCP_EVENT_RESTART, 0);
    ASSERT_EQ(QUVOPcpPortMappingAdd(&mapping, &record_), 0);
    EXPECT_EQ(QUVOPcpEventWait(0, &record_) & QUVO_PCP_EVENT_RESTART,
              QUVO_PCP_EVENT_RESTART);
    EXPECT_EQ(record_.serverEpoch, 5u);
}

TEST_F(ScriptedPcp, AnAnnouncementIsReportedWithinTheWait) {
    Serve(R"({"announce_after_ms": 300})");
    QUVO_PCP_MAPPING mapping = Mapping(QUVO_PCP_PROTOCOL_UDP, 8083);
    ASSERT_EQ(QUVOPcpPortMappingAdd(&mapping, &record_), 0);
    EXPECT_GT(QUVOPcpEventWait(3000, &record_) & QUVO_PCP_EVENT_ANNOUNCEMENT,
              0);
}

// How many requests the scripted server heard.
std::size_t RequestsHeard() {
    const std::string lines = lab::Ctl("pcpgw requests");
    return static_cast<std::size_t>(
        std::count(lines.begin(), lines.end(), '\n'));
}

std::int64_t MonotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

TEST_F(ScriptedPcp, ABurstOfForgedAnswersDoesNotHideTheRealOne) {
    Serve(R"({"forged_first": {"count": 300, "then_ms": 400}})");
    QUVO_PCP_MAPPING mapping = Mapping(QUVO_PCP_PROTOCOL_TCP, 8085);
    ASSERT_EQ(QUVOPcpPortMappingAdd(&mapping, &record_), 0)
        << QUVOPcpResultName(mapping.resultCode);
    EXPECT_EQ(mapping.externalPort, 8085);
}

TEST_F(ScriptedPcp, AGrantWithLifetimeZeroIsNoMapping) {
    Serve(R"({"map_lifetime": 0})");
    QUVO_PCP_MAPPING mapping = Mapping(QUVO_PCP_PROTOCOL_TCP, 8086);
    EXPECT_EQ(QUVOPcpPortMappingAdd(&mapping, &record_), -1);
    EXPECT_EQ(mapping.resultCode, QUVO_PCP_RESULT_NOT_MAPPED);
    EXPECT_STREQ(mapping.szExternalIP, "");
}

TEST_F(ScriptedPcp, ARefusalIsNotSentAgainWithinItsLifetime) {
    Serve(R"({"map_result": 8, "error_lifetime": 20})");
    QUVO_PCP_MAPPING mapping = Mapping(QUVO_PCP_PROTOCOL_UDP, 8087);
    EXPECT_EQ(QUVOPcpPortMappingAdd(&mapping, &record_), -1);
    EXPECT_EQ(mapping.resultCode, QUVO_PCP_RESULT_NO_RESOURCES);
    const int retryAfter = QUVOPcpPortMappingRetryAfterGet(&mapping, &record_);
    EXPECT_GT(retryAfter, 0);
    EXPECT_LE(retryAfter, 20);
    const std::size_t heard = RequestsHeard();
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(QUVOPcpPortMappingAdd(&mapping, &record_), -1);
        EXPECT_EQ(mapping.resultCode, QUVO_PCP_RESULT_NO_RESOURCES);
    }
    EXPECT_EQ(RequestsHeard(), heard);
}

TEST_F(ScriptedPcp, TheCallersBoundEndsAnExchangeWithASilentServer) {
    Serve(R"({"silent": true})");
    ASSERT_EQ(QUVOPcpTimeoutSet(1500, &record_), 0);
    QUVO_PCP_MAPPING mapping = Mapping(QUVO_PCP_PROTOCOL_TCP, 8088);
    std::int64_t start = MonotonicMs();
    EXPECT_EQ(QUVOPcpPortMappingAdd(&mapping, &record_), -1);
    std::int64_t took = MonotonicMs() - start;
    EXPECT_EQ(mapping.resultCode, QUVO_PCP_RESULT_NO_ANSWER);
    EXPECT_GE(took, 1490);
    EXPECT_LT(took, 2500);
    EXPECT_EQ(RequestsHeard(), 1u);  // the next send would be after ~3 s
    // NAT-PMP's 250 ms doubling within the same bound: 0, 250, 750 ms.
    start = MonotonicMs();
    EXPECT_EQ(QUVOPcpProbe(QUVO_PCP_VERSION_NATPMP, &record_), -1);
    took = MonotonicMs() - start;
    EXPECT_GE(took, 1490);
    EXPECT_LT(took, 2500);
    EXPECT_EQ(RequestsHeard(), 4u);
}

TEST_F(ScriptedPcp, ABurstOfAnnouncementsIsReportedOnceAWindow) {
    Serve(R"({"announce_burst": {"count": 300, "over_ms": 3000}})");
    QUVO_PCP_MAPPING mapping = Mapping(QUVO_PCP_PROTOCOL_UDP, 8089);
    ASSERT_EQ(QUVOPcpPortMappingAdd(&mapping, &record_), 0);
    int reports = 0;
    const std::int64_t start = MonotonicMs();
    while (MonotonicMs() - start < 7000) {
        const int events = QUVOPcpEventWait(100, &record_);
        ASSERT_GE(events, 0);
        if (events == 0) continue;
        ++reports;
        ASSERT_EQ(QUVOPcpPortMappingAdd(&mapping, &record_), 0);
    }
    // 7 s: one at once, and one or two more after each 5 s.
    EXPECT_GE(reports, 1);
    EXPECT_LE(reports, 3);
}

TEST_F(ScriptedPcp, ADeletionAnsweredWithoutAnAddressSucceeds) {
    Serve(R"({"delete_zero_address": true})");
    QUVO_PCP_MAPPING mapping = Mapping(QUVO_PCP_PROTOCOL_TCP, 8090);
    ASSERT_EQ(QUVOPcpPortMappingAdd(&mapping, &record_), 0);
    const std::int64_t start = MonotonicMs();
    EXPECT_EQ(QUVOPcpPortMappingDelete(&mapping, &record_), 0)
        << QUVOPcpResultName(mapping.resultCode);
    EXPECT_LT(MonotonicMs() - start, 2000);
    EXPECT_EQ(std::string(record_.szExternalIP), lab::WanIP());
    EXPECT_EQ(std::string(mapping.szExternalIP), lab::WanIP());
}

TEST_F(ScriptedPcp, RefusalsComeBackInTheServersWords) {
    Serve(R"({"map_result": 12})");
    QUVO_PCP_MAPPING mapping = Mapping(QUVO_PCP_PROTOCOL_TCP, 8084);
    EXPECT_EQ(QUVOPcpPortMappingAdd(&mapping, &record_), -1);
    EXPECT_EQ(mapping.resultCode, QUVO_PCP_RESULT_ADDRESS_MISMATCH);
    EXPECT_STREQ(QUVOPcpResultName(record_.lastResult), "ADDRESS_MISMATCH");
    // A code that the RFC does not define comes back as it is.
    Serve(R"({"map_result": 99})");
    QUVO_PCP_MAPPING unknown = Mapping(QUVO_PCP_PROTOCOL_TCP, 8091);
    EXPECT_EQ(QUVOPcpPortMappingAdd(&unknown, &record_), -1);
    EXPECT_EQ(unknown.resultCode, 99);
}

}  // namespace
