// SPDX-License-Identifier: BSD-3-Clause
// What the discovery's files share beside their session: a lock held for
// the life of an object, and the hand-over wait that unit tests replace.
#ifndef UPNPCLIENT_INTERNAL_H
#define UPNPCLIENT_INTERNAL_H

#include <pthread.h>

#include "upnpclient.h"

namespace upnpclient {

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

}  // namespace upnpclient

// Waits up to the given time for a hand-over into the record, and returns
// at once when it holds one. Unit tests replace it at link time (C names
// are what the linker can wrap), so the wait costs them no real time.
extern "C" void QUVOUpnpIHandOverWait(const QUVO_UPNP *pQuvoUpnp,
                                      unsigned milliseconds);

#endif  // UPNPCLIENT_INTERNAL_H
