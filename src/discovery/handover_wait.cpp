// SPDX-License-Identifier: BSD-3-Clause
// The steps of initialisation's wait for the gateway: each ends when its
// time is up or as soon as the description parser has handed a result
// over; the race's steps also when their deadline was brought forward.
#include <cerrno>

#include "discovery/race_init.h"
#include "discovery/session.h"
#include "monotonic_clock.h"

using namespace upnpclient;

namespace upnpclient {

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
    const timespec deadline = MonotonicDeadlineAfter(milliseconds);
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
