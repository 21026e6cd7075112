// SPDX-License-Identifier: BSD-3-Clause
// keep's decisions, driven over a stand-in gateway and clock: each case is
// the script of what keep asks and waits for, what the gateway answers, and
// when the stop comes; keep must ask exactly that, print those lines and
// end with that status.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "keep_driver.h"

namespace {

using std::chrono::seconds;
using upnpclient::cli::Answer;
using upnpclient::cli::Exchange;
using upnpclient::cli::KeepClock;
using upnpclient::cli::KeepGateway;
using upnpclient::cli::KeepMachine;
using upnpclient::cli::KeepStep;
using upnpclient::cli::KeepWaiter;
using upnpclient::cli::KeptMapping;
using upnpclient::cli::Moment;
using upnpclient::cli::Printer;
using upnpclient::cli::WaitEnd;
using Kind = Answer::Kind;

// 2026-12-23T12:00:00Z: the time when each case starts.
constexpr std::time_t kStart = 1798027200;

// One thing that keep does next: an exchange, answered, or a wait of a
// given length; the stop comes while it runs when stop is set.
struct Happening {
    bool isWait;
    Exchange exchange;
    Answer answer;
    seconds time;  // how long the wait or the exchange lasts
    bool stop;
    // The gateway announces after so long that it restarted, ending the
    // wait early.
    std::optional<seconds> news;
};

Happening Ask(Exchange exchange, Answer answer, bool stop = false,
              seconds took = seconds(0)) {
    return {false, exchange, std::move(answer), took, stop, std::nullopt};
}
Happening Wait(int secondsLong, bool stop = false) {
    return {true, Exchange::kFind, {}, seconds(secondsLong),
            stop, std::nullopt};
}
Happening WaitEndedByNews(int secondsLong, int after) {
    return {true,  Exchange::kFind, {}, seconds(secondsLong),
            false, seconds(after)};
}

Answer Of(Kind kind) {
    Answer answer;
    answer.kind = kind;
    return answer;
}
Answer Holder(Kind kind, std::string client, int port) {
    Answer answer = Of(kind);
    answer.holderClient = std::move(client);
    answer.holderPort = port;
    return answer;
}
// No answer: the exchange may have done anything.
Answer Unanswered(std::string reason) {
    Answer answer;
    answer.reason = std::move(reason);
    return answer;
}
// The gateway answered with a refusal, so nothing changed.
Answer Refused(std::string reason) {
    Answer answer = Unanswered(std::move(reason));
    answer.refused = true;
    return answer;
}

// Added or renewed with a lease of so many seconds, or without a limit
// for the reason given.
Answer Leased(std::int64_t seconds, std::string unlimitedReason = {}) {
    Answer answer = Of(Kind::kDone);
    answer.leaseSeconds = seconds;
    answer.unlimitedReason = std::move(unlimitedReason);
    return answer;
}

const Answer kDone = Of(Kind::kDone);
const Answer kMine = Of(Kind::kMine);
const Answer kGone = Of(Kind::kGone);
const Answer kOccupied = Of(Kind::kOccupied);
const std::string kConnectFailed =
    "the UPnP stack failed with error -204 (socket connect failed)";
const std::string kNoGateway =
    "no UPnP gateway at the default gateway 10.0.0.1 answered the search";
const std::string kNoAnswer = "PCP exchange: NO_ANSWER";
const std::string kNoResources =
    "the gateway's PCP server answered NO_RESOURCES";
const std::string kConflict =
    "the gateway answered UPnP error 718 (ConflictInMappingEntry)";

// Plays the script: the gateway's answers, the clock and the stop.
class Script : public KeepGateway, public KeepWaiter {
public:
    explicit Script(std::vector<Happening> happenings)
        : happenings_(std::move(happenings)) {}

    Answer Run(Exchange exchange) override {
        const Happening *next = Next(false);
        if (next == nullptr) return Unanswered("off the script");
        EXPECT_EQ(static_cast<int>(next->exchange), static_cast<int>(exchange))
            << "step " << played_;
        return next->answer;
    }
    Moment Now() override {
        return {KeepClock::time_point() + elapsed_,
                kStart + static_cast<std::time_t>(elapsed_.count())};
    }
    WaitEnd WaitFor(std::chrono::milliseconds time, KeepGateway &) override {
        const Happening *next = Next(true);
        if (next != nullptr) {
            EXPECT_EQ(time, next->time) << "wait at step " << played_;
            if (next->news) return WaitEnd::kNews;
        }
        return stop_ ? WaitEnd::kStop : WaitEnd::kElapsed;
    }
    bool StopRequested() override { return stop_; }

    bool played() const { return played_ == happenings_.size(); }

private:
    const Happening *Next(bool isWait) {
        if (played_ == happenings_.size()) {
            ADD_FAILURE() << (isWait ? "a wait" : "an exchange")
                          << " after the script's end";
            stop_ = true;
            // A machine that goes on and on ends the run all the same.
            if (++beyond_ > 10) std::abort();
            return nullptr;
        }
        const Happening &next = happenings_[played_++];
        EXPECT_EQ(next.isWait, isWait) << "step " << played_ - 1;
        elapsed_ += next.news.value_or(next.time);
        stop_ = stop_ || next.stop;
        return &next;
    }

    const std::vector<Happening> happenings_;
    std::size_t played_ = 0;
    int beyond_ = 0;
    seconds elapsed_{0};
    bool stop_ = false;
};

struct Case {
    const char *name;
    int interval;
    int lease;  // asked for, with each renewal at its 9/16 (random 0.5)
    std::vector<Happening> script;
    std::vector<std::string> lines;  // without the time stamps' date part
    int status;
    std::string failure;
    bool canLookUp = true;  // false: PCP or NAT-PMP
};

// "12:00:00 added" for "2026-12-23T12:00:00+0000 added TCP port 8080...":
// the lines as the cases write them.
std::vector<std::string> Shortened(const std::string &log) {
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        const std::string prefix = "2026-12-23T";
        if (line.compare(0, prefix.size(), prefix) == 0)
            line =
                line.substr(prefix.size(), 8) + line.substr(prefix.size() + 13);
        const std::string name = " TCP port 8080";
        const std::size_t at = line.find(name);
        if (at != std::string::npos) line.erase(at, name.size());
        lines.push_back(line);
    }
    return lines;
}

class KeepTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC0", 1);
        tzset();
    }
};

TEST_F(KeepTest, DecidesFromWhatTheGatewaySaid) {
    const std::string since = "failing since 2026-12-23T12:01:00+0000";
    const Case kCases[] = {
        {"held quietly, deleted at the stop",
         60,
         0,
         {Ask(Exchange::kAdd, kDone), Wait(60), Ask(Exchange::kFind, kMine),
          Wait(60, true), Ask(Exchange::kDelete, kDone)},
         {"12:00:00 added -> 10.0.0.2:80", "12:02:00 deleted"},
         0,
         ""},
        {"this host's own mapping with keep's port is taken over",
         60,
         0,
         {Ask(Exchange::kAdd, kOccupied), Ask(Exchange::kFind, kMine),
          Wait(60, true), Ask(Exchange::kDelete, kDone)},
         {"12:00:00 present -> 10.0.0.2:80, already mapped to this host",
          "12:01:00 deleted"},
         0,
         ""},
        {"this host's own mapping to another port is not taken over",
         60,
         0,
         {Ask(Exchange::kAdd, kOccupied),
          Ask(Exchange::kFind, Holder(Kind::kOtherPort, "10.0.0.2", 81))},
         {},
         1,
         "TCP port 8080 is already mapped to 10.0.0.2:81; nothing was sent"},
        {"another device's mapping at the start",
         60,
         0,
         {Ask(Exchange::kAdd, kOccupied),
          Ask(Exchange::kFind, Holder(Kind::kOther, "10.0.0.9", 4000))},
         {},
         1,
         "TCP port 8080 is already mapped to 10.0.0.9:4000; nothing was sent"},
        {"the start's add fails",
         60,
         0,
         {Ask(Exchange::kAdd, Refused(kConflict))},
         {},
         1,
         "could not map TCP port 8080: " + kConflict},
        {"the start's look-up fails",
         60,
         0,
         {Ask(Exchange::kAdd, kOccupied),
          Ask(Exchange::kFind, Unanswered(kConnectFailed))},
         {},
         1,
         "could not tell who holds TCP port 8080: " + kConnectFailed},
        {"a port that moves from one device to another is told again",
         60,
         0,
         {Ask(Exchange::kAdd, kDone), Wait(60),
          Ask(Exchange::kFind, Holder(Kind::kOther, "10.0.0.9", 4000)),
          Wait(60),
          Ask(Exchange::kFind, Holder(Kind::kOther, "10.0.0.9", 4000)),
          Wait(60),
          Ask(Exchange::kFind, Holder(Kind::kOther, "10.0.0.7", 4000)),
          Wait(60, true)},
         {"12:00:00 added -> 10.0.0.2:80", "12:01:00 taken by 10.0.0.9:4000",
          "12:03:00 taken by 10.0.0.7:4000",
          "12:04:00 stopped, held by 10.0.0.7:4000: left alone"},
         0,
         ""},
        {"this host's mapping to another port, made meanwhile, is taken",
         60,
         0,
         {Ask(Exchange::kAdd, kDone), Wait(60),
          Ask(Exchange::kFind, Holder(Kind::kOtherPort, "10.0.0.2", 81)),
          Wait(60), Ask(Exchange::kFind, kGone), Ask(Exchange::kAdd, kDone),
          Wait(60, true), Ask(Exchange::kDelete, kDone)},
         {"12:00:00 added -> 10.0.0.2:80", "12:01:00 taken by 10.0.0.2:81",
          "12:02:00 gone: the gateway no longer maps it",
          "12:02:00 restored -> 10.0.0.2:80", "12:03:00 deleted"},
         0,
         ""},
        {"gone and failed are told once while the re-add keeps failing",
         20,
         0,
         {Ask(Exchange::kAdd, kDone), Wait(20), Ask(Exchange::kFind, kGone),
          Ask(Exchange::kAdd, Refused(kConflict)), Wait(20),
          Ask(Exchange::kFind, kGone), Ask(Exchange::kAdd, Refused(kConflict)),
          Wait(20), Ask(Exchange::kFind, kGone),
          Ask(Exchange::kAdd, Refused(kConflict)), Wait(20),
          Ask(Exchange::kFind, kGone), Ask(Exchange::kAdd, Refused(kConflict)),
          Wait(20), Ask(Exchange::kFind, kGone), Ask(Exchange::kAdd, kDone),
          Wait(20, true), Ask(Exchange::kDelete, kDone)},
         {"12:00:00 added -> 10.0.0.2:80",
          "12:00:20 gone: the gateway no longer maps it",
          "12:00:20 failed: could not map it again: " + kConflict,
          "12:01:20 failed: still failing since 2026-12-23T12:00:20+0000: "
          "could not map it again: " +
              kConflict,
          "12:01:40 restored -> 10.0.0.2:80", "12:02:00 deleted"},
         0,
         ""},
        {"SIGTERM while the mapping is already gone: deleted, without a word "
         "to the gateway",
         60,
         0,
         {Ask(Exchange::kAdd, kDone), Wait(60), Ask(Exchange::kFind, kGone),
          Ask(Exchange::kAdd, Refused(kConflict)), Wait(60, true)},
         {"12:00:00 added -> 10.0.0.2:80",
          "12:01:00 gone: the gateway no longer maps it",
          "12:01:00 failed: could not map it again: " + kConflict,
          "12:02:00 deleted"},
         0,
         ""},
        {"a delete of a mapping that is already gone",
         60,
         0,
         {Ask(Exchange::kAdd, kDone), Wait(60, true),
          Ask(Exchange::kDelete, kGone)},
         {"12:00:00 added -> 10.0.0.2:80", "12:01:00 deleted"},
         0,
         ""},
        {"a delete that another device's mapping stops",
         60,
         0,
         {Ask(Exchange::kAdd, kDone), Wait(60, true),
          Ask(Exchange::kDelete, kOccupied)},
         {"12:00:00 added -> 10.0.0.2:80",
          "12:01:00 stopped, held by another device: left alone"},
         0,
         ""},
        {"a router that comes back elsewhere is found again, with growing "
         "waits up to the interval",
         5,
         0,
         {Ask(Exchange::kAdd, kDone), Wait(5),
          Ask(Exchange::kFind, Unanswered(kConnectFailed)), Wait(2),
          Ask(Exchange::kConnect, Unanswered(kNoGateway)), Wait(4),
          Ask(Exchange::kConnect, Unanswered(kNoGateway)), Wait(5),
          Ask(Exchange::kConnect, Unanswered(kNoGateway)), Wait(5),
          Ask(Exchange::kConnect, kDone), Ask(Exchange::kFind, kGone),
          Ask(Exchange::kAdd, kDone), Wait(5, true),
          Ask(Exchange::kDelete, kDone)},
         {"12:00:00 added -> 10.0.0.2:80",
          "12:00:05 failed: could not check it: " + kConnectFailed,
          "12:00:21 gone: the gateway no longer maps it",
          "12:00:21 restored -> 10.0.0.2:80", "12:00:26 deleted"},
         0,
         ""},
        {"a router that keeps its table: present again after the failure",
         60,
         0,
         {Ask(Exchange::kAdd, kDone), Wait(60),
          Ask(Exchange::kFind, Unanswered(kConnectFailed)), Wait(2),
          Ask(Exchange::kConnect, kDone), Ask(Exchange::kFind, kMine), Wait(60),
          Ask(Exchange::kFind, kMine), Wait(60, true),
          Ask(Exchange::kDelete, kDone)},
         {"12:00:00 added -> 10.0.0.2:80",
          "12:01:00 failed: could not check it: " + kConnectFailed,
          "12:01:02 present -> 10.0.0.2:80", "12:03:02 deleted"},
         0,
         ""},
        {"a long outage: told once, then now and then; SIGTERM ends it at "
         "once with 1",
         60,
         0,
         {Ask(Exchange::kAdd, kDone), Wait(60),
          Ask(Exchange::kFind, Unanswered(kConnectFailed)), Wait(2),
          Ask(Exchange::kConnect, Unanswered(kNoGateway)), Wait(4),
          Ask(Exchange::kConnect, Unanswered(kNoGateway)), Wait(8),
          Ask(Exchange::kConnect, Unanswered(kNoGateway)), Wait(16),
          Ask(Exchange::kConnect, Unanswered(kNoGateway)), Wait(32),
          Ask(Exchange::kConnect, Unanswered(kNoGateway)), Wait(60),
          Ask(Exchange::kConnect, Unanswered(kNoGateway)), Wait(60),
          Ask(Exchange::kConnect, Unanswered(kNoGateway)), Wait(60, true)},
         {"12:00:00 added -> 10.0.0.2:80",
          "12:01:00 failed: could not check it: " + kConnectFailed,
          "12:02:02 failed: still " + since + ": " + kNoGateway,
          "12:04:02 failed: still " + since + ": " + kNoGateway},
         1,
         "could not delete TCP port 8080, " + since + ": " + kNoGateway},
        {"SIGTERM during a check that hangs: no exchange after it",
         60,
         0,
         {Ask(Exchange::kAdd, kDone), Wait(60),
          Ask(Exchange::kFind, Unanswered(kConnectFailed), true, seconds(30))},
         {"12:00:00 added -> 10.0.0.2:80",
          "12:01:30 failed: could not check it: " + kConnectFailed},
         1,
         "could not delete TCP port 8080, failing since "
         "2026-12-23T12:01:30+0000: could not check it: " +
             kConnectFailed},
        {"SIGTERM during a check that finds it gone: no re-add",
         60,
         0,
         {Ask(Exchange::kAdd, kDone), Wait(60),
          Ask(Exchange::kFind, kGone, true, seconds(30))},
         {"12:00:00 added -> 10.0.0.2:80",
          "12:01:30 gone: the gateway no longer maps it", "12:01:30 deleted"},
         0,
         ""},
        {"SIGTERM during a re-add that hangs: no delete after it",
         60,
         0,
         {Ask(Exchange::kAdd, kDone), Wait(60), Ask(Exchange::kFind, kGone),
          Ask(Exchange::kAdd, Unanswered(kConnectFailed), true, seconds(30))},
         {"12:00:00 added -> 10.0.0.2:80",
          "12:01:00 gone: the gateway no longer maps it",
          "12:01:30 failed: could not map it again: " + kConnectFailed},
         1,
         "could not delete TCP port 8080, failing since "
         "2026-12-23T12:01:30+0000: could not map it again: " +
             kConnectFailed},
        {"SIGTERM while the gateway is found again: the one delete",
         60,
         0,
         {Ask(Exchange::kAdd, kDone), Wait(60),
          Ask(Exchange::kFind, Unanswered(kConnectFailed)), Wait(2),
          Ask(Exchange::kConnect, kDone, true, seconds(5)),
          Ask(Exchange::kDelete, Unanswered(kConnectFailed), false,
              seconds(30))},
         {"12:00:00 added -> 10.0.0.2:80",
          "12:01:00 failed: could not check it: " + kConnectFailed},
         1,
         "could not delete TCP port 8080: " + kConnectFailed},
        {"SIGTERM during the start's add: the one delete after it",
         60,
         0,
         {Ask(Exchange::kAdd, kDone, true, seconds(30)),
          Ask(Exchange::kDelete, kDone)},
         {"12:00:30 added -> 10.0.0.2:80", "12:00:30 deleted"},
         0,
         ""},
        // Leases: each renewal at 9/16 of the lease granted.
        {"a lease is renewed between a half and five eighths of it, between "
         "checks",
         1000,
         3600,
         {Ask(Exchange::kAdd, Leased(3600)), Wait(1000),
          Ask(Exchange::kFind, kMine), Wait(1000), Ask(Exchange::kFind, kMine),
          Wait(25), Ask(Exchange::kRenew, Leased(3600)), Wait(975),
          Ask(Exchange::kFind, kMine), Wait(1000, true),
          Ask(Exchange::kDelete, kDone)},
         {"12:00:00 added -> 10.0.0.2:80", "12:33:45 renewed -> 10.0.0.2:80",
          "13:06:40 deleted"},
         0,
         ""},
        {"a refused renewal is tried again at 3/4 and 7/8, then the lease "
         "runs out and the mapping is added anew",
         10000,
         1600,
         {Ask(Exchange::kAdd, Leased(1600)), Wait(900),
          Ask(Exchange::kRenew, Refused(kConflict)), Wait(300),
          Ask(Exchange::kRenew, Refused(kConflict)), Wait(200),
          Ask(Exchange::kRenew, Refused(kConflict)), Wait(8600),
          Ask(Exchange::kFind, kGone), Ask(Exchange::kAdd, Leased(1600)),
          Wait(900, true), Ask(Exchange::kDelete, kDone)},
         {"12:00:00 added -> 10.0.0.2:80",
          "12:15:00 failed: could not renew it: " + kConflict,
          "12:20:00 failed: still failing since 2026-12-23T12:15:00+0000: "
          "could not renew it: " +
              kConflict,
          "12:23:20 failed: still failing since 2026-12-23T12:15:00+0000: "
          "could not renew it: " +
              kConflict,
          "14:46:40 gone: the gateway no longer maps it",
          "14:46:40 restored -> 10.0.0.2:80", "15:01:40 deleted"},
         0,
         ""},
        {"where only lease 0 works, keep says so once and deletes at exit",
         60,
         3600,
         {Ask(Exchange::kAdd,
              Leased(0,
                     "the gateway refused a lease of 3600 s with UPnP "
                     "error 725 (OnlyPermanentLeasesSupported)")),
          Wait(60), Ask(Exchange::kFind, kMine), Wait(60, true),
          Ask(Exchange::kDelete, kDone)},
         {"12:00:00 added -> 10.0.0.2:80",
          "12:00:00 unlimited: held without a time limit, deleted at exit: "
          "the gateway refused a lease of 3600 s with UPnP error 725 "
          "(OnlyPermanentLeasesSupported)",
          "12:02:00 deleted"},
         0,
         ""},
        {"a killed keep's mapping is taken over with a lease of its own",
         60,
         3600,
         {Ask(Exchange::kAdd, kOccupied), Ask(Exchange::kFind, kMine),
          Ask(Exchange::kRenew, Leased(3600)), Wait(60, true),
          Ask(Exchange::kDelete, kDone)},
         {"12:00:00 present -> 10.0.0.2:80, already mapped to this host",
          "12:01:00 deleted"},
         0,
         ""},
        {"a shorter grant is renewed by its length, a longer one by the lease "
         "asked for",
         1000,
         3600,
         {Ask(Exchange::kAdd, Leased(800)), Wait(450),
          Ask(Exchange::kRenew, Leased(7200)), Wait(550),
          Ask(Exchange::kFind, kMine), Wait(1000), Ask(Exchange::kFind, kMine),
          Wait(475), Ask(Exchange::kRenew, Leased(3600)), Wait(525, true),
          Ask(Exchange::kDelete, kDone)},
         {"12:00:00 added -> 10.0.0.2:80", "12:07:30 renewed -> 10.0.0.2:80",
          "12:41:15 renewed -> 10.0.0.2:80", "12:50:00 deleted"},
         0,
         ""},
        {"the largest PCP lifetime is held whole and renewed by the lease "
         "asked for",
         3600,
         3600,
         {Ask(Exchange::kAdd, Leased(4294967295)), Wait(2025),
          Ask(Exchange::kRenew, Leased(4294967295)), Wait(1575, true),
          Ask(Exchange::kDelete, kDone)},
         {"12:00:00 added -> 10.0.0.2:80", "12:33:45 renewed -> 10.0.0.2:80",
          "13:00:00 deleted"},
         0,
         ""},
        {"a renewal without an answer starts over; the gateway found again "
         "gets the renewal at its next point",
         400,
         1600,
         {Ask(Exchange::kAdd, Leased(1600)), Wait(400),
          Ask(Exchange::kFind, kMine), Wait(400), Ask(Exchange::kFind, kMine),
          Wait(100), Ask(Exchange::kRenew, Unanswered(kConnectFailed)), Wait(2),
          Ask(Exchange::kConnect, kDone), Ask(Exchange::kFind, kMine),
          Wait(298), Ask(Exchange::kRenew, Leased(1600)), Wait(102, true),
          Ask(Exchange::kDelete, kDone)},
         {"12:00:00 added -> 10.0.0.2:80",
          "12:15:00 failed: could not renew it: " + kConnectFailed,
          "12:15:02 present -> 10.0.0.2:80", "12:20:00 renewed -> 10.0.0.2:80",
          "12:21:42 deleted"},
         0,
         ""},
        // PCP and NAT-PMP: no look-up, renewals alone, and the gateway's
        // news of a restart.
        {"over PCP: renewed at 9/16 with nothing between; the gateway's "
         "news of a restart remaps at once",
         60,
         1600,
         {Ask(Exchange::kAdd, Leased(1600)), Wait(900),
          Ask(Exchange::kRenew, Leased(1600)), WaitEndedByNews(900, 100),
          Ask(Exchange::kAdd, Leased(1600)), Wait(900, true),
          Ask(Exchange::kDelete, kDone)},
         {"12:00:00 added -> 10.0.0.2:80", "12:15:00 renewed -> 10.0.0.2:80",
          "12:16:40 gone: the gateway restarted and lost its mappings",
          "12:16:40 restored -> 10.0.0.2:80", "12:31:40 deleted"},
         0,
         "",
         false},
        {"over PCP: a remap without an answer starts over and maps again",
         60,
         1600,
         {Ask(Exchange::kAdd, Leased(1600)), WaitEndedByNews(900, 10),
          Ask(Exchange::kAdd, Unanswered(kNoAnswer)), Wait(2),
          Ask(Exchange::kConnect, kDone), Ask(Exchange::kAdd, Leased(1600)),
          Wait(900, true), Ask(Exchange::kDelete, kDone)},
         {"12:00:00 added -> 10.0.0.2:80",
          "12:00:10 gone: the gateway restarted and lost its mappings",
          "12:00:10 failed: could not map it again: " + kNoAnswer,
          "12:00:12 restored -> 10.0.0.2:80", "12:15:12 deleted"},
         0,
         "",
         false},
        {"over PCP: a refused remap is tried again each interval",
         60,
         1600,
         {Ask(Exchange::kAdd, Leased(1600)), WaitEndedByNews(900, 10),
          Ask(Exchange::kAdd, Refused(kNoResources)), Wait(60),
          Ask(Exchange::kAdd, Refused(kNoResources)), Wait(60),
          Ask(Exchange::kAdd, Leased(1600)), Wait(900, true),
          Ask(Exchange::kDelete, kDone)},
         {"12:00:00 added -> 10.0.0.2:80",
          "12:00:10 gone: the gateway restarted and lost its mappings",
          "12:00:10 failed: could not map it again: " + kNoResources,
          "12:01:10 failed: still failing since 2026-12-23T12:00:10+0000: "
          "could not map it again: " +
              kNoResources,
          "12:02:10 restored -> 10.0.0.2:80", "12:17:10 deleted"},
         0,
         "",
         false},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        Script script(c.script);
        KeepMachine machine({seconds(c.interval), "TCP port 8080",
                             "10.0.0.2:80", c.lease, [] { return 0.5; },
                             c.canLookUp});
        std::ostringstream out;
        Printer printer(out, false);
        const KeepStep last = upnpclient::cli::RunKeep(
            machine, script, script, printer,
            KeptMapping(upnpclient::Protocol::kTcp, 8080, "10.0.0.2", 80));
        EXPECT_TRUE(script.played());
        EXPECT_EQ(Shortened(out.str()), c.lines);
        EXPECT_EQ(last.status, c.status);
        EXPECT_EQ(last.failure, c.failure);
    }
}

TEST_F(KeepTest, WritesEachEventAsTextOrJson) {
    const upnpclient::cli::Subject mapping =
        KeptMapping(upnpclient::Protocol::kUdp, 5000, "10.0.0.2", 5001);
    const upnpclient::cli::KeepEvent taken{
        "taken",
        " by 10.0.0.9\x1b[2J:4000",
        {{"holder_client", "10.0.0.9\x1b[2J"}, {"holder_port", 4000}}};
    std::ostringstream text;
    Printer(text, false)
        .Event(kStart, taken.name, mapping, taken.text, taken.fields);
    // The gateway's text never reaches the terminal raw.
    EXPECT_EQ(text.str(),
              "2026-12-23T12:00:00+0000 taken UDP port 5000 by "
              "10.0.0.9?[2J:4000\n");
    std::ostringstream json;
    Printer printer(json, true);
    printer.SetVia("NAT-PMP");
    printer.Event(kStart, taken.name, mapping, taken.text, taken.fields);
    EXPECT_EQ(json.str(),
              "{\"time\":\"2026-12-23T12:00:00+0000\",\"event\":\"taken\","
              "\"protocol\":\"UDP\",\"external_port\":5000,"
              "\"internal_client\":\"10.0.0.2\",\"internal_port\":5001,"
              "\"via\":\"NAT-PMP\",\"holder_client\":\"10.0.0.9\\u001b[2J\","
              "\"holder_port\":4000}"
              "\n");
}

}  // namespace
