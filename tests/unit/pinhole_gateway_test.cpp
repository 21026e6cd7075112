// SPDX-License-Identifier: BSD-3-Clause
// An IPv6 pinhole held by the mapping machine through the pinhole adapter,
// over a stand-in router and clock: the router keeps its pinholes by
// UniqueID and, as a real one, takes a request only from the address that
// the pinhole opens; each case scripts what happens to the router and the
// host, and must see the router's requests, the events and what is left.
#include "service/pinhole_gateway.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "held_mapping.h"
#include "machine_terms.h"
#include "upnpclient-mapping.h"

namespace {

using namespace machine_terms;
using upnpclient::service::PinholeAddressChanged;
using upnpclient::service::PinholeCalls;
using upnpclient::service::PinholeExchange;

constexpr const char *kFirst = fake::kFirstAddress;
constexpr const char *kSecond = fake::kSecondAddress;

struct Hole {
    std::string address;
    int port;
    int id;
};

// The stand-in router and host.
struct World {
    std::vector<Hole> holes;
    int nextId = 1;
    fake::HostAddresses host;
    // The fault with which the router answers the check of a pinhole that
    // it does not hold.
    int unknownCheckFault = 704;
    std::vector<std::string> requests;
};
World *gWorld = nullptr;

bool CanSend(const QUVO_UPNP_PINHOLE &pinhole) {
    return gWorld->host.SendsFrom(pinhole.szInternalClient);
}

Hole *Find(const QUVO_UPNP_PINHOLE &pinhole) {
    for (Hole &hole : gWorld->holes)
        if (hole.id == pinhole.uniqueID &&
            hole.address == pinhole.szInternalClient)
            return &hole;
    return nullptr;
}

// A request as the library sends it: refused unsent from the wrong
// address; act gives the result, or the negated fault of a refusal.
template <typename Do>
int Request(const char *name, QUVO_UPNP_PINHOLE *pinhole, Do &&act) {
    if (!CanSend(*pinhole)) return QUVO_UPNP_PINHOLE_WRONG_SOURCE;
    std::string line = std::string(name) + " " + pinhole->szInternalClient;
    const int result = act();
    if (result < 0) pinhole->upnpErrno = -result;
    gWorld->requests.push_back(
        line + " #" + std::to_string(pinhole->uniqueID) +
        (result < 0 ? " " + std::to_string(-result) : ""));
    return result < 0 ? -1 : result;
}

int Add(QUVO_UPNP_PINHOLE *pinhole, const QUVO_UPNP *) {
    return Request("add", pinhole, [&] {
        pinhole->uniqueID = gWorld->nextId++;
        gWorld->holes.push_back({pinhole->szInternalClient,
                                 pinhole->internalPort, pinhole->uniqueID});
        return 0;
    });
}
int Update(QUVO_UPNP_PINHOLE *pinhole, const QUVO_UPNP *) {
    return Request("update", pinhole,
                   [&] { return Find(*pinhole) != nullptr ? 0 : -704; });
}
int Check(QUVO_UPNP_PINHOLE *pinhole, const QUVO_UPNP *) {
    return Request("check", pinhole, [&] {
        return Find(*pinhole) != nullptr ? 1 : -gWorld->unknownCheckFault;
    });
}
int Remove(QUVO_UPNP_PINHOLE *pinhole, const QUVO_UPNP *) {
    return Request("delete", pinhole, [&] {
        Hole *hole = Find(*pinhole);
        if (hole == nullptr) return -704;
        gWorld->holes.erase(gWorld->holes.begin() + (hole - &gWorld->holes[0]));
        return 0;
    });
}
int Address(char *text, int size) { return gWorld->host.Read(text, size); }

const PinholeCalls kStandIn{Add, Update, Remove, Check, Address};

using fake::Change;

struct Case {
    const char *name;
    std::vector<Change> changes;
    std::vector<std::string> requests;
    std::vector<std::string> events;
    std::vector<int> left;  // the UniqueIDs that the router still holds
    int unknownCheckFault = 704;
};

void Apply(const Change &change) {
    if (change.what == Change::What::kRestart) gWorld->holes.clear();
    gWorld->host.Apply(change);
}

class PinholeHeld : public testing::TestWithParam<Case> {};

TEST_P(PinholeHeld, AsksTheRouterAndTellsTheEvents) {
    const Case &c = GetParam();
    World world;
    world.unknownCheckFault = c.unknownCheckFault;
    gWorld = &world;
    QUVO_UPNP_PINHOLE pinhole{};
    pinhole.internalPort = 8080;
    pinhole.protocol = QUVO_UPNP_PINHOLE_TCP;
    QUVO_UPNP record{};
    const std::vector<std::string> events = fake::HoldMapping(
        true, c.changes,
        [&](const Step &step, std::int64_t) {
            return PinholeExchange(kStandIn, step.exchange, step.leaseSeconds,
                                   &pinhole, &record);
        },
        [](const Change &change, std::int64_t) { Apply(change); },
        [&]() -> const char * {
            return PinholeAddressChanged(kStandIn, pinhole)
                       ? pinhole.szInternalClient
                       : nullptr;
        });
    gWorld = nullptr;
    EXPECT_EQ(world.requests, c.requests);
    EXPECT_EQ(events, c.events);
    std::vector<int> left;
    for (const Hole &hole : world.holes) left.push_back(hole.id);
    EXPECT_EQ(left, c.left);
}

using W = Change::What;
const std::string kA = std::string(" ") + kFirst;
const std::string kB = std::string(" ") + kSecond;

INSTANTIATE_TEST_SUITE_P(
    Cases, PinholeHeld,
    testing::Values(
        // Checked each minute, renewed at half the lease, deleted at the
        // stop.
        Case{"Renews",
             {{1850 * S, W::kStop}},
             [] {
                 std::vector<std::string> r = {"add" + kA + " #1"};
                 for (int i = 0; i < 30; ++i) r.push_back("check" + kA + " #1");
                 r.push_back("update" + kA + " #1");
                 r.push_back("delete" + kA + " #1");
                 return r;
             }(),
             {"mapped [" + std::string(kFirst) + "]:8080 3600s",
              "renewed [" + std::string(kFirst) + "]:8080 3600s",
              "stopped left=0"},
             {}},
        // A router that restarted holds nothing: the check sees it gone,
        // and the pinhole is opened anew under the router's new UniqueID.
        Case{
            "OpensAnewAfterRestart",
            {{90 * S, W::kRestart}, {150 * S, W::kStop}},
            {"add" + kA + " #1", "check" + kA + " #1", "check" + kA + " #1 704",
             "add" + kA + " #2", "delete" + kA + " #2"},
            {"mapped [" + std::string(kFirst) + "]:8080 3600s", "lost",
             "restored [" + std::string(kFirst) + "]:8080 3600s",
             "stopped left=0"},
            {}},
        // A router that refuses the check of a pinhole that it lost with
        // another fault: the renewal that settles it is refused as well.
        Case{"OpensAnewWhenTheCheckIsRefused",
             {{90 * S, W::kRestart}, {150 * S, W::kStop}},
             {"add" + kA + " #1", "check" + kA + " #1",
              "check" + kA + " #1 402", "update" + kA + " #1 704",
              "add" + kA + " #2", "delete" + kA + " #2"},
             {"mapped [" + std::string(kFirst) + "]:8080 3600s", "lost",
              "restored [" + std::string(kFirst) + "]:8080 3600s",
              "stopped left=0"},
             {},
             402},
        // A rotated address: the old pinhole is closed from the old one,
        // still usable, and one opened for the new one.
        Case{"FollowsARotatedAddress",
             {{90 * S, W::kRotate}, {150 * S, W::kStop}},
             {"add" + kA + " #1", "check" + kA + " #1", "delete" + kA + " #1",
              "add" + kB + " #2", "delete" + kB + " #2"},
             {"mapped [" + std::string(kFirst) + "]:8080 3600s",
              "host address changed [" + std::string(kSecond) +
                  "]:8080 3600s from " + kFirst,
              "stopped left=0"},
             {}},
        // A renumbered host can no longer speak for the old address: its
        // pinhole is left to expire, and the event says so.
        Case{"LeavesThePinholeOfAVanishedAddress",
             {{90 * S, W::kRenumber}, {150 * S, W::kStop}},
             {"add" + kA + " #1", "check" + kA + " #1", "add" + kB + " #2",
              "delete" + kB + " #2"},
             {"mapped [" + std::string(kFirst) + "]:8080 3600s",
              "host address changed [" + std::string(kSecond) +
                  "]:8080 3600s from " + kFirst,
              "stopped left=0"},
             {1}},
        // Without the address to send from, the stop cannot delete: the
        // pinhole may still stand.
        Case{"StopLeavesWhatItCannotDelete",
             {{30 * S, W::kLoseAddress}, {40 * S, W::kStop}},
             {"add" + kA + " #1"},
             {"mapped [" + std::string(kFirst) + "]:8080 3600s",
              "stopped left=1"},
             {1}}),
    [](const testing::TestParamInfo<Case> &info) { return info.param.name; });

// The answers of the router's requests in the machine's words.
TEST(PinholeAnswer, TellsWhatEachResultMeans) {
    struct Row {
        Exchange exchange;
        int result;
        int upnpErrno;
        Answer::Kind kind;
        bool refused;
        int code;
        int detail;
    };
    using K = Answer::Kind;
    const Row rows[] = {
        {Exchange::kAdd, 0, 0, K::kDone, false, QUVO_MAPPING_ERROR_NO_ANSWER,
         0},
        {Exchange::kAdd, -1, 703, K::kFailed, true, QUVO_MAPPING_ERROR_REFUSED,
         703},
        {Exchange::kAdd, -1, -204, K::kFailed, false,
         QUVO_MAPPING_ERROR_NO_ANSWER, -204},
        {Exchange::kAdd, QUVO_UPNP_PINHOLE_WRONG_SOURCE, 0, K::kFailed, true,
         QUVO_MAPPING_ERROR_LOCAL, QUVO_UPNP_PINHOLE_WRONG_SOURCE},
        {Exchange::kRenew, -1, 704, K::kFailed, true,
         QUVO_MAPPING_ERROR_REFUSED, 704},
        {Exchange::kFind, 0, 0, K::kMine, false, QUVO_MAPPING_ERROR_NO_ANSWER,
         0},
        {Exchange::kFind, 1, 0, K::kMine, false, QUVO_MAPPING_ERROR_NO_ANSWER,
         0},
        {Exchange::kFind, -1, 704, K::kGone, false,
         QUVO_MAPPING_ERROR_NO_ANSWER, 0},
        {Exchange::kFind, -1, 702, K::kFailed, true, QUVO_MAPPING_ERROR_REFUSED,
         702},
        {Exchange::kDelete, -1, 704, K::kGone, false,
         QUVO_MAPPING_ERROR_NO_ANSWER, 0},
        {Exchange::kDeleteOld, QUVO_UPNP_PINHOLE_WRONG_SOURCE, 0, K::kFailed,
         true, QUVO_MAPPING_ERROR_LOCAL, QUVO_UPNP_PINHOLE_WRONG_SOURCE},
    };
    for (const Row &row : rows) {
        QUVO_UPNP_PINHOLE pinhole{};
        std::strcpy(pinhole.szInternalClient, kFirst);
        pinhole.internalPort = 8080;
        pinhole.leaseSeconds = 600;
        pinhole.upnpErrno = row.upnpErrno;
        const Answer answer = upnpclient::service::PinholeAnswer(
            row.exchange, row.result, pinhole);
        SCOPED_TRACE(testing::Message() << static_cast<int>(row.exchange) << " "
                                        << row.result << " " << row.upnpErrno);
        EXPECT_EQ(answer.kind, row.kind);
        EXPECT_EQ(answer.refused, row.refused);
        EXPECT_EQ(answer.code, row.code);
        EXPECT_EQ(answer.detail, row.detail);
        if (row.kind == K::kDone) {
            EXPECT_EQ(answer.leaseSeconds, 600u);
            EXPECT_EQ(answer.externalPort, 8080);
            EXPECT_STREQ(answer.externalIP, kFirst);
        }
    }
}

}  // namespace
