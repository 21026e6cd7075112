// SPDX-License-Identifier: BSD-3-Clause
// Probing, mapping, renewing, deleting and the events of a record, against
// scripted PCP and NAT-PMP servers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "fake_platform.h"
#include "pcp/client.h"
#include "scripted_transport.h"

namespace {

using namespace upnpclient::pcp;
using fake::Bytes;
using fake::Reply;

// A server of either version with its own table of what it answers.
struct Server {
    bool speaksPcp = true;
    int mapResult = 0;
    std::uint32_t epoch = 100;
    int assignedPort = -1;  // -1: the suggested one
    fake::pcp::Address external = fake::pcp::Ipv4Address(1, 2, 3, 4);
    bool refusesOptions = false;
    // What a grant's lifetime says, when not the one asked for.
    std::optional<std::uint32_t> grantedLifetime;
    // The lifetime of a refusal, when not the one asked for.
    std::optional<std::uint32_t> errorLifetime;
    // A deletion's answer with sixteen zero bytes as external address.
    bool zeroAddressOnDelete = false;

    std::vector<Reply> operator()(const Bytes &request, int) const {
        if (request[0] == 2 && !speaksPcp)
            return {{1, fake::NatPmpUnsupportedVersion(request, epoch)}};
        if (request[0] == 2 && request[1] == kPcpAnnounce)
            return {{1, fake::PcpAnnounceAnswer(0, epoch)}};
        if (request[0] == 2) {
            const unsigned suggested = fake::Get16(request, 42);
            const int result =
                refusesOptions && request.size() > 60 ? 5 : mapResult;
            const std::uint32_t asked = fake::Get32(request, 4);
            Bytes answer = fake::PcpMapAnswer(
                request, result, Lifetime(result, asked), epoch,
                assignedPort < 0 ? suggested
                                 : static_cast<unsigned>(assignedPort),
                external);
            if (asked == 0 && zeroAddressOnDelete)
                std::fill(answer.begin() + 44, answer.end(), 0);
            return {{1, answer}};
        }
        if (request[1] == kNatPmpExternalAddress)
            return {{1, fake::NatPmpAddressAnswer(0, epoch, external)}};
        const unsigned suggested = fake::Get16(request, 6);
        return {{1, fake::NatPmpMapAnswer(
                        request, mapResult, epoch,
                        assignedPort < 0 ? suggested
                                         : static_cast<unsigned>(assignedPort),
                        Lifetime(mapResult, fake::Get32(request, 8)))}};
    }
    std::uint32_t Lifetime(int result, std::uint32_t asked) const {
        const auto &given = result == 0 ? grantedLifetime : errorLifetime;
        return asked != 0 && given ? *given : asked;
    }
};

class PcpClient : public ::testing::Test {
protected:
    void SetUp() override {
        fake::ResetPlatform();
        record_ = fake::OpenRecord();
        Serve();
    }
    void Serve() {
        transport_.server = [this](const Bytes &request, int index) {
            return server_(request, index);
        };
    }
    static QUVO_PCP_MAPPING Mapping(int port, bool required = false) {
        QUVO_PCP_MAPPING mapping{};
        mapping.protocol = QUVO_PCP_PROTOCOL_TCP;
        mapping.internalPort = port;
        mapping.externalPort = port;
        mapping.lifetime = 7200;
        mapping.isPortRequired = required ? 1 : 0;
        return mapping;
    }
    Bytes NonceSent(std::size_t index) const {
        const Bytes &bytes = transport_.sent.at(index).bytes;
        return Bytes(bytes.begin() + 24, bytes.begin() + 36);
    }

    Server server_;
    fake::ScriptedTransport transport_;
    QUVO_PCP record_{};
};

TEST_F(PcpClient, AMappingKeepsItsNonceToRenewAndDelete) {
    QUVO_PCP_MAPPING mapping = Mapping(8080);
    ASSERT_EQ(MappingAdd(transport_, &mapping, &record_), 0);
    EXPECT_EQ(mapping.resultCode, QUVO_PCP_RESULT_SUCCESS);
    EXPECT_EQ(mapping.version, QUVO_PCP_VERSION_PCP);
    EXPECT_EQ(record_.version, QUVO_PCP_VERSION_PCP);
    EXPECT_EQ(mapping.externalPort, 8080);
    EXPECT_EQ(mapping.lifetime, 7200u);
    EXPECT_STREQ(mapping.szExternalIP, "1.2.3.4");
    const Bytes nonce = NonceSent(0);
    EXPECT_NE(nonce, Bytes(12, 0));
    EXPECT_EQ(Bytes(mapping.nonce, mapping.nonce + 12), nonce);

    ASSERT_EQ(MappingAdd(transport_, &mapping, &record_), 0);
    ASSERT_EQ(MappingDelete(transport_, &mapping, &record_), 0);
    ASSERT_EQ(transport_.sent.size(), 3u);
    EXPECT_EQ(NonceSent(1), nonce);
    EXPECT_EQ(NonceSent(2), nonce);
    // The renewal suggests what was granted; the deletion has no lifetime.
    EXPECT_EQ(fake::Get32(transport_.sent[1].bytes, 4), 7200u);
    EXPECT_EQ(fake::Get32(transport_.sent[2].bytes, 4), 0u);
    EXPECT_EQ(mapping.lifetime, 0u);
}

TEST_F(PcpClient, ANatPmpServerIsAskedInNatPmpAfterItRefusesPcp) {
    server_.speaksPcp = false;
    server_.external = fake::pcp::Ipv4Address(5, 6, 7, 8);
    QUVO_PCP_MAPPING mapping = Mapping(8080);
    ASSERT_EQ(MappingAdd(transport_, &mapping, &record_), 0);
    EXPECT_EQ(mapping.version, QUVO_PCP_VERSION_NATPMP);
    EXPECT_EQ(record_.version, QUVO_PCP_VERSION_NATPMP);
    EXPECT_STREQ(mapping.szExternalIP, "5.6.7.8");
    // PCP, then the NAT-PMP mapping and its external address.
    ASSERT_EQ(transport_.sent.size(), 3u);
    EXPECT_EQ(transport_.sent[0].bytes[0], 2);
    EXPECT_EQ(transport_.sent[1].bytes,
              (Bytes{0, 2, 0, 0, 0x1f, 0x90, 0x1f, 0x90, 0, 0, 0x1c, 0x20}));
    EXPECT_EQ(transport_.sent[2].bytes, (Bytes{0, 0}));
    // Known now: no PCP request again.
    ASSERT_EQ(MappingDelete(transport_, &mapping, &record_), 0);
    EXPECT_EQ(transport_.sent.back().bytes[0], 0);
}

TEST_F(PcpClient, RefusalsAndSilenceAreReportedInWords) {
    const struct {
        const char *name;
        bool speaksPcp;
        int serverCode;
        bool silent;
        bool refused;
        int result;
        const char *word;
    } cases[] = {
        {"PCP NOT_AUTHORIZED", true, 2, false, false, 2, "NOT_AUTHORIZED"},
        {"PCP ADDRESS_MISMATCH", true, 12, false, false, 12,
         "ADDRESS_MISMATCH"},
        {"PCP NO_RESOURCES", true, 8, false, false, 8, "NO_RESOURCES"},
        {"NAT-PMP out of resources", false, 4, false, false, 8, "NO_RESOURCES"},
        {"NAT-PMP refused", false, 2, false, false, 2, "NOT_AUTHORIZED"},
        {"silence", true, 0, true, false, -1, "NO_ANSWER"},
        {"port closed", true, 0, false, true, -2, "NO_SERVER"},
        {"PCP code 99", true, 99, false, false, 99, "UNKNOWN"},
        {"NAT-PMP code 6", false, 6, false, false, 262, "UNKNOWN"},
    };
    for (const auto &c : cases) {
        fake::ScriptedTransport transport;
        Server server;
        server.speaksPcp = c.speaksPcp;
        server.mapResult = c.serverCode;
        if (!c.silent) transport.server = server;
        transport.refuse = c.refused;
        QUVO_PCP record = fake::OpenRecord();
        QUVO_PCP_MAPPING mapping = Mapping(8080);
        EXPECT_EQ(MappingAdd(transport, &mapping, &record), -1) << c.name;
        EXPECT_EQ(mapping.resultCode, c.result) << c.name;
        EXPECT_EQ(record.lastResult, c.result) << c.name;
        EXPECT_STREQ(QUVOPcpResultName(mapping.resultCode), c.word) << c.name;
    }
}

TEST_F(PcpClient, ARequiredPortIsAskedWithPreferFailureAndCheckedHereToo) {
    QUVO_PCP_MAPPING mapping = Mapping(8080, true);
    ASSERT_EQ(MappingAdd(transport_, &mapping, &record_), 0);
    EXPECT_EQ(transport_.sent[0].bytes.size(), 64u);
    EXPECT_EQ(transport_.sent[0].bytes[60], 2);

    // A server that knows no options is asked again without it...
    server_.refusesOptions = true;
    transport_.sent.clear();
    mapping = Mapping(8080, true);
    ASSERT_EQ(MappingAdd(transport_, &mapping, &record_), 0);
    ASSERT_EQ(transport_.sent.size(), 2u);
    EXPECT_EQ(transport_.sent[1].bytes.size(), 60u);

    // ...and a port other than the suggested one is given back.
    server_.assignedPort = 40000;
    transport_.sent.clear();
    mapping = Mapping(8080, true);
    EXPECT_EQ(MappingAdd(transport_, &mapping, &record_), -1);
    EXPECT_EQ(mapping.resultCode, QUVO_PCP_RESULT_CANNOT_PROVIDE_EXTERNAL);
    ASSERT_EQ(transport_.sent.size(), 3u);
    EXPECT_EQ(fake::Get32(transport_.sent[2].bytes, 4), 0u);  // deleted
    EXPECT_EQ(fake::Get16(transport_.sent[2].bytes, 42), 40000u);

    // Without the requirement the other port is taken.
    mapping = Mapping(8080);
    ASSERT_EQ(MappingAdd(transport_, &mapping, &record_), 0);
    EXPECT_EQ(mapping.externalPort, 40000);
}

TEST_F(PcpClient, MappingsThatCannotBeAskedForAreRefusedBeforeSending) {
    QUVO_PCP_MAPPING bad[4] = {Mapping(0), Mapping(70000), Mapping(80),
                               Mapping(80)};
    bad[2].protocol = 1;
    bad[3].lifetime = 0;
    for (QUVO_PCP_MAPPING &mapping : bad) {
        EXPECT_EQ(MappingAdd(transport_, &mapping, &record_), -1);
        EXPECT_EQ(mapping.resultCode, QUVO_PCP_RESULT_LOCAL_FAILURE);
    }
    QUVO_PCP closed = record_;
    closed.isOpen = 0;
    QUVO_PCP_MAPPING mapping = Mapping(80);
    EXPECT_EQ(MappingAdd(transport_, &mapping, &closed), -1);
    transport_.randomFails = true;
    EXPECT_EQ(MappingAdd(transport_, &mapping, &record_), -1);
    EXPECT_TRUE(transport_.sent.empty());
}

TEST_F(PcpClient, ProbesAndTheExternalAddressInEitherVersion) {
    EXPECT_EQ(Probe(transport_, QUVO_PCP_VERSION_ANY, &record_), 0);
    EXPECT_EQ(record_.version, QUVO_PCP_VERSION_PCP);
    EXPECT_EQ(transport_.sent[0].bytes.size(), 24u);  // ANNOUNCE
    char address[16] = {};
    ASSERT_EQ(ExternalIPGet(transport_, address, sizeof address, &record_), 0);
    EXPECT_STREQ(address, "1.2.3.4");
    // PCP's address comes from a mapping of UDP 9, deleted again.
    ASSERT_EQ(transport_.sent.size(), 3u);
    EXPECT_EQ(transport_.sent[1].bytes[36], 17);
    EXPECT_EQ(fake::Get16(transport_.sent[1].bytes, 40), 9u);
    EXPECT_EQ(fake::Get32(transport_.sent[2].bytes, 4), 0u);

    fake::ScriptedTransport natPmp;
    Server natPmpServer;
    natPmpServer.speaksPcp = false;
    natPmp.server = natPmpServer;
    QUVO_PCP record = fake::OpenRecord();
    EXPECT_EQ(Probe(natPmp, QUVO_PCP_VERSION_PCP, &record), -1);
    EXPECT_EQ(record.lastResult, QUVO_PCP_RESULT_UNSUPP_VERSION);
    EXPECT_EQ(record.version, QUVO_PCP_VERSION_ANY);
    char cut[4] = {};
    ASSERT_EQ(ExternalIPGet(natPmp, cut, sizeof cut, &record), 0);
    EXPECT_STREQ(cut, "1.2");
    EXPECT_EQ(record.version, QUVO_PCP_VERSION_NATPMP);
    EXPECT_EQ(ExternalIPGet(natPmp, cut, 0, &record), -1);
}

TEST_F(PcpClient, AnEpochThatRunsBackIsARestartOnTheNextWait) {
    QUVO_PCP_MAPPING mapping = Mapping(8080);
    ASSERT_EQ(MappingAdd(transport_, &mapping, &record_), 0);
    transport_.now += 60000;
    server_.epoch = 160;  // in step
    ASSERT_EQ(MappingAdd(transport_, &mapping, &record_), 0);
    EXPECT_EQ(EventWait(transport_, 0, &record_), 0);
    server_.epoch = 5;  // rebooted
    ASSERT_EQ(MappingAdd(transport_, &mapping, &record_), 0);
    EXPECT_EQ(EventWait(transport_, 5000, &record_), QUVO_PCP_EVENT_RESTART);
    EXPECT_EQ(EventWait(transport_, 0, &record_), 0);

    // News within 5 s of the last report waits for the window's end.
    server_.epoch = 6;
    server_.external = fake::pcp::Ipv4Address(9, 9, 9, 9);
    ASSERT_EQ(MappingAdd(transport_, &mapping, &record_), 0);
    EXPECT_STREQ(record_.szExternalIP, "9.9.9.9");
    const std::int64_t reported = transport_.now;
    EXPECT_EQ(EventWait(transport_, 0, &record_), 0);
    EXPECT_EQ(EventWait(transport_, 10000, &record_),
              QUVO_PCP_EVENT_ADDRESS_CHANGED);
    EXPECT_LE(transport_.now - reported, kEventWindowMs);
}

// A burst of announcements whose epochs run backwards, and the restarts
// that the answers to the remaps tell: at most one report a window, for
// a consumer that remaps on every report while it waits in short slices.
TEST_F(PcpClient, ABurstOfAnnouncementsCostsOneReportAWindow) {
    QUVO_PCP_MAPPING mapping = Mapping(8080);
    ASSERT_EQ(MappingAdd(transport_, &mapping, &record_), 0);
    transport_.now += 100000;
    const std::int64_t start = transport_.now;
    for (int i = 0; i < 520; ++i)
        transport_.Push({i * 8 / 520 * 1000 + i % 60,
                         fake::PcpAnnounceAnswer(0, 1000000u - 500u * i),
                         fake::kServer, fake::pcp::Channel::kAnnouncement});
    int reports = 0, remaps = 0, restarts = 0;
    while (transport_.now - start < 12000) {
        const int events = EventWait(transport_, 100, &record_);
        ASSERT_GE(events, 0);
        if (events == 0) continue;
        ++reports;
        if ((events & QUVO_PCP_EVENT_RESTART) != 0) ++restarts;
        server_.epoch = 50;  // the real server's, out of step with the burst
        ASSERT_EQ(MappingAdd(transport_, &mapping, &record_), 0);
        ++remaps;
    }
    // 12 s: at the start, and after 5 and 10 s at most.
    EXPECT_GE(reports, 1);
    EXPECT_LE(reports, 3);
    EXPECT_EQ(remaps, reports);
    EXPECT_GE(restarts, 1);
    // The burst was read to its end, and one line told of each window.
    std::size_t flowLines = 0;
    for (const std::string &line : fake::LogTexts(6))
        if (line.find("announcement from") != std::string::npos) ++flowLines;
    EXPECT_LE(flowLines, 3u);
}

// RFC 6887 section 15: lifetime 0 means that the server holds no mapping,
// whatever the result.
TEST_F(PcpClient, AGrantWithLifetimeZeroIsNoMapping) {
    for (const bool speaksPcp : {true, false}) {
        fake::ScriptedTransport transport;
        Server server;
        server.speaksPcp = speaksPcp;
        server.grantedLifetime = 0;
        server.assignedPort = 40000;
        transport.server = server;
        QUVO_PCP record = fake::OpenRecord();
        QUVO_PCP_MAPPING mapping = Mapping(8080);
        EXPECT_EQ(MappingAdd(transport, &mapping, &record), -1) << speaksPcp;
        EXPECT_EQ(mapping.resultCode, QUVO_PCP_RESULT_NOT_MAPPED) << speaksPcp;
        EXPECT_EQ(record.lastResult, QUVO_PCP_RESULT_NOT_MAPPED) << speaksPcp;
        EXPECT_STREQ(QUVOPcpResultName(mapping.resultCode), "NOT_MAPPED");
        // Nothing of the answer is taken as granted.
        EXPECT_EQ(mapping.externalPort, 8080) << speaksPcp;
        EXPECT_EQ(mapping.lifetime, 7200u) << speaksPcp;
        EXPECT_STREQ(mapping.szExternalIP, "") << speaksPcp;
    }
}

// RFC 6887 section 8.3: a refusal's lifetime says how long the same
// request would be refused again; it is not sent again before (30 min at
// most), and the caller can read how long that is.
TEST_F(PcpClient, ARefusalHoldsForItsLifetime) {
    const struct {
        const char *name;
        std::uint32_t errorLifetime;
        std::int64_t laterMs;
        bool sentAgain;
        int retryAfter;  // seconds, right after the refusal
    } cases[] = {
        {"within the lifetime", 20, 19000, false, 20},
        {"after the lifetime", 20, 20000, true, 20},
        {"a lifetime of 0", 0, 0, true, 0},
        {"a day is 30 min", 86400, 29 * 60000, false, 1800},
        {"after 30 min", 86400, 30 * 60000, true, 1800},
    };
    for (const auto &c : cases) {
        fake::ScriptedTransport transport;
        Server server;
        server.mapResult = QUVO_PCP_RESULT_NO_RESOURCES;
        server.errorLifetime = c.errorLifetime;
        transport.server = server;
        QUVO_PCP record = fake::OpenRecord();
        QUVO_PCP_MAPPING mapping = Mapping(8080);
        EXPECT_EQ(MappingAdd(transport, &mapping, &record), -1) << c.name;
        EXPECT_EQ(RetryAfter(transport, &mapping, &record), c.retryAfter)
            << c.name;
        transport.now += c.laterMs;
        EXPECT_EQ(MappingAdd(transport, &mapping, &record), -1) << c.name;
        EXPECT_EQ(mapping.resultCode, QUVO_PCP_RESULT_NO_RESOURCES) << c.name;
        EXPECT_EQ(record.lastResult, QUVO_PCP_RESULT_NO_RESOURCES) << c.name;
        EXPECT_EQ(transport.sent.size(), c.sentAgain ? 2u : 1u) << c.name;
    }

    // Another request of the mapping (its deletion, another lifetime) is
    // not held; a grant ends what was held.
    Server server;
    server.mapResult = QUVO_PCP_RESULT_NO_RESOURCES;
    server.errorLifetime = 600;
    transport_.server = server;
    QUVO_PCP_MAPPING mapping = Mapping(8080);
    EXPECT_EQ(MappingAdd(transport_, &mapping, &record_), -1);
    EXPECT_EQ(MappingDelete(transport_, &mapping, &record_), -1);
    mapping.lifetime = 3600;
    EXPECT_EQ(MappingAdd(transport_, &mapping, &record_), -1);
    EXPECT_EQ(transport_.sent.size(), 3u);
    mapping.lifetime = 7200;
    EXPECT_EQ(MappingAdd(transport_, &mapping, &record_), -1);
    EXPECT_EQ(transport_.sent.size(), 3u);
    EXPECT_EQ(RetryAfter(transport_, &mapping, &record_), 600);
    server.mapResult = 0;
    transport_.server = server;
    mapping.lifetime = 60;
    ASSERT_EQ(MappingAdd(transport_, &mapping, &record_), 0);
    EXPECT_EQ(RetryAfter(transport_, &mapping, &record_), 0);
    mapping.lifetime = 7200;
    ASSERT_EQ(MappingAdd(transport_, &mapping, &record_), 0);
    EXPECT_EQ(transport_.sent.size(), 5u);
    // NAT-PMP's refusals carry no lifetime: nothing is held.
    fake::ScriptedTransport natPmp;
    Server natPmpServer;
    natPmpServer.speaksPcp = false;
    natPmpServer.mapResult = 4;
    natPmp.server = natPmpServer;
    QUVO_PCP record = fake::OpenRecord();
    record.version = QUVO_PCP_VERSION_NATPMP;
    QUVO_PCP_MAPPING other = Mapping(9090);
    EXPECT_EQ(MappingAdd(natPmp, &other, &record), -1);
    EXPECT_EQ(MappingAdd(natPmp, &other, &record), -1);
    EXPECT_EQ(natPmp.sent.size(), 2u);
    EXPECT_EQ(RetryAfter(natPmp, &other, &record), 0);
}

// A deletion's answer may carry no address (sixteen zero bytes): the
// deletion succeeds, and no 0.0.0.0 reaches a record.
TEST_F(PcpClient, ADeletionAnsweredWithoutAnAddressSucceeds) {
    server_.zeroAddressOnDelete = true;
    QUVO_PCP_MAPPING mapping = Mapping(8080);
    ASSERT_EQ(MappingAdd(transport_, &mapping, &record_), 0);
    const std::int64_t before = transport_.now;
    ASSERT_EQ(MappingDelete(transport_, &mapping, &record_), 0);
    EXPECT_LT(transport_.now - before, 1000);
    EXPECT_EQ(mapping.resultCode, QUVO_PCP_RESULT_SUCCESS);
    EXPECT_STREQ(mapping.szExternalIP, "1.2.3.4");
    EXPECT_STREQ(record_.szExternalIP, "1.2.3.4");
    EXPECT_EQ(EventWait(transport_, 0, &record_), 0);

    // A grant of 0.0.0.0 is no grant: dropped, and the exchange waits on.
    server_.external = fake::pcp::Ipv4Address(0, 0, 0, 0);
    QUVO_PCP_MAPPING zero = Mapping(8081);
    EXPECT_EQ(MappingAdd(transport_, &zero, &record_), -1);
    EXPECT_EQ(zero.resultCode, QUVO_PCP_RESULT_NO_ANSWER);
    EXPECT_STREQ(record_.szExternalIP, "1.2.3.4");
}

// A caller that only looks (the mapping service, whenever the socket is
// readable) hears at once what that look read: no further datagram may come
// to bring it out.
TEST_F(PcpClient, ALookThatReadsAnAnnouncementReportsIt) {
    QUVO_PCP_MAPPING mapping = Mapping(8080);
    ASSERT_EQ(MappingAdd(transport_, &mapping, &record_), 0);
    transport_.now += 60000;
    transport_.Push({0, fake::PcpAnnounceAnswer(0, 0), fake::kServer,
                     fake::pcp::Channel::kAnnouncement});
    EXPECT_EQ(EventWait(transport_, 0, &record_),
              QUVO_PCP_EVENT_ANNOUNCEMENT | QUVO_PCP_EVENT_RESTART);
    EXPECT_EQ(record_.pendingEvents, 0);
}

TEST_F(PcpClient, AnnouncementsFromTheGatewayAreReportedOnceABurst) {
    const std::int64_t start = transport_.now;
    transport_.Push({100,
                     fake::PcpAnnounceAnswer(0, 1),
                     {fake::kOther, 5351},
                     fake::pcp::Channel::kAnnouncement});
    EXPECT_EQ(EventWait(transport_, 1000, &record_), 0);
    EXPECT_EQ(transport_.now - start, 1000);

    transport_.Push({200, fake::PcpAnnounceAnswer(0, 1), fake::kServer,
                     fake::pcp::Channel::kAnnouncement});
    EXPECT_EQ(EventWait(transport_, 1000, &record_),
              QUVO_PCP_EVENT_ANNOUNCEMENT);
    EXPECT_EQ(transport_.now - start, 1200);
    // Its repeat a moment later is the same news.
    transport_.Push({500, fake::PcpAnnounceAnswer(0, 1), fake::kServer,
                     fake::pcp::Channel::kAnnouncement});
    EXPECT_EQ(EventWait(transport_, 1000, &record_), 0);

    // A NAT-PMP announcement of another address, with an epoch that ran
    // back, tells all three.
    std::snprintf(record_.szExternalIP, sizeof record_.szExternalIP, "1.2.3.4");
    transport_.now += 100000;
    transport_.Push(
        {10,
         fake::NatPmpAddressAnswer(0, 0, fake::pcp::Ipv4Address(4, 4, 4, 4)),
         fake::kServer, fake::pcp::Channel::kAnnouncement});
    EXPECT_EQ(EventWait(transport_, 1000, &record_),
              QUVO_PCP_EVENT_ANNOUNCEMENT | QUVO_PCP_EVENT_RESTART |
                  QUVO_PCP_EVENT_ADDRESS_CHANGED);

    record_.announceSocket = -1;
    EXPECT_EQ(EventWait(transport_, 0, &record_), -1);
}

// The IPv6 record: a link-local router, the host's global address in
// every request, PCP alone, and the same checks as over IPv4.
constexpr fake::pcp::Address kRouter6{
    {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}};
constexpr fake::pcp::Address kOtherRouter6{
    {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}};
constexpr fake::pcp::Address kHost6{
    {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10}};

class PcpClient6 : public ::testing::Test {
protected:
    void SetUp() override {
        fake::ResetPlatform();
        record_.isOpen = 1;
        record_.version = QUVO_PCP_VERSION_PCP;
        std::snprintf(record_.szGateway, sizeof record_.szGateway, "fe80::1");
        std::snprintf(record_.szLocalIP, sizeof record_.szLocalIP,
                      "2001:db8::10");
        record_.scopeId = 2;
        record_.requestSocket = 3;
        record_.announceSocket = -1;
        server_.external = kHost6;
        Serve(kRouter6);
    }
    // The scripted server's answers, from the address given.
    void Serve(const fake::pcp::Address &from) {
        transport_.server = [this, from](const Bytes &request, int index) {
            std::vector<Reply> replies = server_(request, index);
            for (Reply &reply : replies) reply.sender = {from, 5351};
            return replies;
        };
    }
    static QUVO_PCP6_MAPPING Mapping(int port) {
        QUVO_PCP6_MAPPING mapping{};
        mapping.protocol = QUVO_PCP_PROTOCOL_UDP;
        mapping.internalPort = port;
        mapping.externalPort = port;
        mapping.lifetime = 7200;
        return mapping;
    }

    Server server_;
    fake::ScriptedTransport transport_;
    QUVO_PCP6 record_{};
};

TEST_F(PcpClient6, AMappingOfTheHostsAddressIsMadeRenewedAndDeleted) {
    ASSERT_EQ(Probe(transport_, QUVO_PCP_VERSION_ANY, &record_), 0);
    QUVO_PCP6_MAPPING mapping = Mapping(5000);
    ASSERT_EQ(MappingAdd(transport_, &mapping, &record_), 0);
    EXPECT_EQ(mapping.version, QUVO_PCP_VERSION_PCP);
    EXPECT_STREQ(mapping.szExternalIP, "2001:db8::10");
    EXPECT_STREQ(record_.szExternalIP, "2001:db8::10");
    // A translator's grant of an IPv4 address is one too.
    server_.external = fake::pcp::Ipv4Address(198, 51, 100, 7);
    ASSERT_EQ(MappingAdd(transport_, &mapping, &record_), 0);
    EXPECT_STREQ(mapping.szExternalIP, "198.51.100.7");
    ASSERT_EQ(MappingDelete(transport_, &mapping, &record_), 0);
    EXPECT_EQ(mapping.lifetime, 0u);

    ASSERT_EQ(transport_.sent.size(), 4u);
    for (const fake::SentRequest &sent : transport_.sent)
        EXPECT_EQ(Bytes(sent.bytes.begin() + 8, sent.bytes.begin() + 24),
                  Bytes(kHost6.bytes, kHost6.bytes + 16));
    EXPECT_EQ(transport_.sent[0].bytes.size(), 24u);  // ANNOUNCE
    EXPECT_EQ(transport_.sent[1].bytes[36], 17);
    EXPECT_EQ(Bytes(transport_.sent[2].bytes.begin() + 24,
                    transport_.sent[2].bytes.begin() + 36),
              Bytes(mapping.nonce, mapping.nonce + 12));
    EXPECT_EQ(fake::Get32(transport_.sent[3].bytes, 4), 0u);
}

TEST_F(PcpClient6, AnswersAreCheckedAsOverIpv4) {
    // A NAT-PMP server is no server here: nothing is asked in NAT-PMP.
    server_.speaksPcp = false;
    QUVO_PCP6_MAPPING mapping = Mapping(5000);
    EXPECT_EQ(MappingAdd(transport_, &mapping, &record_), -1);
    EXPECT_EQ(mapping.resultCode, QUVO_PCP_RESULT_UNSUPP_VERSION);
    EXPECT_EQ(Probe(transport_, QUVO_PCP_VERSION_NATPMP, &record_), -1);
    EXPECT_EQ(record_.lastResult, QUVO_PCP_RESULT_LOCAL_FAILURE);
    ASSERT_EQ(transport_.sent.size(), 1u);
    EXPECT_EQ(transport_.sent[0].bytes[0], 2);

    // Another host's answer ends nothing: only the bound does.
    server_.speaksPcp = true;
    Serve(kOtherRouter6);
    transport_.sent.clear();
    EXPECT_EQ(MappingAdd(transport_, &mapping, &record_), -1);
    EXPECT_EQ(mapping.resultCode, QUVO_PCP_RESULT_NO_ANSWER);
    EXPECT_EQ(transport_.sent.size(), 3u);

    // A grant of :: is no grant.
    Serve(kRouter6);
    server_.external = fake::pcp::Address{};
    EXPECT_EQ(MappingAdd(transport_, &mapping, &record_), -1);
    EXPECT_EQ(mapping.resultCode, QUVO_PCP_RESULT_NO_ANSWER);
    EXPECT_STREQ(mapping.szExternalIP, "");

    // A refusal holds for its lifetime.
    server_.external = kHost6;
    server_.mapResult = QUVO_PCP_RESULT_NOT_AUTHORIZED;
    server_.errorLifetime = 30;
    transport_.sent.clear();
    EXPECT_EQ(MappingAdd(transport_, &mapping, &record_), -1);
    EXPECT_EQ(MappingAdd(transport_, &mapping, &record_), -1);
    EXPECT_EQ(mapping.resultCode, QUVO_PCP_RESULT_NOT_AUTHORIZED);
    EXPECT_EQ(transport_.sent.size(), 1u);
    EXPECT_EQ(RetryAfter(transport_, &mapping, &record_), 30);
}

TEST_F(PcpClient6, AnEpochThatRunsBackIsARestart) {
    QUVO_PCP6_MAPPING mapping = Mapping(5000);
    EXPECT_EQ(EventWait(transport_, 0, &record_), -1);  // nothing held
    ASSERT_EQ(MappingAdd(transport_, &mapping, &record_), 0);
    transport_.now += 60000;
    server_.epoch = 3;
    ASSERT_EQ(MappingAdd(transport_, &mapping, &record_), 0);
    EXPECT_EQ(EventWait(transport_, 0, &record_), QUVO_PCP_EVENT_RESTART);
    EXPECT_EQ(EventWait(transport_, 0, &record_), -1);
}

}  // namespace
