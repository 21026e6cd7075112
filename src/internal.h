// SPDX-License-Identifier: BSD-3-Clause
// The process-wide discovery state.
#ifndef UPNPCLIENT_INTERNAL_H
#define UPNPCLIENT_INTERNAL_H

#include <pthread.h>

#include "upnpclient.h"

namespace upnpclient {

// The process-wide discovery state: the flag that closes the discovery
// window and the one mutex that orders the hand-over of a result.
extern pthread_mutex_t gDiscoveryMutex;
extern int gIsDiscoveryDone;
// Signalled, under gDiscoveryMutex, when a result is handed over into a
// client record; initialisation's wait wakes on it.
extern pthread_cond_t gHandOverCondition;

// Holds a mutex for the life of the object.
class ScopedLock {
public:
    explicit ScopedLock(pthread_mutex_t &mutex) : mutex_(mutex) {
        pthread_mutex_lock(&mutex_);
    }
    ScopedLock(const ScopedLock &) = delete;
    ScopedLock &operator=(const ScopedLock &) = delete;
    ~ScopedLock() { pthread_mutex_unlock(&mutex_); }

private:
    pthread_mutex_t &mutex_;
};

class DiscoveryLock : public ScopedLock {
public:
    DiscoveryLock() : ScopedLock(gDiscoveryMutex) {}
};

// Whether the parser has handed a result over into the record; one short
// look under the discovery lock.
bool GatewayHandedOver(const QUVO_UPNP *record);

}  // namespace upnpclient

// Waits up to the given time for a hand-over into the record, and returns
// at once when it holds one. Unit tests replace it at link time (C names
// are what the linker can wrap), so the wait costs them no real time.
extern "C" void QUVOUpnpIHandOverWait(const QUVO_UPNP *pQuvoUpnp,
                                      unsigned milliseconds);

#endif  // UPNPCLIENT_INTERNAL_H
