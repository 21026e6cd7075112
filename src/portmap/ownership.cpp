// SPDX-License-Identifier: BSD-3-Clause
// Whether a port is free, mapped to this host or mapped to another device.
#include <cstring>

#include "internal.h"
#include "portmap/upnp_errors.h"

using namespace upnpclient;

namespace {

// Codes with which gateways say that no such entry exists.
bool MeansNoEntry(int upnpError) {
    return upnpError == kUpnpNoSuchEntryInArray ||
           upnpError == kUpnpSpecifiedArrayIndexInvalid ||
           upnpError == kUpnpActionFailed;
}

}  // namespace

extern "C" {

UPNPCLIENT_API int QUVOUpnpPortMappingStatusParse(
    const char *szLocalIP, const QUVO_UPNP_PORTMAP *pEntry, int *pStatus) {
    if (szLocalIP == nullptr || pEntry == nullptr || pStatus == nullptr) {
        QLIBCErrSetEx(QUVO_ERR_BAD_PARAMETERS, kModule, __LINE__);
        return -1;
    }
    const std::size_t clientLength =
        strnlen(pEntry->internalClient, sizeof pEntry->internalClient);
    if (clientLength == 0 || pEntry->enabled == 0)
        *pStatus = QUVO_UPNP_STATUS_NOT_MAPPED;
    // A client text that the query had to cut is never this host's.
    else if (std::memchr(pEntry->internalClient, kCutClientMark,
                         clientLength) != nullptr)
        *pStatus = QUVO_UPNP_STATUS_OTHER_HOST;
    else if (clientLength < sizeof pEntry->internalClient &&
             std::strcmp(pEntry->internalClient, szLocalIP) == 0)
        *pStatus = QUVO_UPNP_STATUS_THIS_HOST;
    else
        *pStatus = QUVO_UPNP_STATUS_OTHER_HOST;
    return 0;
}

UPNPCLIENT_API int QUVOUpnpIsPortMapFound(const char *szLocalIP, int port,
                                          const char *szProtocol,
                                          QUVO_UPNP *pQuvoUpnp) {
    if (szLocalIP == nullptr || szProtocol == nullptr || pQuvoUpnp == nullptr)
        return QUVO_UPNP_PORT_CHECK_FAILED;
    if (!Initialised(pQuvoUpnp)) return QUVO_UPNP_PORT_CHECK_FAILED;
    if (!PortInRange(port, "port")) return QUVO_UPNP_PORT_CHECK_FAILED;
    QUVO_UPNP_PORTMAP entry = {};
    if (QUVOUpnpPortMappingFind(port, ProtocolWord(szProtocol), pQuvoUpnp,
                                &entry) < 0) {
        // A query that failed before sending leaves the code of an earlier
        // operation in the record; that code decides all the same.
        return MeansNoEntry(QUVOUpnpErrGet(pQuvoUpnp))
                   ? QUVO_UPNP_PORT_FREE
                   : QUVO_UPNP_PORT_CHECK_FAILED;
    }
    int status = QUVO_UPNP_STATUS_NOT_MAPPED;
    QUVOUpnpPortMappingStatusParse(szLocalIP, &entry, &status);
    switch (status) {
        case QUVO_UPNP_STATUS_OTHER_HOST:
            return QUVO_UPNP_PORT_OTHER_DEVICE;
        case QUVO_UPNP_STATUS_THIS_HOST:
            return QUVO_UPNP_PORT_THIS_HOST;
        default:
            return QUVO_UPNP_PORT_FREE;
    }
}

}  // extern "C"
