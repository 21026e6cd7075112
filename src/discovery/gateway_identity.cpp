// SPDX-License-Identifier: BSD-3-Clause
#include "discovery/gateway_identity.h"

#include <cstring>

#include "internal.h"

namespace upnpclient {

namespace {

// Guarded by gDiscoveryMutex.
char gActionURL[kTextSize];
QUVO_UPNP_IDENTITY gIdentity;

// The action URL that the hand-over wrote: one of the two, never both.
const char *ActionURLOf(const QUVO_UPNP &record) {
    return record.szIPActionURL[0] != '\0' ? record.szIPActionURL
                                           : record.szPPPActionURL;
}

}  // namespace

void RememberVersion2Identity(const QUVO_UPNP &record,
                              const QUVO_UPNP_IDENTITY &identity) {
    CopyText(gActionURL, ActionURLOf(record));
    gIdentity = identity;
}

}  // namespace upnpclient

extern "C" UPNPCLIENT_API int QUVOUpnpGatewayV2IdentityGet(
    const QUVO_UPNP *pQuvoUpnp, QUVO_UPNP_IDENTITY *pIdentity) {
    using namespace upnpclient;
    if (pIdentity == nullptr) return -1;
    std::memset(pIdentity, 0, sizeof *pIdentity);
    if (pQuvoUpnp == nullptr) return -1;
    DiscoveryLock lock;
    const char *actionURL = ActionURLOf(*pQuvoUpnp);
    if (pQuvoUpnp->isGatewayFound == 0 || actionURL[0] == '\0' ||
        std::strcmp(actionURL, gActionURL) != 0)
        return -1;
    *pIdentity = gIdentity;
    return 0;
}
