// SPDX-License-Identifier: BSD-3-Clause
// The steps of initialisation's wait for the gateway: each ends when its
// time is up or as soon as the description parser has handed a result
// over; the race's steps also when their deadline was brought forward.
#include <cerrno>
#include <ctime>

#include "discovery/race_init.h"
#include "internal.h"

using namespace upnpclient;

namespace {

constexpr long kNanosecondsPerSecond = 1000000000L;

// How often a deadline was brought forward or the multicast search's call
// returned, under the discovery lock: a wait that sees it change ends, so
// that it can look at the new deadline or the search's result.
unsigned gWakes = 0;

timespec MonotonicAt(long long milliseconds) {
    timespec at;
    at.tv_sec = static_cast<time_t>(milliseconds / 1000);
    at.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    return at;
}

// A deadline on the monotonic clock, so that a change of the wall-clock
// time neither stretches nor cuts the wait short.
timespec DeadlineAfter(unsigned milliseconds) {
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += milliseconds / 1000;
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (deadline.tv_nsec >= kNanosecondsPerSecond) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= kNanosecondsPerSecond;
    }
    return deadline;
}

}  // namespace

namespace upnpclient {

long long MonotonicMicroseconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000LL + now.tv_nsec / 1000;
}

void InitDeadline::BringForward(long long atMs) {
    long long current = atMs_.load(std::memory_order_acquire);
    while (atMs < current && !atMs_.compare_exchange_weak(
                                 current, atMs, std::memory_order_acq_rel))
        continue;
    WakeHandOverWaits();
}

void WakeHandOverWaits() {
    DiscoveryLock lock;
    ++gWakes;
    pthread_cond_broadcast(&gHandOverCondition);
}

unsigned HandOverWakes() {
    DiscoveryLock lock;
    return gWakes;
}

void HandOverWaitUntil(const QUVO_UPNP *record, long long untilMs,
                       unsigned wakes) {
    const timespec deadline = MonotonicAt(untilMs);
    DiscoveryLock lock;
    while (record->isGatewayFound == 0 && gWakes == wakes) {
        if (pthread_cond_clockwait(&gHandOverCondition, &gDiscoveryMutex,
                                   CLOCK_MONOTONIC, &deadline) == ETIMEDOUT)
            return;
    }
}

}  // namespace upnpclient

extern "C" void QUVOUpnpIHandOverWait(const QUVO_UPNP *pQuvoUpnp,
                                      unsigned milliseconds) {
    const timespec deadline = DeadlineAfter(milliseconds);
    DiscoveryLock lock;
    // The wait releases the lock, so the parser can hand over meanwhile; it
    // signals under the same lock, so no signal falls between the test and
    // the wait. Wake-ups without a result go back to waiting.
    while (pQuvoUpnp->isGatewayFound == 0) {
        if (pthread_cond_clockwait(&gHandOverCondition, &gDiscoveryMutex,
                                   CLOCK_MONOTONIC, &deadline) == ETIMEDOUT)
            return;
    }
}
