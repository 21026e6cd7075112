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

#include "machine_terms.h"
#include "upnpclient-mapping.h"

namespace {

using namespace machine_terms;
using upnpclient::service::PinholeAddressChanged;
using upnpclient::service::PinholeCalls;
using upnpclient::service::PinholeExchange;

constexpr const char kFirst[] = "2001:db8::2";
constexpr const char kSecond[] = "2001:db8::3";

struct Hole {
    std::string address;
    int port;
    int id;
};

// The stand-in router and host.
struct World {
    std::vector<Hole> holes;
    int nextId = 1;
    // The host's stable global address ("" none), and the addresses it can
    // still send from.
    std::string stable = kFirst;
    std::vector<std::string> sendsFrom = {kFirst};
    // The fault with which the router answers the check of a pinhole that
    // it does not hold.
    int unknownCheckFault = 704;
    std::vector<std::string> requests;
};
World *gWorld = nullptr;

bool CanSend(const QUVO_UPNP_PINHOLE &pinhole) {
    for (const std::string &address : gWorld->sendsFrom)
        if (address == pinhole.szInternalClient) return true;
    return false;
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
int Address(char *text, int size) {
    if (gWorld->stable.empty() ||
        gWorld->stable.size() >= static_cast<std::size_t>(size))
        return -1;
    std::strcpy(text, gWorld->stable.c_str());
    return 0;
}

const PinholeCalls kStandIn{Add, Update, Remove, Check, Address};

// What happens at a time: the router restarts (and forgets its pinholes),
// the host's stable address becomes another (the old one still usable, or
// gone), or the caller stops.
struct Change {
    enum class What { kRestart, kRotate, kRenumber, kLoseAddress, kStop };
    std::int64_t atMs;
    What what;
};

struct Case {
    const char *name;
    std::vector<Change> changes;
    std::vector<std::string> requests;
    std::vector<std::string> events;
    std::vector<int> left;  // the UniqueIDs that the router still holds
    int unknownCheckFault = 704;
};

std::string Text(const QUVO_MAPPING_EVENT &event) {
    std::string text = QUVOMappingEventName(event.type);
    if (event.type == QUVO_MAPPING_EVENT_MAPPED ||
        event.type == QUVO_MAPPING_EVENT_RESTORED ||
        event.type == QUVO_MAPPING_EVENT_RENEWED ||
        event.type == QUVO_MAPPING_EVENT_HOST_ADDRESS_CHANGED)
        text += std::string(" [") + event.szExternalIP +
                "]:" + std::to_string(event.externalPort) + " " +
                std::to_string(event.leaseSeconds) + "s";
    if (event.szPrevious[0] != '\0')
        text += std::string(" from ") + event.szPrevious;
    if (event.type == QUVO_MAPPING_EVENT_FAILED)
        text += " " + std::string(QUVOMappingErrorName(event.code)) + " " +
                std::to_string(event.detail);
    if (event.type == QUVO_MAPPING_EVENT_STOPPED)
        text += " left=" + std::to_string(event.isLeftOnRouter);
    return text;
}

void Apply(const Change &change) {
    switch (change.what) {
        case Change::What::kRestart:
            gWorld->holes.clear();
            break;
        case Change::What::kRotate:
            gWorld->stable = kSecond;
            gWorld->sendsFrom = {kFirst, kSecond};
            break;
        case Change::What::kRenumber:
            gWorld->stable = kSecond;
            gWorld->sendsFrom = {kSecond};
            break;
        case Change::What::kLoseAddress:
            gWorld->stable.clear();
            gWorld->sendsFrom.clear();
            break;
        case Change::What::kStop:
            break;
    }
}

class PinholeHeld : public testing::TestWithParam<Case> {};

TEST_P(PinholeHeld, AsksTheRouterAndTellsTheEvents) {
    const Case &c = GetParam();
    World world;
    world.unknownCheckFault = c.unknownCheckFault;
    gWorld = &world;
    const MachineSettings settings{
        QUVO_MAPPING_PROTOCOL_TCP, 8080, 8080, 3600, 60, DrawLow, nullptr};
    MappingMachine machine(settings);
    QUVO_UPNP_PINHOLE pinhole{};
    pinhole.internalPort = 8080;
    pinhole.protocol = QUVO_UPNP_PINHOLE_TCP;
    QUVO_UPNP record{};
    std::vector<std::string> events;
    std::size_t nextChange = 0;
    Moment now{0, 0};
    Decision decision = machine.Start(true, now);
    // Bounded: every case ends in its stop within a few hundred steps.
    for (int steps = 0; steps < 1000; ++steps) {
        for (std::size_t i = 0; i < decision.eventCount; ++i)
            events.push_back(Text(decision.events[i]));
        const Step step = decision.next;
        if (step.kind == Step::Kind::kEnd) break;
        if (step.kind == Step::Kind::kExchange) {
            Answer answer;
            if (step.exchange == Exchange::kConnect)
                answer.kind = Answer::Kind::kDone;
            else
                answer = PinholeExchange(kStandIn, step.exchange,
                                         step.leaseSeconds, &pinhole, &record);
            decision = machine.Answered(answer, now);
            continue;
        }
        const std::int64_t wakeMs = now.atMs + step.waitMs;
        if (nextChange < c.changes.size() &&
            c.changes[nextChange].atMs <= wakeMs) {
            // The change comes during the wait, which goes on after it
            // unless it is the stop.
            const Change &change = c.changes[nextChange++];
            now = {change.atMs, change.atMs};
            Apply(change);
            if (change.what == Change::What::kStop) {
                decision = machine.StopRequested(now);
            } else {
                decision = Decision{};
                decision.next = step;
                decision.next.waitMs = wakeMs - now.atMs;
            }
            continue;
        }
        now = {wakeMs, wakeMs};
        // What the service does at the end of each wait.
        decision = PinholeAddressChanged(kStandIn, pinhole)
                       ? machine.Moved(Move::kHostAddress,
                                       pinhole.szInternalClient, now)
                       : machine.Waited(now);
    }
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
