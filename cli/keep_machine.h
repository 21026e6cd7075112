// SPDX-License-Identifier: BSD-3-Clause
// keep's decisions, apart from the I/O: what the gateway said, and when,
// goes in; the next step and the events to print come out. The driver
// (keep.cpp) talks to the gateway and waits; this file never does, so a
// table of answers reaches every decision in a unit test.
#ifndef UPNPCLIENT_CLI_KEEP_MACHINE_H
#define UPNPCLIENT_CLI_KEEP_MACHINE_H

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "output.h"

namespace upnpclient::cli {

using KeepClock = std::chrono::steady_clock;

// A point in time, twice: the steady clock for the waits, the wall clock
// for what is printed.
struct Moment {
    KeepClock::time_point at;
    std::time_t wall;
};

// What keep asks the gateway to do.
enum class Exchange {
    kAdd,      // map the port to this host
    kFind,     // look the port's mapping up
    kDelete,   // delete this host's mapping of the port
    kConnect,  // start over: clean up, find the gateway again
    kRenew,    // renew this host's mapping in place, with a new lease
};

// What the gateway said to one exchange.
struct Answer {
    enum class Kind {
        kDone,       // added, renewed, deleted, or connected
        kOccupied,   // add or delete refused: someone holds the port
        kMine,       // find: this host, at keep's internal port
        kOtherPort,  // find: this host, at another internal port
        kOther,      // find: another device
        kGone,       // find: no mapping, or a disabled one; delete: none
        kFailed,     // no answer, or a refusal
    };
    Kind kind = Kind::kFailed;
    // Who holds the port, for kOther and kOtherPort.
    std::string holderClient;
    int holderPort = 0;
    // Why, for kFailed (and for kGone when the gateway said so), with the
    // code's name.
    std::string reason;
    // For kFailed: the gateway answered and refused, so it changed
    // nothing; false when no answer came and anything may have happened.
    bool refused = false;
    // For kDone of an add or a renewal: the seconds of the lease that the
    // gateway granted, 0 for a mapping without a time limit; wide enough
    // for any lifetime that PCP and NAT-PMP can grant (up to 2^32 - 1).
    std::int64_t leaseSeconds = 0;
    // Why the gateway holds it without a time limit although a lease was
    // asked for; else empty.
    std::string unlimitedReason;
};

// Something to print: one line of the event log.
struct KeepEvent {
    std::string_view name;         // added, present, gone, restored, taken, ...
    std::string text;              // the rest of the text line
    Json fields = Json::object();  // what JSON adds to the common fields
};

struct KeepStep {
    enum class Kind { kExchange, kWait, kExit };
    Kind kind = Kind::kExit;
    Exchange exchange = Exchange::kFind;  // for kExchange
    std::chrono::milliseconds wait{0};    // for kWait
    int status = 0;                       // for kExit
    std::string failure;  // for kExit with status 1: the message for stderr
};

struct KeepDecision {
    std::vector<KeepEvent> events;
    KeepStep next;
};

struct KeepSettings {
    std::chrono::seconds interval{60};
    std::string name;      // "TCP port 8080"
    std::string target;    // "192.168.1.10:80", where the mapping points
    int leaseSeconds = 0;  // the lease asked for; 0 for no limit
    // A number from 0 up to 1, for the point of each renewal.
    std::function<double()> random;
    // Whether the gateway can be asked for its mapping of the port (UPnP);
    // without (PCP, NAT-PMP) keep holds the mapping by its renewals alone,
    // and checks nothing between them.
    bool canLookUp = true;
};

class KeepMachine {
public:
    explicit KeepMachine(KeepSettings settings);

    // The first step: add the mapping.
    KeepDecision Start(const Moment &now);
    // The gateway's answer to the exchange last asked for.
    KeepDecision Answered(const Answer &answer, const Moment &now);
    // The wait last asked for has ended.
    KeepDecision Waited(const Moment &now);
    // SIGINT or SIGTERM: from now on no exchange but the one delete. Asked
    // once, after the answer to the exchange in flight.
    KeepDecision StopRequested(const Moment &now);
    // The gateway said, during a wait, that it lost its mappings.
    KeepDecision GatewayRestarted(const Moment &now);

    // A failure keeps being told "still failing since ..." after these
    // times: the first gap, doubled each time up to the last.
    static constexpr std::chrono::seconds kFirstReminder{60};
    static constexpr std::chrono::seconds kLastReminder{3600};
    // Starting over waits this long first, doubled up to the interval.
    static constexpr std::chrono::seconds kFirstBackOff{2};
    // A lease is renewed at a random point between these parts of it, so
    // that the hosts of a network that started together spread out, and
    // a renewal that fails is tried again at the later points.
    static constexpr double kRenewFrom = 1.0 / 2;
    static constexpr double kRenewUntil = 5.0 / 8;
    static constexpr double kRenewRetries[] = {3.0 / 4, 7.0 / 8};

private:
    // Where keep stands with the mapping, as the last answer told.
    enum class Held { kYes, kGone, kTaken };
    // What the exchange in flight was for.
    enum class Purpose {
        kStartAdd,
        kStartFind,
        kStartRenew,
        kCheck,
        kReAdd,
        kRenewal,
        kReconnect,
        kFinalDelete
    };

    KeepDecision Ask(Exchange exchange, Purpose purpose);
    // Waits for the next check, a full interval from now.
    KeepDecision WaitInterval(const Moment &now);
    // Waits for the check that is due, or for a renewal that comes first.
    KeepDecision WaitNext(const Moment &now);
    // The gateway granted answer's lease now: the renewal is set, and a
    // mapping that holds without a limit although a lease was asked for is
    // told, once. event, the news of the add or renewal, gets the lease;
    // then keep waits a full interval (newCheck) or for what is due.
    KeepDecision Granted(const Answer &answer, const Moment &now,
                         KeepEvent event, bool newCheck);
    // A renewal failed: tried again at the next retry point, if any is left.
    void RenewalFailed(const Moment &now);
    KeepDecision StartOver(const std::string &error, const Moment &now);
    // The mapping is gone, for the reason given (told once): added again.
    KeepDecision Gone(std::string why);
    KeepDecision Exit(int status, std::string failure = {});
    // A failure: told once per spell of failures, then now and then.
    void Trouble(const std::string &error, const Moment &now,
                 std::vector<KeepEvent> &events);
    // Success after a failure ends the spell.
    void Mended();
    std::string HolderText(const Answer &answer) const;

    KeepDecision AnsweredAtStart(const Answer &answer, const Moment &now);
    KeepDecision AnsweredCheck(const Answer &answer, const Moment &now);
    KeepDecision AnsweredReAdd(const Answer &answer, const Moment &now);
    KeepDecision AnsweredRenewal(const Answer &answer, const Moment &now);
    KeepDecision AnsweredReconnect(const Answer &answer, const Moment &now);
    KeepDecision AnsweredFinalDelete(const Answer &answer);

    const KeepSettings settings_;
    Purpose purpose_ = Purpose::kStartAdd;
    Exchange afterWait_ = Exchange::kFind;
    Held held_ = Held::kYes;
    std::string holder_;  // "client:port", while taken
    // Whether the gateway may map the port to this host: false only when
    // an answer showed that it does not.
    bool mayBeMapped_ = true;
    // Whether the gateway can be asked: false from a failed check until
    // keep has found the gateway again.
    bool connected_ = true;
    std::chrono::milliseconds backOff_{0};
    // The spell of failures, while one lasts.
    std::optional<Moment> failingSince_;
    std::string lastError_;
    KeepClock::time_point nextReminder_{};
    std::chrono::seconds reminderGap_{kFirstReminder};
    KeepClock::time_point nextCheck_{};
    // The lease that holds, while there is one to renew.
    struct Leased {
        KeepClock::time_point since;
        std::chrono::milliseconds length;
        KeepClock::time_point renewAt;
        std::size_t retriesUsed = 0;
    };
    std::optional<Leased> lease_;
    bool unlimitedTold_ = false;
};

}  // namespace upnpclient::cli

#endif  // UPNPCLIENT_CLI_KEEP_MACHINE_H
