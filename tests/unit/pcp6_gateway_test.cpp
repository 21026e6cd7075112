// SPDX-License-Identifier: BSD-3-Clause
// An IPv6 request held by the mapping machine over PCP through the IPv6
// adapter, over a stand-in host and a scripted PCP server on the IPv6
// default router: the server keeps its mappings by the client address
// and port that each MAP carries, counts its epoch from its last start,
// and hears a request only from an address that the host still holds.
// Each case scripts what happens to the router and the host, and must see
// the server's requests, the events and what the server still holds.
#include "service/pcp6_gateway.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "held_mapping.h"
#include "machine_terms.h"
#include "scripted_transport.h"
#include "upnpclient-mapping.h"

namespace {

using namespace machine_terms;
using upnpclient::service::Pcp6AddressChanged;
using upnpclient::service::Pcp6Direct;
using upnpclient::service::Pcp6Exchange;
using upnpclient::service::Pcp6Find;
using upnpclient::service::Pcp6Host;
namespace pcp = upnpclient::pcp;

constexpr const char kRouter[] = "2001:db8::1";
constexpr const char *kFirst = fake::kFirstAddress;
constexpr const char *kSecond = fake::kSecondAddress;

struct Held {
    std::string client;
    unsigned port;
};

// The scripted server behind a transport that sends only from an address
// that the host still holds, as a socket bound to a vanished one fails.
class Host final : public Pcp6Host, public pcp::Transport {
public:
    fake::ScriptedTransport server;
    fake::HostAddresses addresses;
    std::vector<Held> held;
    std::int64_t bootMs = 0;
    // The result of every MAP with a lifetime (0: granted).
    int mapResult = 0;
    std::vector<std::string> log;

    Host() {
        server.server = [this](const fake::Bytes &request, int) {
            return Answer(request);
        };
    }

    bool Open(QUVO_PCP6 *record) override {
        if (addresses.stable.empty()) return false;
        *record = QUVO_PCP6{};
        record->isOpen = 1;
        record->version = QUVO_PCP_VERSION_PCP;
        std::snprintf(record->szGateway, sizeof record->szGateway, "%s",
                      kRouter);
        std::snprintf(record->szLocalIP, sizeof record->szLocalIP, "%s",
                      addresses.stable.c_str());
        record->requestSocket = 3;
        record->announceSocket = -1;
        log.push_back("open " + addresses.stable);
        return true;
    }
    void Close(QUVO_PCP6 *record) override { record->isOpen = 0; }
    bool Address(char *text, int size) override {
        return addresses.Read(text, size) == 0;
    }
    pcp::Transport &TransportOf(const QUVO_PCP6 &record) override {
        boundTo_ = record.szLocalIP;
        return *this;
    }

    bool Send(const std::uint8_t *data, std::size_t length,
              bool *refused) override {
        *refused = false;
        if (!addresses.SendsFrom(boundTo_)) return false;
        return server.Send(data, length, refused);
    }
    pcp::Received Receive(pcp::Channel channel, int timeoutMs,
                          std::uint8_t *buffer, std::size_t capacity,
                          std::size_t *length, pcp::Sender *sender) override {
        return server.Receive(channel, timeoutMs, buffer, capacity, length,
                              sender);
    }
    std::int64_t NowMs() override { return server.NowMs(); }
    bool RandomBytes(std::uint8_t *out, std::size_t length) override {
        return server.RandomBytes(out, length);
    }
    std::int64_t ExchangeLimitMs() override { return server.ExchangeLimitMs(); }
    pcp::Refusals &HeldRefusals() override { return server.HeldRefusals(); }

private:
    std::vector<fake::Reply> Answer(const fake::Bytes &request) {
        const std::uint32_t epoch =
            static_cast<std::uint32_t>((server.now - bootMs) / 1000);
        char client[INET6_ADDRSTRLEN];
        inet_ntop(AF_INET6, &request[8], client, sizeof client);
        fake::Reply reply{0, {}, {router_, 5351}};
        if (request[1] == 0) {
            log.push_back(std::string("announce ") + client);
            reply.bytes = fake::PcpAnnounceAnswer(0, epoch);
            return {reply};
        }
        const std::uint32_t lifetime = fake::Get32(request, 4);
        const unsigned port = fake::Get16(request, 40);
        log.push_back(std::string("map ") + client + " " +
                      std::to_string(lifetime));
        const auto it =
            std::find_if(held.begin(), held.end(), [&](const Held &h) {
                return h.client == client && h.port == port;
            });
        const int result = lifetime == 0 ? 0 : mapResult;
        if (lifetime == 0 && it != held.end()) held.erase(it);
        if (lifetime != 0 && result == 0 && it == held.end())
            held.push_back({client, port});
        pcp::Address external{};
        pcp::ParseAddress(client, &external);
        reply.bytes = fake::PcpMapAnswer(request, result, lifetime, epoch, port,
                                         external);
        return {reply};
    }

    std::string boundTo_;
    pcp::Address router_ = [] {
        pcp::Address address{};
        pcp::ParseAddress(kRouter, &address);
        return address;
    }();
};

using fake::Change;

struct Case {
    const char *name;
    std::vector<Change> changes;
    std::vector<std::string> log;
    std::vector<std::string> events;
    std::vector<std::string> left;  // the clients that the server still maps
    int mapResult = 0;
};

void Apply(const Change &change, Host *host) {
    if (change.what == Change::What::kRestart) {
        host->held.clear();
        host->bootMs = host->server.now;
    }
    host->addresses.Apply(change);
}

class Pcp6Held : public testing::TestWithParam<Case> {};

TEST_P(Pcp6Held, AsksTheRouterAndTellsTheEvents) {
    const Case &c = GetParam();
    Host host;
    host.mapResult = c.mapResult;
    // The server started a day before the host's first request, and its
    // clock runs with the machine's.
    const std::int64_t start = host.server.now;
    host.bootMs = start - 86400 * S;
    const auto follow = [&](std::int64_t nowMs) {
        host.server.now = std::max(host.server.now, start + nowMs);
    };
    QUVO_PCP6_MAPPING mapping{};
    mapping.protocol = QUVO_PCP_PROTOCOL_TCP;
    mapping.internalPort = 8080;
    mapping.externalPort = 8080;
    QUVO_PCP6 record{};
    const std::vector<std::string> events = fake::HoldMapping(
        false, c.changes,
        [&](const Step &step, std::int64_t nowMs) {
            follow(nowMs);
            return Pcp6Exchange(host, step.exchange, step.leaseSeconds,
                                &mapping, &record);
        },
        [&](const Change &change, std::int64_t nowMs) {
            follow(nowMs);
            Apply(change, &host);
        },
        [&]() -> const char * {
            return Pcp6AddressChanged(host, record) ? record.szLocalIP
                                                    : nullptr;
        });
    EXPECT_EQ(host.log, c.log);
    EXPECT_EQ(events, c.events);
    std::vector<std::string> left;
    for (const Held &held : host.held) left.push_back(held.client);
    EXPECT_EQ(left, c.left);
}

using W = Change::What;
const std::string kA = std::string(" ") + kFirst;
const std::string kB = std::string(" ") + kSecond;
const std::string kMappedA = "mapped [" + std::string(kFirst) + "]:8080 3600s";

INSTANTIATE_TEST_SUITE_P(
    Cases, Pcp6Held,
    testing::Values(
        // Opened from the host's stable address, checked each minute by
        // the server's epoch, deleted at the stop.
        Case{"MapsChecksAndDeletes",
             {{150 * S, W::kStop}},
             {"open" + kA, "map" + kA + " 3600", "announce" + kA,
              "announce" + kA, "map" + kA + " 0"},
             {kMappedA, "stopped left=0"},
             {}},
        // A server whose epoch started again lost its mappings: the check
        // sees it, and the mapping is made anew, once; the next check finds
        // the server in step again.
        Case{"MapsAnewAfterRestart",
             {{90 * S, W::kRestart}, {210 * S, W::kStop}},
             {"open" + kA, "map" + kA + " 3600", "announce" + kA,
              "announce" + kA, "map" + kA + " 3600", "announce" + kA,
              "map" + kA + " 0"},
             {kMappedA, "lost",
              "restored [" + std::string(kFirst) + "]:8080 3600s",
              "stopped left=0"},
             {}},
        // A rotated address: the old mapping is deleted from the old one,
        // still usable, and a record of the new address maps it anew.
        Case{"FollowsARotatedAddress",
             {{90 * S, W::kRotate}, {150 * S, W::kStop}},
             {"open" + kA, "map" + kA + " 3600", "announce" + kA,
              "map" + kA + " 0", "open" + kB, "map" + kB + " 3600",
              "map" + kB + " 0"},
             {kMappedA,
              "host address changed [" + std::string(kSecond) +
                  "]:8080 3600s from " + kFirst,
              "stopped left=0"},
             {}},
        // A renumbered host can no longer speak for the old address: its
        // mapping is left to expire.
        Case{"LeavesTheMappingOfAVanishedAddress",
             {{90 * S, W::kRenumber}, {150 * S, W::kStop}},
             {"open" + kA, "map" + kA + " 3600", "announce" + kA, "open" + kB,
              "map" + kB + " 3600", "map" + kB + " 0"},
             {kMappedA,
              "host address changed [" + std::string(kSecond) +
                  "]:8080 3600s from " + kFirst,
              "stopped left=0"},
             {kFirst}},
        // Without the address to send from, the stop cannot delete: the
        // mapping may still stand.
        Case{"StopLeavesWhatItCannotDelete",
             {{30 * S, W::kLoseAddress}, {40 * S, W::kStop}},
             {"open" + kA, "map" + kA + " 3600"},
             {kMappedA, "stopped left=1"},
             {kFirst}},
        // The server's refusal is told with its code; nothing stands.
        Case{
            "TellsTheRefusal",
            {{30 * S, W::kStop}},
            {"open" + kA, "map" + kA + " 3600"},
            {"failed refused " + std::to_string(QUVO_PCP_RESULT_NOT_AUTHORIZED),
             "stopped left=0"},
            {},
            QUVO_PCP_RESULT_NOT_AUTHORIZED}),
    [](const testing::TestParamInfo<Case> &info) { return info.param.name; });

// PCP over IPv6 serves where the gateway found speaks PCP or NAT-PMP, and
// in AUTO where a UPnP gateway offers no pinholes.
TEST(Pcp6Serves, WhereNoPinholesAreOffered) {
    struct Row {
        int asked;
        int found;
        bool offersPinholes;
        bool served;
    };
    constexpr int kAuto = QUVO_MAPPING_VIA_AUTO;
    constexpr int kUpnp = QUVO_MAPPING_VIA_UPNP;
    constexpr int kPcp = QUVO_MAPPING_VIA_PCP;
    constexpr int kNatPmp = QUVO_MAPPING_VIA_NATPMP;
    for (const Row &row :
         {Row{kAuto, kUpnp, true, false}, Row{kAuto, kUpnp, false, true},
          Row{kUpnp, kUpnp, false, false}, Row{kAuto, kPcp, false, true},
          Row{kAuto, kNatPmp, false, true}, Row{kPcp, kPcp, false, true}}) {
        SCOPED_TRACE(testing::Message() << row.asked << " " << row.found << " "
                                        << row.offersPinholes);
        EXPECT_EQ(upnpclient::service::Pcp6Serves(row.asked, row.found,
                                                  row.offersPinholes),
                  row.served);
    }
}

// An IPv6 request asks the IPv6 default router itself where PCP is asked
// for, and in AUTO where the connection over IPv4 found nothing.
TEST(Pcp6Direct, ByTheProtocolAskedAndTheConnection) {
    struct Row {
        int asked;
        bool connected;
        bool direct;
    };
    constexpr int kAuto = QUVO_MAPPING_VIA_AUTO;
    constexpr int kPcp = QUVO_MAPPING_VIA_PCP;
    for (const Row &row : {Row{kAuto, false, true}, Row{kAuto, true, false},
                           Row{kPcp, false, true}, Row{kPcp, true, true},
                           Row{QUVO_MAPPING_VIA_UPNP, false, false},
                           Row{QUVO_MAPPING_VIA_NATPMP, false, false}}) {
        SCOPED_TRACE(testing::Message() << row.asked << " " << row.connected);
        EXPECT_EQ(Pcp6Direct(row.asked, row.connected), row.direct);
    }
}

// The probe of the IPv6 default router: found where it answers; no
// answer where it is silent; this host's failure, with nothing sent,
// where no stable global address can speak to it.
TEST(Pcp6Find, ProbesTheIpv6DefaultRouter) {
    struct Row {
        bool hasAddress;
        bool answers;
        Answer::Kind kind;
        bool unsent;
        std::int32_t code;
        std::vector<std::string> log;
    };
    const std::string open = std::string("open ") + kFirst;
    const std::string announce = std::string("announce ") + kFirst;
    for (const Row &row : {Row{true,
                               true,
                               Answer::Kind::kDone,
                               false,
                               QUVO_MAPPING_ERROR_NO_ANSWER,
                               {open, announce}},
                           Row{true,
                               false,
                               Answer::Kind::kFailed,
                               false,
                               QUVO_MAPPING_ERROR_NO_ANSWER,
                               {open}},
                           Row{false,
                               true,
                               Answer::Kind::kFailed,
                               true,
                               QUVO_MAPPING_ERROR_NO_GATEWAY,
                               {}}}) {
        SCOPED_TRACE(testing::Message() << row.hasAddress << row.answers);
        Host host;
        host.addresses.stable = row.hasAddress ? kFirst : "";
        if (!row.answers)
            host.server.server = [&host](const fake::Bytes &, int) {
                host.log.push_back("silent");
                return std::vector<fake::Reply>{};
            };
        const Answer answer = Pcp6Find(host);
        EXPECT_EQ(answer.kind, row.kind);
        EXPECT_EQ(answer.unsent, row.unsent);
        EXPECT_EQ(answer.code, row.code);
        std::vector<std::string> log = host.log;
        log.erase(std::remove(log.begin(), log.end(), "silent"), log.end());
        EXPECT_EQ(log, row.log);
        // A silent router was asked all the same.
        if (!row.answers && row.hasAddress) {
            EXPECT_GE(std::count(host.log.begin(), host.log.end(), "silent"),
                      1);
        }
    }
}

// Without a stable global address there is nothing to map: a failure of
// this host, and nothing sent.
TEST(Pcp6Exchange, FailsLocallyWithoutAnAddress) {
    Host host;
    host.addresses.stable.clear();
    QUVO_PCP6_MAPPING mapping{};
    QUVO_PCP6 record{};
    const Answer answer =
        Pcp6Exchange(host, Exchange::kAdd, 600, &mapping, &record);
    EXPECT_EQ(answer.kind, Answer::Kind::kFailed);
    EXPECT_EQ(answer.code, QUVO_MAPPING_ERROR_LOCAL);
    EXPECT_TRUE(answer.refused);
    EXPECT_TRUE(host.server.sent.empty());
    // A record that never opened holds nothing to check or delete.
    for (const Exchange exchange :
         {Exchange::kFind, Exchange::kDelete, Exchange::kDeleteOld})
        EXPECT_EQ(Pcp6Exchange(host, exchange, 0, &mapping, &record).kind,
                  Answer::Kind::kGone);
    EXPECT_TRUE(host.log.empty());
}

}  // namespace
