// SPDX-License-Identifier: BSD-3-Clause
#ifndef UPNPCLIENT_DISCOVERY_ANNOUNCEMENT_H
#define UPNPCLIENT_DISCOVERY_ANNOUNCEMENT_H

#include "internal.h"

namespace upnpclient {

// The one road of an announcement of a WAN connection service, whoever
// heard it (the stack's callback, the unicast search): the gate (the
// window, the record, the gateway test), the fetch of the description, its
// reading, the hand-over into the record, and the report to the observer.
// 0 after a hand-over with the window open (also when an earlier one
// delivered), else -1.
int OnAnnouncement(const char *location, QUVO_UPNP *record);

}  // namespace upnpclient

#endif
