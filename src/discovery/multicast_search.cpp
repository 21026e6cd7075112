// SPDX-License-Identifier: BSD-3-Clause
// The multicast search's thread: started by initialisation, ended at the
// latest before the stack stops.
#include "discovery/multicast_search.h"

#include <pthread.h>

#include "discovery/race_init.h"
#include "discovery/session.h"
#include "log.h"

using namespace upnpclient;

namespace {

constexpr int kSearchMaxWaitSeconds = 30;

// Waits, under the discovery lock, until no search is under way.
void WaitForTheSearch(DiscoverySession &session) {
    while (!session.search.done)
        pthread_cond_wait(&session.changed, &session.mutex);
}

int Send(const SearchSlot &search) {
    const int result = UpnpSearchAsync(search.handle, kSearchMaxWaitSeconds,
                                       "ssdp:all", search.record);
    if (result != UPNP_E_SUCCESS)
        UPNPC_ERROR("UPnP search failed return=[%d]", result);
    return result;
}

// The search's end wakes initialisation's wait too, in the same span, so
// that it looks at the result.
void Settle(int result) {
    DiscoverySession &session = gDiscoverySession;
    DiscoveryLock lock;
    session.search.result = result;
    session.search.done = true;
    ++session.wakes;
    pthread_cond_broadcast(&session.changed);
}

// The search's thread is detached, so that a program that never cleans up
// leaves no thread behind; the slot is taken while the stack's call runs,
// and the discovery lock is never held across the call.
void *Searcher(void *) {
    SearchSlot search;
    {
        DiscoveryLock lock;
        search = gDiscoverySession.search;
    }
    Settle(Send(search));
    return nullptr;
}

bool StartDetached() {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    pthread_t searcher;
    const bool started =
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) ==
            0 &&
        pthread_create(&searcher, &attributes, Searcher, nullptr) == 0;
    pthread_attr_destroy(&attributes);
    return started;
}

}  // namespace

namespace upnpclient {

void MulticastSearchStart(UpnpClient_Handle handle, QUVO_UPNP *record) {
    DiscoverySession &session = gDiscoverySession;
    SearchSlot search{handle, record, UPNP_E_SUCCESS, false};
    {
        DiscoveryLock lock;
        WaitForTheSearch(session);
        session.search = search;
        if (StartDetached()) return;
    }
    // Without a thread the search goes out on the caller's; the slot stays
    // taken meanwhile, so no other search can start.
    Settle(Send(search));
}

bool MulticastSearchEnded(int *result) {
    DiscoveryLock lock;
    *result = gDiscoverySession.search.result;
    return gDiscoverySession.search.done;
}

void MulticastSearchEnd() {
    DiscoveryLock lock;
    WaitForTheSearch(gDiscoverySession);
}

}  // namespace upnpclient
