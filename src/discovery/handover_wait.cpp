// SPDX-License-Identifier: BSD-3-Clause
// The steps of initialisation's wait for the gateway: each ends when its
// time is up or as soon as the description parser has handed a result
// over; the race's steps also when their deadline was brought forward.
#include <cerrno>
#include <ctime>

#include "discovery/race_init.h"
#include "discovery/session.h"

using namespace upnpclient;

namespace {

constexpr long kNanosecondsPerSecond = 1000000000L;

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
    ++gDiscoverySession.wakes;
    pthread_cond_broadcast(&gDiscoverySession.changed);
}

unsigned HandOverWakes() {
    DiscoveryLock lock;
    return gDiscoverySession.wakes;
}

void HandOverWaitUntil(const QUVO_UPNP *record, long long untilMs,
                       unsigned wakes) {
    const timespec deadline = MonotonicAt(untilMs);
    DiscoverySession &session = gDiscoverySession;
    DiscoveryLock lock;
    while (record->isGatewayFound == 0 && session.wakes == wakes) {
        if (pthread_cond_clockwait(&session.changed, &session.mutex,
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
        if (pthread_cond_clockwait(&gDiscoverySession.changed,
                                   &gDiscoverySession.mutex, CLOCK_MONOTONIC,
                                   &deadline) == ETIMEDOUT)
            return;
    }
}
