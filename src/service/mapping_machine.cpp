// SPDX-License-Identifier: BSD-3-Clause
#include "service/mapping_machine.h"

#include <cstring>
#include <iterator>

#include "text.h"

namespace upnpclient::service {

namespace {

// eighths/8 of a length, without the product's overflow for lifetimes
// near 2^32 - 1 seconds.
std::int64_t Eighths(std::int64_t lengthMs, std::int64_t eighths) {
    return lengthMs / 8 * eighths + lengthMs % 8 * eighths / 8;
}

std::int64_t Max(std::int64_t a, std::int64_t b) { return a > b ? a : b; }
std::int64_t Min(std::int64_t a, std::int64_t b) { return a < b ? a : b; }

}  // namespace

MappingMachine::MappingMachine(const MachineSettings &settings)
    : settings_(settings) {}

Decision MappingMachine::Start(bool canLookUp, const Moment &) {
    started_ = true;
    lookUp_ = canLookUp;
    return Ask(Exchange::kAdd, Purpose::kStartAdd);
}

Decision MappingMachine::Answered(const Answer &answer, const Moment &now) {
    if (answer.kind == Answer::Kind::kFailed && answer.unsent &&
        purpose_ != Purpose::kDeleteOld && purpose_ != Purpose::kFinalDelete) {
        // The first add never went out: nothing of ours can stand.
        if (purpose_ == Purpose::kStartAdd) mayBeMapped_ = false;
        return StartOver(answer, now);
    }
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
        case Purpose::kDeleteOld:
            return AnsweredDeleteOld(answer, now);
        case Purpose::kFinalDelete:
            break;
    }
    return AnsweredFinalDelete(answer, now);
}

Decision MappingMachine::Waited(const Moment &now) {
    if (newsDue_ && now.atMs >= lastNewsRemapMs_ + kNewsWindowMs)
        return News(newsRestarted_, now);
    switch (afterWait_) {
        case Exchange::kConnect:
            return Ask(afterWait_, Purpose::kReconnect);
        case Exchange::kRenew:
            return Ask(afterWait_, Purpose::kRenewal);
        case Exchange::kAdd:
            return Ask(afterWait_, Purpose::kReAdd);
        default:
            return Ask(Exchange::kFind, Purpose::kCheck);
    }
}

Decision MappingMachine::StopRequested(const Moment &now) {
    if (!started_) return Stopped(false, nullptr, now);
    // Another device's mapping is left alone; one that an answer showed
    // gone needs no word to the gateway, unless a move left the old one.
    if (held_ == Held::kTaken || !mayBeMapped_)
        return Stopped(move_ != Move::kNone && oldLeft_, nullptr, now);
    // The gateway is lost: a delete would only wait out the time-outs, so
    // the mapping stays until its lease runs out or the router drops it.
    if (!connected_) return Stopped(true, nullptr, now);
    return Ask(Exchange::kDelete, Purpose::kFinalDelete);
}

Decision MappingMachine::News(bool restarted, const Moment &now) {
    // A start over is under way, and finds out anew; a restart heard
    // meanwhile (the old connection's announcement, whose epoch then is the
    // new one's) means that the mapping was lost.
    if (!connected_) {
        lostWhileAway_ = lostWhileAway_ || restarted;
        Decision decision;
        decision.next.kind = Step::Kind::kWait;
        decision.next.waitMs = Max(waitUntilMs_ - now.atMs, 0);
        return decision;
    }
    if (hasNewsRemap_ && now.atMs < lastNewsRemapMs_ + kNewsWindowMs) {
        newsDue_ = true;
        newsRestarted_ = newsRestarted_ || restarted;
        return WaitNext(now);
    }
    newsDue_ = false;
    newsRestarted_ = false;
    hasNewsRemap_ = true;
    lastNewsRemapMs_ = now.atMs;
    // A server that lost its mappings is asked to make this one again at
    // once; any other announcement (a new external address, a server that
    // says so after its restart) is answered with a renewal, whose answer
    // tells what holds now.
    if (restarted || held_ != Held::kYes) return Gone(now);
    return Ask(Exchange::kRenew, Purpose::kRenewal);
}

Decision MappingMachine::Moved(Move move, const char *previous,
                               const Moment &now) {
    if (move_ == Move::kNone) CopyText(movedFrom_, previous);
    move_ = move;
    if (connected_ && mayBeMapped_ && held_ != Held::kTaken)
        return Ask(Exchange::kDeleteOld, Purpose::kDeleteOld);
    // Nothing of ours where it stood, or no way to reach it.
    oldLeft_ = mayBeMapped_ && held_ != Held::kTaken;
    oldLeftSeconds_ = oldLeft_ ? LeaseLeftSeconds(now) : 0;
    held_ = Held::kGone;
    mayBeMapped_ = false;
    leased_ = false;
    connected_ = false;
    return Ask(Exchange::kConnect, Purpose::kReconnect);
}

Decision MappingMachine::Gone(const Moment &now) {
    Decision decision;
    if (now.atMs < holdOffUntilMs_) {
        // The gateway's refusal still holds: asked once it has passed.
        afterWait_ = Exchange::kAdd;
        waitUntilMs_ = holdOffUntilMs_;
        decision.next.kind = Step::Kind::kWait;
        decision.next.waitMs = holdOffUntilMs_ - now.atMs;
    } else {
        decision = Ask(Exchange::kAdd, Purpose::kReAdd);
    }
    if (held_ == Held::kYes && everMapped_)
        Tell(decision, QUVO_MAPPING_EVENT_LOST);
    held_ = Held::kGone;
    mayBeMapped_ = false;
    leased_ = false;
    return decision;
}

Decision MappingMachine::AnsweredAtStart(const Answer &answer,
                                         const Moment &now) {
    using Kind = Answer::Kind;
    if (purpose_ == Purpose::kStartAdd && answer.kind == Kind::kDone)
        return Granted(answer, now, QUVO_MAPPING_EVENT_MAPPED, true);
    if (purpose_ == Purpose::kStartAdd && answer.kind == Kind::kOccupied)
        return Ask(Exchange::kFind, Purpose::kStartFind);
    if (purpose_ == Purpose::kStartRenew && answer.kind == Kind::kDone)
        return Granted(answer, now, QUVO_MAPPING_EVENT_PRESENT, true);
    if (purpose_ == Purpose::kStartFind) {
        switch (answer.kind) {
            case Kind::kMine:
                // This host's own mapping, which a program that was killed
                // leaves behind: taken over, with a lease of its own.
                return Ask(Exchange::kRenew, Purpose::kStartRenew);
            case Kind::kOther:
            case Kind::kOtherPort: {
                // Even this host's own mapping to another port is somebody
                // else's: taking it over would break what uses it.
                Decision decision = WaitInterval(now);
                TellHolder(decision, answer);
                return decision;
            }
            case Kind::kGone:
                return Ask(Exchange::kAdd, Purpose::kReAdd);
            default:
                break;
        }
    }
    if (answer.kind == Kind::kFailed && !answer.refused)
        return StartOver(answer, now);
    if (answer.kind == Kind::kOccupied) {
        // Taken before the take over: the gateway answered, so nothing
        // failed, and the next check tells by whom.
        mayBeMapped_ = false;
        return WaitInterval(now);
    }
    // Refused: tried again at the next check. A refused add made nothing;
    // a mapping found before may still stand.
    if (purpose_ == Purpose::kStartAdd) mayBeMapped_ = false;
    return Refused(answer, now, true);
}

Decision MappingMachine::AnsweredCheck(const Answer &answer,
                                       const Moment &now) {
    using Kind = Answer::Kind;
    switch (answer.kind) {
        case Kind::kMine: {
            // Without a look-up the check only saw the server keep its
            // state: the mapping's own fate is its renewals' to tell.
            if (!lookUp_) {
                backOffMs_ = 0;
                Decision decision = WaitInterval(now);
                NoteExternal(answer, decision);
                return decision;
            }
            // This host's mapping that the machine does not hold (an add
            // that went through unanswered, or one that another program
            // left) is taken over, as at the start, with a lease of its
            // own: else nothing renews it before its lease runs out.
            if (held_ != Held::kYes)
                return Ask(Exchange::kRenew, Purpose::kReAdd);
            const bool news = failing_ || move_ != Move::kNone;
            held_ = Held::kYes;
            mayBeMapped_ = true;
            Mended();
            Decision decision = WaitInterval(now);
            if (news) {
                Tell(decision,
                     SuccessType(everMapped_ ? QUVO_MAPPING_EVENT_PRESENT
                                             : QUVO_MAPPING_EVENT_MAPPED));
                everMapped_ = true;
            }
            NoteExternal(answer, decision);
            return decision;
        }
        case Kind::kGone:
            // A router that restarted, or someone deleted it. The spell of
            // failures goes on, so that a re-add that keeps failing is told
            // once.
            return Gone(now);
        case Kind::kOther:
        case Kind::kOtherPort: {
            Mended();
            Decision decision = WaitInterval(now);
            TellHolder(decision, answer);
            return decision;
        }
        default:
            return StartOver(answer, now);
    }
}

Decision MappingMachine::AnsweredReAdd(const Answer &answer,
                                       const Moment &now) {
    using Kind = Answer::Kind;
    if (answer.kind == Kind::kDone) {
        Mended();
        // Made again without a loss seen (a start over of PCP): a renewal.
        return Granted(answer, now,
                       held_ == Held::kYes ? QUVO_MAPPING_EVENT_RENEWED
                                           : QUVO_MAPPING_EVENT_RESTORED,
                       true);
    }
    // Taken meanwhile: the next check tells by whom.
    if (answer.kind == Kind::kOccupied) return WaitInterval(now);
    if (!answer.refused) {
        // Without an answer the add may have been made.
        mayBeMapped_ = true;
        return StartOver(answer, now);
    }
    return Refused(answer, now, true);
}

Decision MappingMachine::AnsweredRenewal(const Answer &answer,
                                         const Moment &now) {
    using Kind = Answer::Kind;
    if (answer.kind == Kind::kDone) {
        Mended();
        // The check stays where it was due.
        return Granted(answer, now, QUVO_MAPPING_EVENT_RENEWED, false);
    }
    if (answer.kind == Kind::kOccupied) {
        // Another device holds it now: the next check tells which.
        leased_ = false;
        mayBeMapped_ = false;
        return WaitNext(now);
    }
    RenewalFailed(now);
    if (!answer.refused) return StartOver(answer, now);
    // The check stays where it was due.
    return Refused(answer, now, false);
}

Decision MappingMachine::AnsweredReconnect(const Answer &answer,
                                           const Moment &now) {
    if (answer.kind != Answer::Kind::kDone) return StartOver(answer, now);
    connected_ = true;
    lookUp_ = answer.canLookUp;
    // Without a look-up the mapping is made again; a server that kept it
    // takes that as a renewal, one that restarted meanwhile had lost it.
    const bool lost = answer.restarted || lostWhileAway_;
    lostWhileAway_ = false;
    if (!lookUp_ && lost) return Gone(now);
    if (!lookUp_) return Ask(Exchange::kAdd, Purpose::kReAdd);
    return Ask(Exchange::kFind, Purpose::kCheck);
}

Decision MappingMachine::AnsweredDeleteOld(const Answer &answer,
                                           const Moment &now) {
    oldLeft_ = answer.kind == Answer::Kind::kFailed;
    oldLeftSeconds_ = oldLeft_ ? LeaseLeftSeconds(now) : 0;
    held_ = Held::kGone;
    mayBeMapped_ = false;
    leased_ = false;
    // The connection was to where the mapping stood before.
    connected_ = false;
    return Ask(Exchange::kConnect, Purpose::kReconnect);
}

Decision MappingMachine::AnsweredFinalDelete(const Answer &answer,
                                             const Moment &now) {
    using Kind = Answer::Kind;
    switch (answer.kind) {
        case Kind::kDone:
        case Kind::kGone:
            // Also "no such entry": a mapping that vanished is deleted.
        case Kind::kOccupied:
        case Kind::kOther:
            // Another device's mapping by now: left alone.
            return Stopped(false, nullptr, now);
        default:
            return Stopped(true, &answer, now);
    }
}

Decision MappingMachine::Stopped(bool left, const Answer *failure,
                                 const Moment &now) {
    Decision decision;
    decision.next.kind = Step::Kind::kEnd;
    QUVO_MAPPING_EVENT &event = Tell(decision, QUVO_MAPPING_EVENT_STOPPED);
    event.isLeftOnRouter = left ? 1 : 0;
    if (left) {
        event.leftSeconds =
            move_ != Move::kNone ? oldLeftSeconds_ : LeaseLeftSeconds(now);
        event.code = failure != nullptr ? failure->code : lastCode_;
        event.detail = failure != nullptr ? failure->detail : lastDetail_;
    }
    return decision;
}

Decision MappingMachine::Ask(Exchange exchange, Purpose purpose) {
    purpose_ = purpose;
    Decision decision;
    decision.next.kind = Step::Kind::kExchange;
    decision.next.exchange = exchange;
    if (exchange == Exchange::kAdd || exchange == Exchange::kRenew)
        // Every add and renewal asks for the lease asked for at the start,
        // not for what was granted last.
        decision.next.leaseSeconds = AskedSeconds();
    return decision;
}

std::uint32_t MappingMachine::AskedSeconds() const {
    return settings_.unlimited && lookUp_ ? 0 : settings_.leaseSeconds;
}

Decision MappingMachine::WaitInterval(const Moment &now) {
    nextCheckMs_ =
        now.atMs + static_cast<std::int64_t>(settings_.intervalSeconds) * 1000;
    return WaitNext(now);
}

Decision MappingMachine::WaitNext(const Moment &now) {
    const bool renewing = leased_ && held_ == Held::kYes && connected_;
    // A check that is due already (a renewal took its place, or failed)
    // comes an interval later, unless a renewal is due first: tries are
    // never back to back.
    if (nextCheckMs_ <= now.atMs && !(renewing && renewAtMs_ <= now.atMs))
        nextCheckMs_ =
            now.atMs +
            static_cast<std::int64_t>(settings_.intervalSeconds) * 1000;
    const bool renewFirst = renewing && renewAtMs_ < nextCheckMs_;
    std::int64_t until = renewFirst ? renewAtMs_ : nextCheckMs_;
    // The check looks the entry up (UPnP); without a look-up it asks after
    // the server's state while a lease is renewed, else renews each
    // interval what stands (renewals used up), or maps again what does not.
    if (renewFirst)
        afterWait_ = Exchange::kRenew;
    else if (lookUp_ || (held_ == Held::kYes && leased_))
        afterWait_ = Exchange::kFind;
    else
        afterWait_ = held_ == Held::kYes ? Exchange::kRenew : Exchange::kAdd;
    if (newsDue_) until = Min(until, lastNewsRemapMs_ + kNewsWindowMs);
    until = Max(until, holdOffUntilMs_);
    waitUntilMs_ = until;
    Decision decision;
    decision.next.kind = Step::Kind::kWait;
    decision.next.waitMs = Max(until - now.atMs, 0);
    return decision;
}

Decision MappingMachine::Granted(const Answer &answer, const Moment &now,
                                 int type, bool newCheck) {
    held_ = Held::kYes;
    mayBeMapped_ = true;
    const std::uint32_t asked = AskedSeconds();
    // One reported longer than asked is renewed by the lease asked for. A
    // gateway that grants a limit where none was asked for (IGDv2 makes
    // lease 0 a week) has its own renewed, again without one asked for.
    std::uint32_t seconds = answer.leaseSeconds;
    if (asked > 0 && seconds > asked) seconds = asked;
    leased_ = seconds > 0;
    if (leased_) {
        const std::int64_t length = static_cast<std::int64_t>(seconds) * 1000;
        const double part =
            settings_.draw == nullptr
                ? 0.0
                : static_cast<double>(settings_.draw(settings_.drawCookie)) /
                      4294967296.0;
        leaseSinceMs_ = now.atMs;
        leaseLengthMs_ = length;
        renewAtMs_ = now.atMs + Eighths(length, kRenewFromEighths) +
                     static_cast<std::int64_t>(
                         static_cast<double>(Eighths(length, 1)) * part);
        retriesUsed_ = 0;
    }
    Decision decision = newCheck ? WaitInterval(now) : WaitNext(now);
    QUVO_MAPPING_EVENT &event = Tell(decision, SuccessType(type));
    everMapped_ = true;
    if (answer.externalPort > 0) {
        event.externalPort = answer.externalPort;
        // A port assigned instead of the one asked for, or another than a
        // move left behind, is told with the event itself.
        const std::int32_t before = event.type == QUVO_MAPPING_EVENT_MAPPED
                                        ? settings_.externalPort
                                    : move_ != Move::kNone ? externalPort_
                                                           : 0;
        if (before > 0 && before != answer.externalPort)
            event.previousExternalPort = before;
    }
    if (answer.externalIP[0] != '\0')
        CopyText(event.szExternalIP, answer.externalIP);
    event.leaseSeconds = seconds;
    NoteExternal(answer, decision);
    if (answer.unlimited && !unlimitedTold_) {
        unlimitedTold_ = true;
        QUVO_MAPPING_EVENT &unlimited =
            Tell(decision, QUVO_MAPPING_EVENT_UNLIMITED);
        unlimited.detail = answer.detail;
    }
    return decision;
}

void MappingMachine::RenewalFailed(const Moment &now) {
    if (!leased_) return;
    while (retriesUsed_ < std::size(kRenewRetryEighths)) {
        const std::int64_t retry =
            leaseSinceMs_ +
            Eighths(leaseLengthMs_, kRenewRetryEighths[retriesUsed_++]);
        if (retry > now.atMs) {
            renewAtMs_ = retry;
            return;
        }
    }
    // The lease runs out; a check then finds the mapping gone and adds it
    // anew, or (without a look-up) a renewal each interval puts it back.
    leased_ = false;
}

// Whatever stopped the gateway from answering (a router that restarted on
// another port or at another address, a stack that lost its way, a server
// that went silent), a new search finds it again; the waits between tries
// grow, so that a gateway that stays away is not asked every few seconds.
Decision MappingMachine::StartOver(const Answer &answer, const Moment &now) {
    connected_ = false;
    const std::int64_t longest =
        static_cast<std::int64_t>(settings_.intervalSeconds) * 1000;
    backOffMs_ = backOffMs_ == 0 ? Min(kFirstBackOffMs, longest)
                                 : Min(backOffMs_ * 2, longest);
    afterWait_ = Exchange::kConnect;
    waitUntilMs_ = now.atMs + backOffMs_;
    Decision decision;
    decision.next.kind = Step::Kind::kWait;
    decision.next.waitMs = backOffMs_;
    Trouble(answer, now, decision);
    return decision;
}

Decision MappingMachine::Refused(const Answer &answer, const Moment &now,
                                 bool newCheck) {
    if (answer.refused && answer.retryAfterSeconds > 0)
        holdOffUntilMs_ =
            now.atMs +
            static_cast<std::int64_t>(answer.retryAfterSeconds) * 1000;
    Decision decision = newCheck ? WaitInterval(now) : WaitNext(now);
    Trouble(answer, now, decision);
    return decision;
}

void MappingMachine::Trouble(const Answer &answer, const Moment &now,
                             Decision &decision) {
    lastCode_ = answer.code;
    lastDetail_ = answer.detail;
    if (!failing_) {
        failing_ = true;
        failingSinceWallMs_ = now.wallMs;
        reminderGapMs_ = kFirstReminderMs;
    } else if (now.atMs < nextReminderMs_) {
        return;
    } else {
        reminderGapMs_ = Min(reminderGapMs_ * 2, kLastReminderMs);
    }
    nextReminderMs_ = now.atMs + reminderGapMs_;
    QUVO_MAPPING_EVENT &event = Tell(decision, QUVO_MAPPING_EVENT_FAILED);
    event.code = answer.code;
    event.detail = answer.detail;
    event.failingSinceMs = failingSinceWallMs_;
}

void MappingMachine::Mended() {
    failing_ = false;
    lastCode_ = QUVO_MAPPING_ERROR_NONE;
    lastDetail_ = 0;
    backOffMs_ = 0;
}

int MappingMachine::SuccessType(int type) const {
    if (move_ == Move::kHostAddress)
        return QUVO_MAPPING_EVENT_HOST_ADDRESS_CHANGED;
    if (move_ == Move::kGateway) return QUVO_MAPPING_EVENT_GATEWAY_CHANGED;
    if (!everMapped_ && type == QUVO_MAPPING_EVENT_RESTORED)
        return QUVO_MAPPING_EVENT_MAPPED;
    return type;
}

QUVO_MAPPING_EVENT &MappingMachine::Tell(Decision &decision, int type) const {
    // A decision tells few things; should one tell more, the last event
    // gives way to the newest.
    if (decision.eventCount < kMaxEvents) ++decision.eventCount;
    QUVO_MAPPING_EVENT &event = decision.events[decision.eventCount - 1];
    std::memset(&event, 0, sizeof event);
    event.type = type;
    event.protocol = settings_.protocol;
    event.internalPort = settings_.internalPort;
    event.externalPort =
        externalPort_ > 0 ? externalPort_ : settings_.externalPort;
    CopyText(event.szExternalIP, externalIP_);
    if (type == QUVO_MAPPING_EVENT_HOST_ADDRESS_CHANGED ||
        type == QUVO_MAPPING_EVENT_GATEWAY_CHANGED) {
        CopyText(event.szPrevious, movedFrom_);
        event.isLeftOnRouter = oldLeft_ ? 1 : 0;
        event.leftSeconds = oldLeftSeconds_;
    }
    return event;
}

void MappingMachine::TellHolder(Decision &decision, const Answer &answer) {
    const bool news = held_ != Held::kTaken ||
                      holderPort_ != answer.holderPort ||
                      std::strcmp(holder_, answer.holder) != 0;
    held_ = Held::kTaken;
    CopyText(holder_, answer.holder);
    holderPort_ = answer.holderPort;
    mayBeMapped_ = false;
    leased_ = false;
    if (!news) return;
    QUVO_MAPPING_EVENT &event = Tell(decision, QUVO_MAPPING_EVENT_TAKEN);
    event.code = QUVO_MAPPING_ERROR_TAKEN;
    CopyText(event.szPrevious, holder_);
    event.holderPort = holderPort_;
}

void MappingMachine::NoteExternal(const Answer &answer, Decision &decision) {
    // A move's own event tells the new place; a first mapping has no
    // before.
    const bool told = move_ == Move::kNone;
    move_ = Move::kNone;
    oldLeft_ = false;
    oldLeftSeconds_ = 0;
    const std::int32_t beforePort = externalPort_;
    char beforeIP[QUVO_MAPPING_ADDRESS_SIZE];
    CopyText(beforeIP, externalIP_);
    if (answer.externalPort > 0) externalPort_ = answer.externalPort;
    if (answer.externalIP[0] != '\0') CopyText(externalIP_, answer.externalIP);
    if (!told) return;
    if (beforePort > 0 && beforePort != externalPort_)
        Tell(decision, QUVO_MAPPING_EVENT_MOVED).previousExternalPort =
            beforePort;
    if (beforeIP[0] != '\0' && std::strcmp(beforeIP, externalIP_) != 0)
        CopyText(Tell(decision, QUVO_MAPPING_EVENT_EXTERNAL_ADDRESS_CHANGED)
                     .szPrevious,
                 beforeIP);
}

std::uint32_t MappingMachine::LeaseLeftSeconds(const Moment &now) const {
    if (!leased_) return 0;
    const std::int64_t left = leaseSinceMs_ + leaseLengthMs_ - now.atMs;
    return left <= 0 ? 0 : static_cast<std::uint32_t>(left / 1000);
}

}  // namespace upnpclient::service
