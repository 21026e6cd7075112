// SPDX-License-Identifier: BSD-3-Clause
#ifndef UPNPCLIENT_DISCOVERY_DESCRIPTION_READ_H
#define UPNPCLIENT_DISCOVERY_DESCRIPTION_READ_H

#include <upnp/ixml.h>

#include "discovery/service_version.h"
#include "internal.h"

namespace upnpclient {

// What a gateway's description says: in record, the fields that the
// hand-over copies into the client record (the service flags, the one
// action URL and the identity); in facts, what is remembered beside it.
struct DescriptionRecord {
    QUVO_UPNP record;
    ServiceFacts facts;
};

enum class DescriptionReading {
    kRead,
    // A present make or model element of the selected device is empty, or
    // the description has no deviceType at all.
    kIdentityFailed,
    // No WAN connection service with a control URL that could be used.
    kNoControlURL,
};

// Reads the description of the device that announced itself at location
// (the base of relative control URLs when the description has no URLBase;
// the gateway test has shown that it begins with "http://"). Touches no
// state of the process: everything it finds goes into *description (also
// what it found before it failed), and what it finds wanting into the log.
DescriptionReading ReadDescription(IXML_Document *document,
                                   const char *location,
                                   DescriptionRecord *description);

}  // namespace upnpclient

#endif
