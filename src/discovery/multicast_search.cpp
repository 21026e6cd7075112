// SPDX-License-Identifier: BSD-3-Clause
// The multicast search's thread: started by initialisation, ended at the
// latest before the stack stops.
#include "discovery/multicast_search.h"

#include <mutex>

using namespace upnpclient;

namespace {

constexpr int kSearchMaxWaitSeconds = 30;

struct Search {
    UpnpClient_Handle handle;
    QUVO_UPNP *record;
    int result;
};

// Held by the threads that start, wait for and end the search, never by
// the search itself.
std::mutex gSearchMutex;
Search gSearch{};
pthread_t gSearcher{};
bool gSearcherRunning = false;

int Send(Search *search) {
    const int result = UpnpSearchAsync(search->handle, kSearchMaxWaitSeconds,
                                       "ssdp:all", search->record);
    if (result != UPNP_E_SUCCESS)
        UPNPC_ERROR("UPnP search failed return=[%d]", result);
    return result;
}

void *Searcher(void *search) {
    auto *given = static_cast<Search *>(search);
    given->result = Send(given);
    return nullptr;
}

// Joins the thread, with the lock held.
void Join() {
    if (!gSearcherRunning) return;
    pthread_join(gSearcher, nullptr);
    gSearcherRunning = false;
}

}  // namespace

namespace upnpclient {

void MulticastSearchStart(UpnpClient_Handle handle, QUVO_UPNP *record) {
    const std::lock_guard<std::mutex> lock(gSearchMutex);
    Join();
    gSearch = {handle, record, UPNP_E_SUCCESS};
    gSearcherRunning =
        pthread_create(&gSearcher, nullptr, Searcher, &gSearch) == 0;
    // Without a thread the search goes out on the caller's.
    if (!gSearcherRunning) gSearch.result = Send(&gSearch);
}

int MulticastSearchResult() {
    const std::lock_guard<std::mutex> lock(gSearchMutex);
    Join();
    return gSearch.result;
}

void MulticastSearchEnd() {
    const std::lock_guard<std::mutex> lock(gSearchMutex);
    Join();
}

}  // namespace upnpclient
