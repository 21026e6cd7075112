// SPDX-License-Identifier: BSD-3-Clause
// The discovery observer: a program's own function that hears what became
// of every device that announced a WAN connection service, typed, from the
// code that decided it.
#include "discovery/discovery_observer.h"

#include <cstdint>
#include <ctime>

#include "internal.h"

namespace upnpclient {

namespace {

// The observer and its cookie, and the calls of it, are under a lock of
// their own: calls never overlap, and once a new registration has the lock
// no call of the old observer is running or can begin. It is never taken
// with gDiscoveryMutex held.
pthread_mutex_t gObserverMutex = PTHREAD_MUTEX_INITIALIZER;
QUVO_UPNP_DISCOVERY_OBSERVER gObserver = nullptr;
void *gObserverCookie = nullptr;

// The monotonic time of the search, in milliseconds; written by
// initialisation, read by the stack's threads.
int64_t gSearchSentMilliseconds = 0;

int64_t NowMilliseconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

class ObserverLock : public ScopedLock {
public:
    ObserverLock() : ScopedLock(gObserverMutex) {}
};

}  // namespace

void MarkSearchSent() {
    __atomic_store_n(&gSearchSentMilliseconds, NowMilliseconds(),
                     __ATOMIC_RELAXED);
}

bool ObserverRegistered() {
    ObserverLock lock;
    return gObserver != nullptr;
}

void ReportDevice(const char *location, int verdict, int error) {
    const int64_t since =
        NowMilliseconds() -
        __atomic_load_n(&gSearchSentMilliseconds, __ATOMIC_RELAXED);
    const auto milliseconds = static_cast<uint32_t>(
        since < 0 ? 0 : (since > UINT32_MAX ? UINT32_MAX : since));
    ObserverLock lock;
    if (gObserver != nullptr)
        gObserver(gObserverCookie, location, verdict, error, milliseconds);
}

}  // namespace upnpclient

extern "C" UPNPCLIENT_API void QUVOUpnpDiscoveryObserverSet(
    QUVO_UPNP_DISCOVERY_OBSERVER observer, void *cookie) {
    upnpclient::ObserverLock lock;
    upnpclient::gObserver = observer;
    upnpclient::gObserverCookie = cookie;
}
