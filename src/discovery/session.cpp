// SPDX-License-Identifier: BSD-3-Clause
// The discovery session's window, its stack owner and its reset.
#include "discovery/session.h"

namespace upnpclient {

DiscoverySession gDiscoverySession;

void OpenDiscoveryWindow() {
    DiscoveryLock lock;
    gDiscoverySession.isDiscoveryDone.store(false, std::memory_order_release);
}

void CloseDiscoveryWindow(const QUVO_UPNP *record) {
    DiscoveryLock lock;
    gDiscoverySession.isDiscoveryDone.store(true, std::memory_order_release);
    DebugQuvoUpnp(record);
}

bool GatewayHandedOver(const QUVO_UPNP *record) {
    DiscoveryLock lock;
    return record->isGatewayFound == 1;
}

bool ClaimStack(const QUVO_UPNP *record) {
    DiscoveryLock lock;
    if (gDiscoverySession.stackOwner != nullptr) return false;
    gDiscoverySession.stackOwner = record;
    return true;
}

void ReleaseStack() {
    DiscoveryLock lock;
    gDiscoverySession.stackOwner = nullptr;
}

void ResetDiscoverySession() {
    DiscoverySession &session = gDiscoverySession;
    {
        DiscoveryLock lock;
        session.isDiscoveryDone.store(false, std::memory_order_release);
        session.wakes = 0;
        session.search = {0, nullptr, UPNP_E_SUCCESS, true};
        session.stackOwner = nullptr;
        session.chosenGateway.store(0);
        session.searchSentMilliseconds.store(0);
        for (RememberedService &service : session.services) service = {};
        session.nextService = 0;
    }
    const ScopedLock lock(session.observerMutex);
    session.observer = nullptr;
    session.observerCookie = nullptr;
}

}  // namespace upnpclient
