// SPDX-License-Identifier: BSD-3-Clause
#ifndef UPNPCLIENT_DISCOVERY_MULTICAST_SEARCH_H
#define UPNPCLIENT_DISCOVERY_MULTICAST_SEARCH_H

#include <upnp/upnp.h>

#include "upnpclient.h"

namespace upnpclient {

// The one multicast search of an initialisation, "ssdp:all" with MX 30, on
// a thread of the library's. The stack repeats the search and pauses after
// each copy, about 200 ms in all, while the outcome of its call is settled
// before the first copy goes out; a gateway that the unicast search hands
// over meanwhile need not wait for those pauses. At most one search
// is under way in the process, as there is one stack.
void MulticastSearchStart(UpnpClient_Handle handle, QUVO_UPNP *record);

// Whether the search's call has returned, without waiting; its result in
// *result when it has.
bool MulticastSearchEnded(int *result);

// Waits for a search still under way, if any: before the stack stops.
void MulticastSearchEnd();

}  // namespace upnpclient

#endif
