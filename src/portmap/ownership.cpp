// SPDX-License-Identifier: BSD-3-Clause
// Whether a port is free, mapped to this host or mapped to another device.
#include <cstring>

#include "portmap/entry_fields.h"
#include "portmap/steps.h"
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
    CodeTrail trail;
    const Ownership found = QueryOwner(
        szLocalIP, port, ProtocolWord(szProtocol), pQuvoUpnp, &trail);
    PublishErrno(trail, 0, pQuvoUpnp);
    if (found.sent) return found.owner;
    // Callers of the exported test have always had a query that failed
    // before sending decided on the code that an earlier operation left in
    // the record; the library's own steps never read it.
    return MeansNoEntry(QUVOUpnpErrGet(pQuvoUpnp))
               ? QUVO_UPNP_PORT_FREE
               : QUVO_UPNP_PORT_CHECK_FAILED;
}

}  // extern "C"

namespace upnpclient {

Ownership QueryOwner(const char *localIP, int port, const char *protocolWord,
                     const QUVO_UPNP *record, CodeTrail *trail) {
    QUVO_UPNP_PORTMAP entry = {};
    const std::optional<int> sent =
        QuerySpecificEntry(port, protocolWord, record, &entry, trail);
    if (!sent) return {QUVO_UPNP_PORT_CHECK_FAILED, false};
    if (*sent != 0)
        return {MeansNoEntry(*sent) ? QUVO_UPNP_PORT_FREE
                                    : QUVO_UPNP_PORT_CHECK_FAILED,
                true};
    int status = QUVO_UPNP_STATUS_NOT_MAPPED;
    QUVOUpnpPortMappingStatusParse(localIP, &entry, &status);
    switch (status) {
        case QUVO_UPNP_STATUS_OTHER_HOST:
            return {QUVO_UPNP_PORT_OTHER_DEVICE, true};
        case QUVO_UPNP_STATUS_THIS_HOST:
            return {QUVO_UPNP_PORT_THIS_HOST, true};
        default:
            return {QUVO_UPNP_PORT_FREE, true};
    }
}

}  // namespace upnpclient
