// SPDX-License-Identifier: BSD-3-Clause
// The client record's accessors and its diagnostic dump.
#include <cstddef>

#include "internal.h"
#include "log.h"
#include "text.h"
#include "upnp_record.h"

using namespace upnpclient;

static_assert(sizeof(int) == 4, "results and arguments are 32-bit");
static_assert(sizeof(QUVO_UPNP) == 5 * 4 + 5 * 512 + 4, "record layout");
static_assert(__builtin_offsetof(QUVO_UPNP, szIPActionURL) == 20,
              "record layout");
static_assert(__builtin_offsetof(QUVO_UPNP, szModelNumber) == 20 + 4 * 512,
              "record layout");
static_assert(__builtin_offsetof(QUVO_UPNP, clientHandle) == 20 + 5 * 512,
              "record layout");
static_assert(sizeof(QUVO_UPNP_PORTMAP) == 76, "entry layout");
static_assert(__builtin_offsetof(QUVO_UPNP_PORTMAP, protocol) == 4,
              "entry layout");
static_assert(__builtin_offsetof(QUVO_UPNP_PORTMAP, internalClient) == 8,
              "entry layout");
static_assert(__builtin_offsetof(QUVO_UPNP_PORTMAP, internalPort) == 24,
              "entry layout");
static_assert(__builtin_offsetof(QUVO_UPNP_PORTMAP, enabled) == 28,
              "entry layout");
static_assert(__builtin_offsetof(QUVO_UPNP_PORTMAP, description) == 32,
              "entry layout");
static_assert(__builtin_offsetof(QUVO_UPNP_PORTMAP, leaseDuration) == 72,
              "entry layout");

extern "C" {

UPNPCLIENT_API int QUVOUpnpErrGet(const QUVO_UPNP *pQuvoUpnp) {
    return pQuvoUpnp == nullptr ? -1 : pQuvoUpnp->upnpErrno;
}

UPNPCLIENT_API void QUVOUpnpErrSet(int code, QUVO_UPNP *pQuvoUpnp) {
    if (pQuvoUpnp != nullptr) pQuvoUpnp->upnpErrno = code;
}

UPNPCLIENT_API int QUVOUpnpGetActionURL(char *serviceType, char *actionURL,
                                        unsigned int serviceTypeSize,
                                        unsigned int actionURLSize,
                                        const QUVO_UPNP *pQuvoUpnp) {
    if (pQuvoUpnp == nullptr) return -1;
    const char *prefix = nullptr;
    const char *url = nullptr;
    if (pQuvoUpnp->szIPActionURL[0] != '\0') {
        prefix = kIPServicePrefix;
        url = pQuvoUpnp->szIPActionURL;
    } else if (pQuvoUpnp->szPPPActionURL[0] != '\0') {
        prefix = kPPPServicePrefix;
        url = pQuvoUpnp->szPPPActionURL;
    } else {
        return -1;
    }
    // Actions always speak version 1 of the service, which every later
    // version must still accept.
    std::snprintf(serviceType, serviceTypeSize, "%s1", prefix);
    CopyText(actionURL, actionURLSize, url);
    return 0;
}

UPNPCLIENT_API void DebugQuvoUpnp(const QUVO_UPNP *pQuvoUpnp) {
    if (pQuvoUpnp == nullptr) return;
    UPNPC_INFO(
        "isInit=%d upnpErrno=%d isIPService=%d isPPPService=%d "
        "szIPActionURL=%s szPPPActionURL=%s szManufacturer=%s "
        "szModelName=%s szModelNumber=%s",
        pQuvoUpnp->isInit, pQuvoUpnp->upnpErrno, pQuvoUpnp->isIPService,
        pQuvoUpnp->isPPPService, pQuvoUpnp->szIPActionURL,
        pQuvoUpnp->szPPPActionURL, pQuvoUpnp->szManufacturer,
        pQuvoUpnp->szModelName, pQuvoUpnp->szModelNumber);
}

}  // extern "C"
