// SPDX-License-Identifier: BSD-3-Clause
// The discovery session: everything that one initialisation shares with the
// stack's threads and the library's own, in one process-wide object. There
// is one stack per process, so there is one session; the client records
// stay the callers' own.
//
// Locks, and the order they may be taken in: none of them is ever taken
// while another one of the library's is held.
// - The session's mutex (the discovery lock, gDiscoveryMutex) guards the
//   fields below that are neither atomic nor the observer's, the writes of
//   the window flag, and in the records isGatewayFound, clientHandle as
//   initialisation stores it and the fields of the hand-over. It is held
//   for short spans only: never across a sleep, a call into the stack, a
//   network exchange or an observer's call; the platform's log function is
//   called under it.
// - The observer's lock guards the observer and is held across its call,
//   so that calls never overlap and a new registration waits for a running
//   call to end. Announcements take it only once the discovery lock is
//   released.
// - Two locks stay with what they guard: the pool of description buffers
//   (description_download.cpp) and the stop of a stack that lost the race
//   (stack_stop.cpp); each is held only over its own few fields.
#ifndef UPNPCLIENT_DISCOVERY_SESSION_H
#define UPNPCLIENT_DISCOVERY_SESSION_H

#include <pthread.h>
#include <upnp/upnp.h>

#include <atomic>
#include <cstdint>

#include "discovery/service_version.h"
#include "internal.h"

namespace upnpclient {

// The multicast search of an initialisation (multicast_search.cpp).
struct SearchSlot {
    UpnpClient_Handle handle;
    QUVO_UPNP *record;
    int result;
    bool done;  // false while the stack's call runs
};

// A description's facts behind the action URL it gave (service_version.h).
struct RememberedService {
    char actionURL[kTextSize];
    ServiceFacts facts;
};
// Programs talk to one gateway at a time, seldom to a few in turn; the
// oldest is forgotten first, which costs only the faster way of listing.
inline constexpr int kRememberedServices = 4;

// Static initialisers and no destructor: a program may end while a thread
// of the library's (a search, a stop) still uses the session.
struct DiscoverySession {
    // gDiscoveryMutex.
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    // Broadcast under the mutex whenever something that a wait of
    // initialisation looks at changes: a hand-over into a record, a
    // deadline brought forward, the end of the multicast search.
    pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
    // gIsDiscoveryDone: the discovery window is closed while it holds.
    // Written under the mutex; the stack's threads also read it without
    // the lock, for a fast exit, and the hand-over's test under the lock
    // alone decides.
    std::atomic<bool> isDiscoveryDone{false};
    // How often a deadline was brought forward or the search's call
    // returned: a wait that sees it change ends, to look at why.
    unsigned wakes = 0;
    SearchSlot search{0, nullptr, UPNP_E_SUCCESS, true};
    // The record whose initialisation started the stack, until the stack
    // is stopped again; nullptr while none runs.
    const QUVO_UPNP *stackOwner = nullptr;
    // The gateway that discovery accepts instead of the default one
    // (network byte order), 0 for the default gateway.
    std::atomic<std::uint32_t> chosenGateway{0};
    // When initialisation sent its search, on the monotonic clock, in
    // milliseconds.
    std::atomic<std::int64_t> searchSentMilliseconds{0};
    RememberedService services[kRememberedServices] = {};
    int nextService = 0;

    pthread_mutex_t observerMutex = PTHREAD_MUTEX_INITIALIZER;
    QUVO_UPNP_DISCOVERY_OBSERVER observer = nullptr;
    void *observerCookie = nullptr;
};

extern DiscoverySession gDiscoverySession;

// Holds the discovery lock for the life of the object.
class DiscoveryLock : public ScopedLock {
public:
    DiscoveryLock() : ScopedLock(gDiscoverySession.mutex) {}
};

// Whether the discovery window is closed: the unlocked look, for an early
// exit only.
inline bool DiscoveryWindowClosed() {
    return gDiscoverySession.isDiscoveryDone.load(std::memory_order_acquire);
}

// Opens the window for a new initialisation, which owns the stack by then.
void OpenDiscoveryWindow();
// Closes the window and logs the record's dump (DebugQuvoUpnp(), nothing
// for nullptr) in the same locked span, so that the dump shows what was
// handed over before the close and nothing can be after it.
void CloseDiscoveryWindow(const QUVO_UPNP *record);

// Whether the parser has handed a result over into the record; one short
// look under the discovery lock.
bool GatewayHandedOver(const QUVO_UPNP *record);

// Makes the record the stack's owner; false when the stack runs for
// another record already (or still for this one).
bool ClaimStack(const QUVO_UPNP *record);
// The stack has been stopped, or never started after ClaimStack().
void ReleaseStack();

// Back to the state of a fresh process, for unit tests between cases: no
// thread of the library's may be running.
void ResetDiscoverySession();

}  // namespace upnpclient

#endif
