// SPDX-License-Identifier: BSD-3-Clause
// What the IPv6 adapters' tests share: the mapping machine run from its
// start to its end over an adapter, through a script of what happens to
// the router and the host at which time, and its events as text.
#ifndef UPNPCLIENT_TESTS_HELD_MAPPING_H
#define UPNPCLIENT_TESTS_HELD_MAPPING_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "machine_terms.h"
#include "service/mapping_machine.h"
#include "upnpclient-mapping.h"

namespace fake {

// What happens at a time: the router restarts (and forgets what it
// held), the host's stable address becomes another (the old one still
// usable, or gone), the host has none left, or the caller stops.
struct Change {
    enum class What { kRestart, kRotate, kRenumber, kLoseAddress, kStop };
    std::int64_t atMs;
    What what;
};

inline std::string EventText(const QUVO_MAPPING_EVENT &event) {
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

// The host's addresses: before the changes, and after a rotation or a
// renumbering.
inline constexpr const char kFirstAddress[] = "2001:db8::2";
inline constexpr const char kSecondAddress[] = "2001:db8::3";

// The host's stable global address ("" none), and the addresses that it
// can still send from.
struct HostAddresses {
    std::string stable = kFirstAddress;
    std::vector<std::string> sendsFrom = {kFirstAddress};

    // What a change does to them; the router's and the caller's changes
    // leave them alone.
    void Apply(const Change &change) {
        switch (change.what) {
            case Change::What::kRotate:
                stable = kSecondAddress;
                sendsFrom = {kFirstAddress, kSecondAddress};
                break;
            case Change::What::kRenumber:
                stable = kSecondAddress;
                sendsFrom = {kSecondAddress};
                break;
            case Change::What::kLoseAddress:
                stable.clear();
                sendsFrom.clear();
                break;
            case Change::What::kRestart:
            case Change::What::kStop:
                break;
        }
    }
    bool SendsFrom(const std::string &address) const {
        for (const std::string &held : sendsFrom)
            if (held == address) return true;
        return false;
    }
    // The stable address as the library reads it: 0, or -1 when there is
    // none or it does not fit.
    int Read(char *text, int size) const {
        if (stable.empty() || stable.size() >= static_cast<std::size_t>(size))
            return -1;
        std::memcpy(text, stable.c_str(), stable.size() + 1);
        return 0;
    }
};

// Holds TCP port 8080 for a lease of an hour, checked each minute: each
// exchange but kConnect goes to exchange(step, nowMs), which answers it;
// a search for the gateway finds it at once. Each change comes during the
// wait that it falls in, through apply(change, nowMs), and the wait goes
// on after it unless it is the stop. At the end of each wait, movedFrom()
// gives the address that the mapping stood at when the host's address
// changed since (the service's check), else nullptr. The events, as
// EventText() gives them.
template <typename Ask, typename Apply, typename MovedFrom>
std::vector<std::string> HoldMapping(bool canLookUp,
                                     const std::vector<Change> &changes,
                                     Ask &&exchange, Apply &&apply,
                                     MovedFrom &&movedFrom) {
    using namespace machine_terms;
    const MachineSettings settings{
        QUVO_MAPPING_PROTOCOL_TCP, 8080, 8080, 3600, 60, DrawLow, nullptr};
    MappingMachine machine(settings);
    std::vector<std::string> events;
    std::size_t nextChange = 0;
    Moment now{0, 0};
    Decision decision = machine.Start(canLookUp, now);
    // Bounded: every case ends in its stop within a few hundred steps.
    for (int steps = 0; steps < 1000; ++steps) {
        for (std::size_t i = 0; i < decision.eventCount; ++i)
            events.push_back(EventText(decision.events[i]));
        const Step step = decision.next;
        if (step.kind == Step::Kind::kEnd) break;
        if (step.kind == Step::Kind::kExchange) {
            Answer answer;
            if (step.exchange == Exchange::kConnect) {
                answer.kind = Answer::Kind::kDone;
                answer.canLookUp = canLookUp;
            } else {
                answer = exchange(step, now.atMs);
            }
            decision = machine.Answered(answer, now);
            continue;
        }
        const std::int64_t wakeMs = now.atMs + step.waitMs;
        if (nextChange < changes.size() && changes[nextChange].atMs <= wakeMs) {
            const Change &change = changes[nextChange++];
            now = {change.atMs, change.atMs};
            apply(change, now.atMs);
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
        const char *previous = movedFrom();
        decision = previous != nullptr
                       ? machine.Moved(Move::kHostAddress, previous, now)
                       : machine.Waited(now);
    }
    return events;
}

}  // namespace fake

#endif
