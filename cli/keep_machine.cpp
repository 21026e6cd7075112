// SPDX-License-Identifier: BSD-3-Clause
#include "keep_machine.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace upnpclient::cli {

namespace {

std::string WithReason(const std::string &what, const std::string &reason) {
    return reason.empty() ? what : what + ": " + reason;
}

std::chrono::milliseconds Part(std::chrono::milliseconds length, double part) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(length * part);
}

}  // namespace

KeepMachine::KeepMachine(KeepSettings settings)
    : settings_(std::move(settings)) {}

KeepDecision KeepMachine::Start(const Moment &) {
    return Ask(Exchange::kAdd, Purpose::kStartAdd);
}

KeepDecision KeepMachine::Answered(const Answer &answer, const Moment &now) {
    switch (purpose_) {
        case Purpose::kStartAdd:
        case Purpose::kStartFind:
        case Purpose::kStartRenew:
            return AnsweredAtStart(answer, now);
        case Purpose::kCheck:
            return AnsweredCheck(answer, now);
        case Purpose::kReAdd:
            return AnsweredReAdd(answer, now);
        case Purpose::kRenewal:
            return AnsweredRenewal(answer, now);
        case Purpose::kReconnect:
            return AnsweredReconnect(answer, now);
        case Purpose::kFinalDelete:
            return AnsweredFinalDelete(answer);
    }
    return Exit(1, "an answer to no exchange");
}

KeepDecision KeepMachine::Waited(const Moment &) {
    switch (afterWait_) {
        case Exchange::kConnect:
            return Ask(afterWait_, Purpose::kReconnect);
        case Exchange::kRenew:
            return Ask(afterWait_, Purpose::kRenewal);
        case Exchange::kAdd:
            return Ask(afterWait_, Purpose::kReAdd);
        default:
            return Ask(afterWait_, Purpose::kCheck);
    }
}

KeepDecision KeepMachine::StopRequested(const Moment &) {
    KeepDecision decision;
    if (held_ == Held::kTaken) {
        decision.events.push_back(
            {"stopped", ", held by " + holder_ + ": left alone"});
        decision.next = Exit(0).next;
        return decision;
    }
    // An answer showed that the gateway does not map it, and nothing was
    // sent since that could have changed it: there is nothing to delete.
    if (!mayBeMapped_) {
        decision.events.push_back({"deleted", ""});
        decision.next = Exit(0).next;
        return decision;
    }
    // The gateway is lost: a delete would only wait out the stack's
    // time-outs, so the mapping stays until its lease runs out or the
    // router drops it.
    if (!connected_) {
        const std::string since =
            failingSince_ ? LocalTimeText(failingSince_->wall) : "";
        return Exit(1, "could not delete " + settings_.name +
                           ", failing since " + since + ": " + lastError_);
    }
    return Ask(Exchange::kDelete, Purpose::kFinalDelete);
}

// A router that rebooted has lost every mapping: mapped again at once,
// instead of at the next renewal.
KeepDecision KeepMachine::GatewayRestarted(const Moment &) {
    return Gone(": the gateway restarted and lost its mappings");
}

KeepDecision KeepMachine::Gone(std::string why) {
    KeepDecision decision = Ask(Exchange::kAdd, Purpose::kReAdd);
    if (held_ != Held::kGone)
        decision.events.push_back({"gone", std::move(why)});
    held_ = Held::kGone;
    mayBeMapped_ = false;
    lease_.reset();
    return decision;
}

KeepDecision KeepMachine::AnsweredAtStart(const Answer &answer,
                                          const Moment &now) {
    using Kind = Answer::Kind;
    const std::string taken =
        " -> " + settings_.target + ", already mapped to this host";
    if (purpose_ == Purpose::kStartAdd) {
        switch (answer.kind) {
            case Kind::kDone:
                return Granted(answer, now,
                               {"added", " -> " + settings_.target}, true);
            case Kind::kOccupied:
                return Ask(Exchange::kFind, Purpose::kStartFind);
            default:
                return Exit(1, WithReason("could not map " + settings_.name,
                                          answer.reason));
        }
    }
    if (purpose_ == Purpose::kStartRenew) {
        if (answer.kind != Kind::kDone)
            return Exit(1, WithReason("could not renew " + settings_.name,
                                      answer.reason));
        return Granted(answer, now, {"present", taken}, true);
    }
    switch (answer.kind) {
        case Kind::kMine: {
            // This host's own mapping, which a keep that was killed leaves
            // behind: taken over, with a lease of keep's own.
            if (settings_.leaseSeconds > 0)
                return Ask(Exchange::kRenew, Purpose::kStartRenew);
            KeepDecision decision = WaitInterval(now);
            decision.events.push_back({"present", taken});
            return decision;
        }
        case Kind::kOther:
        case Kind::kOtherPort:
            // Even this host's own mapping to another port is somebody
            // else's: taking it over would break what uses it.
            return Exit(1, settings_.name + " is already mapped to " +
                               HolderText(answer) + "; nothing was sent");
        default:
            return Exit(1,
                        WithReason("could not tell who holds " + settings_.name,
                                   answer.reason));
    }
}

KeepDecision KeepMachine::AnsweredCheck(const Answer &answer,
                                        const Moment &now) {
    using Kind = Answer::Kind;
    switch (answer.kind) {
        case Kind::kMine: {
            const bool news = held_ != Held::kYes || failingSince_;
            held_ = Held::kYes;
            mayBeMapped_ = true;
            Mended();
            KeepDecision decision = WaitInterval(now);
            if (news)
                decision.events.push_back(
                    {"present", " -> " + settings_.target});
            return decision;
        }
        case Kind::kGone:
            // A router that restarted, or someone deleted it. The spell of
            // failures goes on, so that a re-add that keeps failing is told
            // once.
            return Gone(": the gateway no longer maps it");
        case Kind::kOther:
        case Kind::kOtherPort: {
            const std::string holder = HolderText(answer);
            const bool news = held_ != Held::kTaken || holder != holder_;
            held_ = Held::kTaken;
            holder_ = holder;
            mayBeMapped_ = false;
            lease_.reset();
            Mended();
            KeepDecision decision = WaitInterval(now);
            if (news)
                decision.events.push_back(
                    {"taken",
                     " by " + holder,
                     {{"holder_client", answer.holderClient},
                      {"holder_port", answer.holderPort}}});
            return decision;
        }
        default:
            return StartOver(WithReason("could not check it", answer.reason),
                             now);
    }
}

KeepDecision KeepMachine::AnsweredReAdd(const Answer &answer,
                                        const Moment &now) {
    using Kind = Answer::Kind;
    switch (answer.kind) {
        case Kind::kDone:
            mayBeMapped_ = true;
            Mended();
            return Granted(answer, now, {"restored", " -> " + settings_.target},
                           true);
        case Kind::kOccupied:
            // Taken meanwhile: the next check tells by whom.
            return WaitInterval(now);
        default:
            break;
    }
    const std::string error =
        WithReason("could not map it again", answer.reason);
    if (!answer.refused) {
        // Without an answer the add may have been made.
        mayBeMapped_ = true;
        return StartOver(error, now);
    }
    KeepDecision decision = WaitInterval(now);
    Trouble(error, now, decision.events);
    return decision;
}

KeepDecision KeepMachine::AnsweredRenewal(const Answer &answer,
                                          const Moment &now) {
    using Kind = Answer::Kind;
    if (answer.kind == Kind::kDone) {
        mayBeMapped_ = true;
        Mended();
        // The check stays where it was due.
        return Granted(answer, now, {"renewed", " -> " + settings_.target},
                       false);
    }
    if (answer.kind == Kind::kOccupied) {
        // Another device holds it now: the next check tells which.
        lease_.reset();
        mayBeMapped_ = false;
        return WaitNext(now);
    }
    RenewalFailed(now);
    const std::string error = WithReason("could not renew it", answer.reason);
    if (!answer.refused) return StartOver(error, now);
    KeepDecision decision = WaitNext(now);
    Trouble(error, now, decision.events);
    return decision;
}

KeepDecision KeepMachine::AnsweredReconnect(const Answer &answer,
                                            const Moment &now) {
    if (answer.kind != Answer::Kind::kDone)
        return StartOver(answer.reason, now);
    connected_ = true;
    // Without a look-up the mapping is made again; a gateway that kept it
    // takes that as a renewal.
    if (!settings_.canLookUp) return Ask(Exchange::kAdd, Purpose::kReAdd);
    return Ask(Exchange::kFind, Purpose::kCheck);
}

KeepDecision KeepMachine::AnsweredFinalDelete(const Answer &answer) {
    using Kind = Answer::Kind;
    KeepDecision decision;
    switch (answer.kind) {
        case Kind::kDone:
        case Kind::kGone:
            decision.events.push_back({"deleted", ""});
            break;
        case Kind::kOccupied:
        case Kind::kOther:
            decision.events.push_back(
                {"stopped", ", held by another device: left alone"});
            break;
        default:
            return Exit(1, WithReason("could not delete " + settings_.name,
                                      answer.reason));
    }
    decision.next = Exit(0).next;
    return decision;
}

KeepDecision KeepMachine::Ask(Exchange exchange, Purpose purpose) {
    purpose_ = purpose;
    KeepDecision decision;
    decision.next.kind = KeepStep::Kind::kExchange;
    decision.next.exchange = exchange;
    return decision;
}

KeepDecision KeepMachine::WaitInterval(const Moment &now) {
    nextCheck_ = now.at + settings_.interval;
    return WaitNext(now);
}

KeepDecision KeepMachine::WaitNext(const Moment &now) {
    const bool renewing = lease_ && held_ == Held::kYes && connected_;
    const bool renewFirst =
        renewing && (lease_->renewAt < nextCheck_ || !settings_.canLookUp);
    // Without a look-up an interval passes between tries of what is due.
    if (!renewFirst && !settings_.canLookUp && nextCheck_ <= now.at)
        nextCheck_ = now.at + settings_.interval;
    const KeepClock::time_point until =
        renewFirst ? lease_->renewAt : nextCheck_;
    // Without a look-up the wait for a check ends in another try of the add
    // (held) or nothing to do but wait again.
    afterWait_ = renewFirst            ? Exchange::kRenew
                 : settings_.canLookUp ? Exchange::kFind
                 : held_ != Held::kYes ? Exchange::kAdd
                                       : Exchange::kRenew;
    KeepDecision decision;
    decision.next.kind = KeepStep::Kind::kWait;
    decision.next.wait = std::max(
        std::chrono::duration_cast<std::chrono::milliseconds>(until - now.at),
        std::chrono::milliseconds(0));
    return decision;
}

KeepDecision KeepMachine::Granted(const Answer &answer, const Moment &now,
                                  KeepEvent event, bool newCheck) {
    held_ = Held::kYes;
    const int asked = settings_.leaseSeconds;
    if (answer.leaseSeconds > 0) {
        // A gateway that reports more than was asked for is renewed as if
        // it had granted what was asked.
        const std::int64_t seconds =
            asked > 0 ? std::min<std::int64_t>(answer.leaseSeconds, asked)
                      : answer.leaseSeconds;
        const std::chrono::milliseconds length = std::chrono::seconds(seconds);
        const double random = settings_.random ? settings_.random() : 0.0;
        lease_ = Leased{
            now.at, length,
            now.at +
                Part(length, kRenewFrom + (kRenewUntil - kRenewFrom) * random)};
    } else {
        lease_.reset();
    }
    KeepDecision decision = newCheck ? WaitInterval(now) : WaitNext(now);
    event.fields["lease"] = answer.leaseSeconds;
    decision.events.push_back(std::move(event));
    if (!answer.unlimitedReason.empty() && !unlimitedTold_) {
        unlimitedTold_ = true;
        decision.events.push_back(
            {"unlimited",
             ": held without a time limit, deleted at exit: " +
                 answer.unlimitedReason,
             {{"lease", 0}, {"error", answer.unlimitedReason}}});
    }
    return decision;
}

void KeepMachine::RenewalFailed(const Moment &now) {
    if (!lease_) return;
    while (lease_->retriesUsed < std::size(kRenewRetries)) {
        const KeepClock::time_point retry =
            lease_->since +
            Part(lease_->length, kRenewRetries[lease_->retriesUsed++]);
        if (retry > now.at) {
            lease_->renewAt = retry;
            return;
        }
    }
    // The lease runs out; a check then finds the mapping gone and adds it
    // anew.
    lease_.reset();
}

// Whatever stopped the gateway from answering (a router that restarted on
// another port or at another address, a stack that lost its way), a new
// start with a new search finds it again; the waits between tries grow, so
// that a gateway that stays away is not asked every few seconds.
KeepDecision KeepMachine::StartOver(const std::string &error,
                                    const Moment &now) {
    connected_ = false;
    const std::chrono::milliseconds longest = settings_.interval;
    backOff_ = backOff_.count() == 0
                   ? std::min<std::chrono::milliseconds>(kFirstBackOff, longest)
                   : std::min(backOff_ * 2, longest);
    afterWait_ = Exchange::kConnect;
    KeepDecision decision;
    decision.next.kind = KeepStep::Kind::kWait;
    decision.next.wait = backOff_;
    Trouble(error, now, decision.events);
    return decision;
}

KeepDecision KeepMachine::Exit(int status, std::string failure) {
    KeepDecision decision;
    decision.next.kind = KeepStep::Kind::kExit;
    decision.next.status = status;
    decision.next.failure = std::move(failure);
    return decision;
}

void KeepMachine::Trouble(const std::string &error, const Moment &now,
                          std::vector<KeepEvent> &events) {
    lastError_ = error;
    if (!failingSince_) {
        failingSince_ = now;
        reminderGap_ = kFirstReminder;
        nextReminder_ = now.at + reminderGap_;
        events.push_back({"failed", ": " + error, {{"error", error}}});
        return;
    }
    if (now.at < nextReminder_) return;
    const std::string since = LocalTimeText(failingSince_->wall);
    events.push_back({"failed",
                      ": still failing since " + since + ": " + error,
                      {{"error", error}, {"since", since}}});
    reminderGap_ = std::min(reminderGap_ * 2, kLastReminder);
    nextReminder_ = now.at + reminderGap_;
}

void KeepMachine::Mended() {
    failingSince_.reset();
    lastError_.clear();
    backOff_ = std::chrono::milliseconds(0);
}

std::string KeepMachine::HolderText(const Answer &answer) const {
    return answer.holderClient + ":" + std::to_string(answer.holderPort);
}

}  // namespace upnpclient::cli
