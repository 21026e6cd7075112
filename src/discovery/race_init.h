// SPDX-License-Identifier: BSD-3-Clause
// Initialisation as the protocol race runs it: every step ends at a
// deadline that another thread may bring forward, and an attempt that ends
// without a gateway stops the stack on a thread of the library's, so that
// the protocol that won need not wait for the stack's slow stop.
#ifndef UPNPCLIENT_DISCOVERY_RACE_INIT_H
#define UPNPCLIENT_DISCOVERY_RACE_INIT_H

#include <netinet/in.h>

#include <atomic>

#include "upnpclient.h"

namespace upnpclient {

// The monotonic clock, which a change of the wall-clock time does not move.
long long MonotonicMicroseconds();
inline long long MonotonicMilliseconds() {
    return MonotonicMicroseconds() / 1000;
}

// When an initialisation gives up, on the monotonic clock.
class InitDeadline {
public:
    explicit InitDeadline(long long atMs) : atMs_(atMs) {}
    InitDeadline(const InitDeadline &) = delete;
    InitDeadline &operator=(const InitDeadline &) = delete;
    long long atMs() const { return atMs_.load(std::memory_order_acquire); }
    bool Passed() const { return MonotonicMilliseconds() >= atMs(); }
    // Moves the deadline to atMs when that is earlier, and wakes the wait
    // for the gateway so that it ends there and not at the old one.
    void BringForward(long long atMs);

private:
    std::atomic<long long> atMs_;
};

// Like QUVOUpnpInitEx(), but bounded as a whole by the deadline: the
// stack's start attempts, the unicast search's head start and the wait for
// the gateway all end there, and the multicast search's result is not
// waited for (a failed search still ends the wait). 0 or -1, the stack's
// error in QUVOUpnpInitErrGet() as after QUVOUpnpInitEx(). gateway: the one
// to accept, as QUVOUpnpInitGateway() takes it, or nullptr for the default
// gateway.
int InitWithin(unsigned short port, const char *hostIp, const in_addr *gateway,
               const InitDeadline &deadline, QUVO_UPNP *record);

// Ends every wait of HandOverWaitUntil() that began before it.
void WakeHandOverWaits();

// The count of WakeHandOverWaits() calls so far, for HandOverWaitUntil():
// taken before a look at what a wake-up tells, so that none falls between
// the look and the wait.
unsigned HandOverWakes();

// Waits up to the given time on the monotonic clock for a hand-over into
// the record, and returns at once when it holds one, or when a deadline
// was brought forward or the multicast search's call returned since
// HandOverWakes() gave wakes.
void HandOverWaitUntil(const QUVO_UPNP *record, long long untilMs,
                       unsigned wakes);

}  // namespace upnpclient

#endif
