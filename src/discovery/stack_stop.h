// SPDX-License-Identifier: BSD-3-Clause
#ifndef UPNPCLIENT_DISCOVERY_STACK_STOP_H
#define UPNPCLIENT_DISCOVERY_STACK_STOP_H

#include <upnp/upnp.h>

namespace upnpclient {

// Ends the multicast search, unregisters the client and stops the stack on
// a detached thread of the library's (on the caller's when none starts):
// the end of the search and the stack's stop take from a few hundred
// milliseconds to over a second, which a protocol that won the race should
// not wait for. A program may end while the stop is under way.
void StackStopInBackground(UpnpClient_Handle handle);

// Waits until no stop begun by StackStopInBackground() is under way. Every
// start of the stack waits for it first, as there is one stack.
void StackStopWait();

}  // namespace upnpclient

#endif
