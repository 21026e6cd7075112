// SPDX-License-Identifier: BSD-3-Clause
#include "keep_machine.h"

#include <algorithm>
#include <utility>

namespace upnpclient::cli {

namespace {

std::string WithReason(const std::string &what, const std::string &reason) {
    return reason.empty() ? what : what + ": " + reason;
}

}  // namespace

std::string LocalTimeText(std::time_t time) {
    std::tm local{};
    localtime_r(&time, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
    return text;
}

KeepMachine::KeepMachine(KeepSettings settings)
    : settings_(std::move(settings)) {}

KeepDecision KeepMachine::Start(const Moment &) {
    return Ask(Exchange::kAdd, Purpose::kStartAdd);
}

KeepDecision KeepMachine::Answered(const Answer &answer, const Moment &now) {
    switch (purpose_) {
        case Purpose::kStartAdd:
        case Purpose::kStartFind:
            return AnsweredAtStart(answer);
        case Purpose::kCheck:
            return AnsweredCheck(answer, now);
        case Purpose::kReAdd:
            return AnsweredReAdd(answer, now);
        case Purpose::kReconnect:
            return AnsweredReconnect(answer, now);
        case Purpose::kFinalDelete:
            return AnsweredFinalDelete(answer);
    }
    return Exit(1, "an answer to no exchange");
}

KeepDecision KeepMachine::Waited(const Moment &) {
    return Ask(afterWait_, afterWait_ == Exchange::kConnect
                               ? Purpose::kReconnect
                               : Purpose::kCheck);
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
    // time-outs, so the mapping stays until the router drops it.
    if (!connected_) {
        const std::string since =
            failingSince_ ? LocalTimeText(failingSince_->wall) : "";
        return Exit(1, "could not delete " + settings_.name +
                           ", failing since " + since + ": " + lastError_);
    }
    return Ask(Exchange::kDelete, Purpose::kFinalDelete);
}

KeepDecision KeepMachine::AnsweredAtStart(const Answer &answer) {
    using Kind = Answer::Kind;
    if (purpose_ == Purpose::kStartAdd) {
        switch (answer.kind) {
            case Kind::kDone: {
                KeepDecision decision = WaitInterval();
                decision.events.push_back({"added", " -> " + settings_.target});
                return decision;
            }
            case Kind::kOccupied:
                return Ask(Exchange::kFind, Purpose::kStartFind);
            default:
                return Exit(1, WithReason("could not map " + settings_.name,
                                          answer.reason));
        }
    }
    switch (answer.kind) {
        case Kind::kMine: {
            // This host's own mapping, which a keep that was killed leaves
            // behind: taken over.
            KeepDecision decision = WaitInterval();
            decision.events.push_back(
                {"present",
                 " -> " + settings_.target + ", already mapped to this host"});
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
            KeepDecision decision = WaitInterval();
            if (news)
                decision.events.push_back(
                    {"present", " -> " + settings_.target});
            return decision;
        }
        case Kind::kGone: {
            // A router that restarted, or someone deleted it: add it again.
            // The spell of failures goes on, so that a re-add that keeps
            // failing is told once.
            KeepDecision decision = Ask(Exchange::kAdd, Purpose::kReAdd);
            if (held_ != Held::kGone)
                decision.events.push_back(
                    {"gone", ": the gateway no longer maps it"});
            held_ = Held::kGone;
            mayBeMapped_ = false;
            return decision;
        }
        case Kind::kOther:
        case Kind::kOtherPort: {
            const std::string holder = HolderText(answer);
            const bool news = held_ != Held::kTaken || holder != holder_;
            held_ = Held::kTaken;
            holder_ = holder;
            mayBeMapped_ = false;
            Mended();
            KeepDecision decision = WaitInterval();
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
        case Kind::kDone: {
            held_ = Held::kYes;
            mayBeMapped_ = true;
            Mended();
            KeepDecision decision = WaitInterval();
            decision.events.push_back({"restored", " -> " + settings_.target});
            return decision;
        }
        case Kind::kOccupied:
            // Taken meanwhile: the next check tells by whom.
            return WaitInterval();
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
    KeepDecision decision = WaitInterval();
    Trouble(error, now, decision.events);
    return decision;
}

KeepDecision KeepMachine::AnsweredReconnect(const Answer &answer,
                                            const Moment &now) {
    if (answer.kind != Answer::Kind::kDone)
        return StartOver(answer.reason, now);
    connected_ = true;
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

KeepDecision KeepMachine::WaitInterval() {
    afterWait_ = Exchange::kFind;
    KeepDecision decision;
    decision.next.kind = KeepStep::Kind::kWait;
    decision.next.wait = settings_.interval;
    return decision;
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
