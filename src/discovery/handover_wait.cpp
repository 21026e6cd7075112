// SPDX-License-Identifier: BSD-3-Clause
// One step of initialisation's wait for the gateway: it ends when its time
// is up or as soon as the description parser has handed a result over.
#include <cerrno>
#include <ctime>

#include "internal.h"

using namespace upnpclient;

namespace {

constexpr long kNanosecondsPerSecond = 1000000000L;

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
