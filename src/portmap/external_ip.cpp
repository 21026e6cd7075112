// SPDX-License-Identifier: BSD-3-Clause
// The gateway's external (WAN-side) IPv4 address.
#include <cerrno>

#include "portmap/soap_action.h"

using namespace upnpclient;

int QUVOUpnpIExternalIPGet(char *szExternalIP, int bufSize,
                           const QUVO_UPNP *pQuvoUpnp) {
    // Without room for one character the buffer would keep its old text.
    if (pQuvoUpnp == nullptr || szExternalIP == nullptr || bufSize < 1)
        return -1;
    if (!Initialised(pQuvoUpnp)) return -1;
    SoapAction soap;
    if (!soap.Locate(pQuvoUpnp)) return -1;
    if (!soap.Build("GetExternalIPAddress", kCannotAllocateAction)) {
        UPNPC_ERROR("failed to get external IP by using upnp, ret=%d\n", -1);
        return -1;
    }
    const int sent = soap.Send();
    if (sent != 0) {
        UPNPC_ERROR("Send action failed, error code: %d", sent);
        UPNPC_ERROR("failed to get external IP by using upnp, ret=%d\n", -1);
        return -1;
    }
    if (QUVOUpnpIFirstNodeText(soap.response(), "NewExternalIPAddress",
                               szExternalIP, bufSize) != 0) {
        const int error = errno;
        char errorText[128];
        UPNPC_ERROR("Failed to QUVOUpnpIFirstNodeText, errno=%s/%d\n",
                    ErrnoText(error, errorText, sizeof errorText), error);
        return -1;
    }
    // Only a globally routable address can be the gateway's public one.
    if (QUVOIsExternalIP(szExternalIP) == 0) {
        UPNPC_ERROR("QUVOIsExternalIP=%s is not valid", szExternalIP);
        return -1;
    }
    return 0;
}

extern "C" UPNPCLIENT_API int QUVOUpnpGatewayExternalIPGet(
    char *szExternalIP, int bufSize, const QUVO_UPNP *pQuvoUpnp) {
    if (szExternalIP == nullptr || bufSize < 1 || pQuvoUpnp == nullptr)
        return -1;
    if (!Initialised(pQuvoUpnp)) return -1;
    if (QUVOUpnpIExternalIPGet(szExternalIP, bufSize, pQuvoUpnp) < 0) {
        UPNPC_ERROR_TEXT("Fail to get gateway's external IP");
        return -1;
    }
    return 0;
}
