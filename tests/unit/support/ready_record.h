// SPDX-License-Identifier: BSD-3-Clause
// A client record as a successful discovery leaves it, for the unit tests
// and the fuzz targets alike.
#ifndef UPNPCLIENT_TESTS_READY_RECORD_H
#define UPNPCLIENT_TESTS_READY_RECORD_H

#include <cstdio>

#include "upnpclient.h"

namespace fake {

// Initialisation has succeeded, with a WANIPConnection control URL.
inline QUVO_UPNP ReadyRecord() {
    QUVO_UPNP record = {};
    record.isInit = 1;
    record.isGatewayFound = 1;
    record.isIPService = 1;
    record.clientHandle = 42;
    std::snprintf(record.szIPActionURL, sizeof record.szIPActionURL, "%s",
                  "http://192.168.1.1:5000/ctl/IPConn");
    return record;
}

}  // namespace fake

#endif
