// SPDX-License-Identifier: BSD-3-Clause
// The multicast search's thread: started by initialisation, ended at the
// latest before the stack stops.
#include "discovery/multicast_search.h"

#include <pthread.h>

#include "discovery/race_init.h"
#include "log.h"

using namespace upnpclient;

namespace {

constexpr int kSearchMaxWaitSeconds = 30;

struct Search {
    UpnpClient_Handle handle;
    QUVO_UPNP *record;
    int result;
    bool done;
};

// The search's thread is detached, so that a program that never cleans up
// leaves no thread behind; the lock guards the search's slot and is never
// held while the stack's call runs. Both have static initialisers and no
// destructor, so a program may end while the search is still under way.
pthread_mutex_t gSearchMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t gSearchDone = PTHREAD_COND_INITIALIZER;
Search gSearch{0, nullptr, UPNP_E_SUCCESS, true};

class SearchLock {
public:
    SearchLock() { pthread_mutex_lock(&gSearchMutex); }
    ~SearchLock() { pthread_mutex_unlock(&gSearchMutex); }
    SearchLock(const SearchLock &) = delete;
    SearchLock &operator=(const SearchLock &) = delete;
    // Waits until no search is under way.
    void WaitForTheSearch() {
        while (!gSearch.done) pthread_cond_wait(&gSearchDone, &gSearchMutex);
    }
};

int Send(const Search &search) {
    const int result = UpnpSearchAsync(search.handle, kSearchMaxWaitSeconds,
                                       "ssdp:all", search.record);
    if (result != UPNP_E_SUCCESS)
        UPNPC_ERROR("UPnP search failed return=[%d]", result);
    return result;
}

void *Searcher(void *) {
    Search search;
    {
        const SearchLock lock;
        search = gSearch;
    }
    const int result = Send(search);
    {
        const SearchLock lock;
        gSearch.result = result;
        gSearch.done = true;
        pthread_cond_broadcast(&gSearchDone);
    }
    // Initialisation's wait looks at the result, without the search's lock
    // held: the discovery lock is never taken under it.
    WakeHandOverWaits();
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
    SearchLock lock;
    lock.WaitForTheSearch();
    gSearch = {handle, record, UPNP_E_SUCCESS, false};
    if (StartDetached()) return;
    // Without a thread the search goes out on the caller's; the slot stays
    // taken meanwhile, so no other search can start.
    gSearch.result = Send(gSearch);
    gSearch.done = true;
    pthread_cond_broadcast(&gSearchDone);
}

bool MulticastSearchEnded(int *result) {
    const SearchLock lock;
    *result = gSearch.result;
    return gSearch.done;
}

void MulticastSearchEnd() {
    SearchLock lock;
    lock.WaitForTheSearch();
}

}  // namespace upnpclient
