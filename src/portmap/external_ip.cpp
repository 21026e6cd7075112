// SPDX-License-Identifier: BSD-3-Clause
// The gateway's external (WAN-side) IPv4 address.
#include <arpa/inet.h>

#include <cerrno>
#include <cstring>

#include "portmap/soap_action.h"

using namespace upnpclient;

namespace {

// What one exchange gave beyond the worker's result: the send's result,
// and whether the answer had the address element at all.
struct ExternalIPAnswer {
    int sent = UPNP_E_SUCCESS;
    bool hasElement = false;
};

// The exchange on checked arguments: a buffer with room for one character
// at least (else it would keep its old text), an initialised record.
int ExchangeExternalIP(char *szExternalIP, int bufSize,
                       const QUVO_UPNP *pQuvoUpnp, ExternalIPAnswer *answer) {
    SoapAction soap;
    if (!soap.Locate(pQuvoUpnp)) return -1;
    if (!soap.Build("GetExternalIPAddress", kCannotAllocateAction)) {
        UPNPC_ERROR("failed to get external IP by using upnp, ret=%d\n", -1);
        return -1;
    }
    answer->sent = soap.Send();
    if (answer->sent != 0) {
        UPNPC_ERROR("Send action failed, error code: %d", answer->sent);
        UPNPC_ERROR("failed to get external IP by using upnp, ret=%d\n", -1);
        return -1;
    }
    answer->hasElement =
        !XmlNodeList(ixmlDocument_getElementsByTagName(soap.response(),
                                                       "NewExternalIPAddress"))
             .empty();
    if (FirstNodeText(soap.response(), "NewExternalIPAddress", szExternalIP,
                      bufSize) != 0) {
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

// 100.64.0.0/10, the block that carriers number their own NAT's inside in
// (RFC 6598).
bool IsSharedAddress(const in_addr &address) {
    return (ntohl(address.s_addr) & 0xFFC00000u) == 0x64400000u;
}

// What kind of address a text that the platform did not take as public
// is; -1 for a text that is no IPv4 address.
int KindOfRefused(const char *text) {
    in_addr address;
    if (inet_pton(AF_INET, text, &address) != 1) return -1;
    if (address.s_addr == INADDR_ANY) return QUVO_UPNP_EXTERNAL_NONE;
    if (IsSharedAddress(address)) return QUVO_UPNP_EXTERNAL_SHARED;
    return QUVO_UPNP_EXTERNAL_PRIVATE;
}

}  // namespace

extern "C" UPNPCLIENT_API int QUVOUpnpGatewayExternalIPGet(
    char *szExternalIP, int bufSize, const QUVO_UPNP *pQuvoUpnp) {
    if (szExternalIP == nullptr || bufSize < 1 || pQuvoUpnp == nullptr)
        return -1;
    if (!Initialised(pQuvoUpnp)) return -1;
    ExternalIPAnswer answer;
    if (ExchangeExternalIP(szExternalIP, bufSize, pQuvoUpnp, &answer) < 0) {
        UPNPC_ERROR_TEXT("Fail to get gateway's external IP");
        return -1;
    }
    return 0;
}

extern "C" UPNPCLIENT_API int QUVOUpnpGatewayExternalIPCheck(
    char *szExternalIP, int bufSize, QUVO_UPNP *pQuvoUpnp) {
    if (szExternalIP == nullptr || bufSize < 1 || pQuvoUpnp == nullptr)
        return -1;
    if (!Initialised(pQuvoUpnp)) return -1;
    // The whole text is judged, and only then cut to the caller's buffer.
    char text[kTextSize] = {};
    ExternalIPAnswer answer;
    const int result =
        ExchangeExternalIP(text, sizeof text, pQuvoUpnp, &answer);
    if (answer.sent != UPNP_E_SUCCESS) {
        pQuvoUpnp->upnpErrno = answer.sent;
        return -1;
    }
    int kind = QUVO_UPNP_EXTERNAL_PUBLIC;
    if (result != 0) {
        // An empty element is the answer of a router that has no address
        // on its WAN side; a missing one is no answer to the action.
        kind = text[0] == '\0'
                   ? (answer.hasElement ? QUVO_UPNP_EXTERNAL_NONE : -1)
                   : KindOfRefused(text);
    }
    if (kind < 0) {
        pQuvoUpnp->upnpErrno = UPNP_E_BAD_RESPONSE;
        return -1;
    }
    pQuvoUpnp->upnpErrno = 0;
    CopyText(szExternalIP, static_cast<std::size_t>(bufSize), text);
    return kind;
}
