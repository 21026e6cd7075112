// SPDX-License-Identifier: BSD-3-Clause
// The discovery observer: a program's own function that hears what became
// of every device that announced a WAN connection service, typed, from the
// code that decided it.
#include "discovery/discovery_observer.h"

#include <cstdint>
#include <ctime>

#include "discovery/session.h"

namespace upnpclient {

namespace {

std::int64_t NowMilliseconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Calls of the observer never overlap, and once a new registration has the
// lock no call of the old observer is running or can begin.
class ObserverLock : public ScopedLock {
public:
    ObserverLock() : ScopedLock(gDiscoverySession.observerMutex) {}
};

}  // namespace

void MarkSearchSent() {
    gDiscoverySession.searchSentMilliseconds.store(NowMilliseconds(),
                                                   std::memory_order_relaxed);
}

bool ObserverRegistered() {
    ObserverLock lock;
    return gDiscoverySession.observer != nullptr;
}

void ReportDevice(const char *location, int verdict, int error) {
    const std::int64_t since =
        NowMilliseconds() - gDiscoverySession.searchSentMilliseconds.load(
                                std::memory_order_relaxed);
    const auto milliseconds = static_cast<std::uint32_t>(
        since < 0 ? 0 : (since > UINT32_MAX ? UINT32_MAX : since));
    ObserverLock lock;
    if (gDiscoverySession.observer != nullptr)
        gDiscoverySession.observer(gDiscoverySession.observerCookie, location,
                                   verdict, error, milliseconds);
}

}  // namespace upnpclient

extern "C" UPNPCLIENT_API void QUVOUpnpDiscoveryObserverSet(
    QUVO_UPNP_DISCOVERY_OBSERVER observer, void *cookie) {
    using namespace upnpclient;
    ObserverLock lock;
    gDiscoverySession.observer = observer;
    gDiscoverySession.observerCookie = cookie;
}
