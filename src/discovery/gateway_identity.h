// SPDX-License-Identifier: BSD-3-Clause
// The gateway's identity as its description gives it under the version 2
// device types. The client record reads make and model only from the
// version 1 types and its layout is fixed, so the library keeps this one
// beside it: for the last gateway handed over in the process, keyed by
// the action URL that the hand-over wrote, so that a record of another
// gateway never reads it.
#ifndef UPNPCLIENT_DISCOVERY_GATEWAY_IDENTITY_H
#define UPNPCLIENT_DISCOVERY_GATEWAY_IDENTITY_H

#include "upnpclient.h"

namespace upnpclient {

// Remembers the identity of the gateway just handed over into record, in
// place of the one before. The caller holds gDiscoveryMutex: the hand-over
// remembers while it delivers.
void RememberVersion2Identity(const QUVO_UPNP &record,
                              const QUVO_UPNP_IDENTITY &identity);

}  // namespace upnpclient

#endif
