// SPDX-License-Identifier: BSD-3-Clause
// Pinholes through the gateway's IPv6 firewall: the actions of its
// WANIPv6FirewallControl service, each sent to the router's IPv6 address
// from the address that the pinhole opens, and their answers read as
// untrusted input.
#include <arpa/inet.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "discovery/service_version.h"
#include "host/ipv6_host.h"
#include "http_url.h"
#include "portmap/soap_action.h"
#include "upnpclient-pinhole.h"

using namespace upnpclient;

namespace {

constexpr const char kFirewallServiceType[] =
    "urn:schemas-upnp-org:service:WANIPv6FirewallControl:1";
// The router's answer to CheckPinholeWorking while nothing has passed.
constexpr int kNoTrafficReceived = 709;
constexpr std::size_t kAddressSize = QUVO_UPNP_IPV6_TEXT_SIZE;

const char *ProtocolName(int protocol) {
    switch (protocol) {
        case QUVO_UPNP_PINHOLE_TCP:
            return "TCP";
        case QUVO_UPNP_PINHOLE_UDP:
            return "UDP";
        default:
            return "any protocol";
    }
}

// An IPv6 address text in the form the router compares with: parsed and
// written again, so that one address has one text. false for anything
// else, IPv4-mapped addresses included.
bool CanonicalAddress(const char *text, char (&canonical)[kAddressSize],
                      in6_addr *address) {
    if (inet_pton(AF_INET6, text, address) != 1 ||
        IN6_IS_ADDR_V4MAPPED(address))
        return false;
    inet_ntop(AF_INET6, address, canonical, sizeof canonical);
    return true;
}

// The whole text as an unsigned decimal of at most five digits up to max;
// -1 otherwise (a sign, blanks, another character, a larger number).
long ReadDecimal(const char *text, long max) {
    const std::size_t length = std::strlen(text);
    if (length == 0 || length > 5 || std::strspn(text, "0123456789") != length)
        return -1;
    const long value = std::strtol(text, nullptr, 10);
    return value <= max ? value : -1;
}

// A UPnP boolean: 1, 0 or -1 for a text that is none.
int ReadBoolean(const char *text) {
    static constexpr struct {
        const char *text;
        int value;
    } kWords[] = {{"1", 1}, {"true", 1},  {"yes", 1},
                  {"0", 0}, {"false", 0}, {"no", 0}};
    for (const auto &word : kWords)
        if (strcasecmp(text, word.text) == 0) return word.value;
    return -1;
}

// The text of an answer's element, read whole: a text too long for the
// buffer is no value of ours. false when it is missing or does not fit.
bool AnswerText(IXML_Document *response, const char *name,
                char (&text)[kTextSize]) {
    return FirstNodeText(response, name, text, sizeof text) == 0 &&
           std::strlen(text) < sizeof text - 1;
}

// The control URL's port and path on the router's address. A query or a
// fragment right after the authority has no path to go with.
bool AtRouter(const char *controlURL, const char *router,
              char (&url)[kTextSize]) {
    HttpUrl parts;
    if (!ReadHttpUrl(controlURL, &parts) || parts.port == 0 ||
        (*parts.path != '\0' && *parts.path != '/'))
        return false;
    const int length = std::snprintf(url, sizeof url, "http://[%s]:%u%s",
                                     router, static_cast<unsigned>(parts.port),
                                     *parts.path == '\0' ? "/" : parts.path);
    return length > 0 && static_cast<std::size_t>(length) < sizeof url;
}

// The checks of every pinhole record before anything is sent.
bool ValidPinhole(const QUVO_UPNP_PINHOLE *pinhole) {
    if (pinhole->internalPort < 1 || pinhole->internalPort > 65535 ||
        !IsPort(pinhole->remotePort) ||
        (pinhole->protocol != QUVO_UPNP_PINHOLE_TCP &&
         pinhole->protocol != QUVO_UPNP_PINHOLE_UDP &&
         pinhole->protocol != QUVO_UPNP_PINHOLE_ANY_PROTOCOL)) {
        UPNPC_ERROR(
            "pinhole of protocol %d, internal port %d, remote port %d cannot "
            "be asked for",
            pinhole->protocol, pinhole->internalPort, pinhole->remotePort);
        return false;
    }
    return true;
}

bool ValidLease(int seconds) {
    if (seconds >= 1 && seconds <= QUVO_UPNP_PINHOLE_LEASE_MAX_SECONDS)
        return true;
    UPNPC_ERROR("a pinhole's lease of %d s cannot be asked for", seconds);
    return false;
}

// Aims the action at the firewall's control URL on the router's IPv6
// address, once the kernel is known to send from the pinhole's internal
// address: the UPnP stack cannot be told which address to send from, and
// the router refuses (606) a request from any other. 0, or
// QUVO_UPNP_PINHOLE_WRONG_SOURCE, or -1; the internal address in its
// canonical form into internal.
int AimAtRouter(const QUVO_UPNP *record, QUVO_UPNP_PINHOLE *pinhole,
                char (&internal)[kAddressSize], SoapAction *soap) {
    char controlURL[kTextSize] = {};
    if (!FirewallControlURL(FactsKey(record), controlURL)) {
        UPNPC_ERROR_TEXT(
            "the gateway offers no WANIPv6FirewallControl service");
        return -1;
    }
    in6_addr internalAddress{}, sourceAddress{};
    if (!CanonicalAddress(pinhole->szInternalClient, internal,
                          &internalAddress)) {
        UPNPC_ERROR("a pinhole's internal address must be IPv6, not \"%s\"",
                    pinhole->szInternalClient);
        return -1;
    }
    char router[kAddressSize] = {}, source[kAddressSize] = {};
    if (QUVOUpnpIIPv6PathGet(router, source, nullptr) != 0) return -1;
    char canonicalSource[kAddressSize] = {};
    if (!CanonicalAddress(source, canonicalSource, &sourceAddress)) return -1;
    CopyText(pinhole->szSourceIP, canonicalSource);
    if (!IN6_ARE_ADDR_EQUAL(&internalAddress, &sourceAddress)) {
        UPNPC_ERROR(
            "not sent: a pinhole request for %s would leave from %s, and the "
            "router refuses one from another address than the pinhole's",
            internal, canonicalSource);
        return QUVO_UPNP_PINHOLE_WRONG_SOURCE;
    }
    char url[kTextSize] = {};
    if (!AtRouter(controlURL, router, url)) {
        UPNPC_ERROR("the firewall's control URL %s has no port and path to use",
                    controlURL);
        return -1;
    }
    soap->Aim(record, kFirewallServiceType, url);
    return 0;
}

// Sends the built action and records its result.
int SendRecorded(SoapAction *soap, const char *actionName, int32_t *upnpErrno) {
    const int sent = soap->Send();
    *upnpErrno = sent;
    if (sent != UPNP_E_SUCCESS)
        UPNPC_ERROR("%s to %s failed %d", actionName, soap->controlURL(), sent);
    return sent;
}

// The answer was no answer to the action.
int BadAnswer(int32_t *upnpErrno, const char *what) {
    UPNPC_ERROR("the router's answer holds no %s", what);
    *upnpErrno = UPNP_E_BAD_RESPONSE;
    return -1;
}

bool Usable(const QUVO_UPNP *record, const QUVO_UPNP_PINHOLE *pinhole) {
    return record != nullptr && pinhole != nullptr && Initialised(record);
}

bool ValidID(const QUVO_UPNP_PINHOLE *pinhole) {
    if (IsPort(pinhole->uniqueID)) return true;
    UPNPC_ERROR("no pinhole has the identifier %d", pinhole->uniqueID);
    return false;
}

// The request on one existing pinhole, by its identifier, with its reply
// element read into text when one is named. 0, the source's verdict, or
// the send's result.
int OnPinhole(QUVO_UPNP_PINHOLE *pinhole, const QUVO_UPNP *record,
              const char *actionName, const char *leaseText,
              const char *replyName, char (&text)[kTextSize], bool *hasText) {
    if (!Usable(record, pinhole) || !ValidID(pinhole)) return -1;
    char internal[kAddressSize] = {};
    SoapAction soap;
    const int aimed = AimAtRouter(record, pinhole, internal, &soap);
    if (aimed != 0) return aimed;
    PortText id{};
    FormatPortText(pinhole->uniqueID, "pinhole identifier", &id);
    const bool built =
        leaseText == nullptr
            ? soap.Build(actionName, kCannotAllocateAction, "UniqueID", id.text)
            : soap.Build(actionName, kCannotAllocateAction, "UniqueID", id.text,
                         "NewLeaseTime", leaseText);
    if (!built) return -1;
    const int sent = SendRecorded(&soap, actionName, &pinhole->upnpErrno);
    // A router's fault of that number is no verdict of ours on the source.
    if (sent == QUVO_UPNP_PINHOLE_WRONG_SOURCE) return -1;
    if (sent == UPNP_E_SUCCESS && replyName != nullptr)
        *hasText = AnswerText(soap.response(), replyName, text);
    return sent;
}

}  // namespace

extern "C" {

UPNPCLIENT_API int QUVOUpnpFirewallStatusGet(const QUVO_UPNP *pQuvoUpnp,
                                             QUVO_UPNP_FIREWALL *pStatus) {
    if (pQuvoUpnp == nullptr || pStatus == nullptr || !Initialised(pQuvoUpnp))
        return -1;
    *pStatus = QUVO_UPNP_FIREWALL{};
    // Anyone on the LAN may ask, so the question takes the control URL as
    // the description gave it, with no IPv6 path needed.
    char controlURL[kTextSize] = {};
    if (!FirewallControlURL(FactsKey(pQuvoUpnp), controlURL)) {
        UPNPC_ERROR_TEXT(
            "the gateway offers no WANIPv6FirewallControl service");
        return -1;
    }
    SoapAction soap;
    soap.Aim(pQuvoUpnp, kFirewallServiceType, controlURL);
    if (!soap.Build("GetFirewallStatus", kCannotAllocateAction) ||
        SendRecorded(&soap, "GetFirewallStatus", &pStatus->upnpErrno) !=
            UPNP_E_SUCCESS)
        return -1;
    char enabled[kTextSize] = {}, allowed[kTextSize] = {};
    const int isEnabled =
        AnswerText(soap.response(), "FirewallEnabled", enabled)
            ? ReadBoolean(enabled)
            : -1;
    const int isAllowed =
        AnswerText(soap.response(), "InboundPinholeAllowed", allowed)
            ? ReadBoolean(allowed)
            : -1;
    if (isEnabled < 0 || isAllowed < 0)
        return BadAnswer(&pStatus->upnpErrno, "firewall status");
    pStatus->isEnabled = isEnabled;
    pStatus->isInboundPinholeAllowed = isAllowed;
    UPNPC_INFO("[Flow] IPv6 firewall %s, inbound pinholes %s",
               isEnabled ? "enabled" : "disabled",
               isAllowed ? "allowed" : "not allowed");
    return 0;
}

UPNPCLIENT_API int QUVOUpnpPinholeAdd(QUVO_UPNP_PINHOLE *pPinhole,
                                      const QUVO_UPNP *pQuvoUpnp) {
    if (!Usable(pQuvoUpnp, pPinhole) || !ValidPinhole(pPinhole) ||
        !ValidLease(pPinhole->leaseSeconds))
        return -1;
    char remote[kAddressSize] = {};
    in6_addr remoteAddress{};
    if (pPinhole->szRemoteHost[0] != '\0' &&
        !CanonicalAddress(pPinhole->szRemoteHost, remote, &remoteAddress)) {
        UPNPC_ERROR("a pinhole's remote host must be IPv6, not \"%s\"",
                    pPinhole->szRemoteHost);
        return -1;
    }
    if (pPinhole->szInternalClient[0] == '\0' &&
        QUVOUpnpPinholeAddressGet(pPinhole->szInternalClient,
                                  sizeof pPinhole->szInternalClient) != 0)
        return -1;
    char internal[kAddressSize] = {};
    SoapAction soap;
    const int aimed = AimAtRouter(pQuvoUpnp, pPinhole, internal, &soap);
    if (aimed != 0) return aimed;
    PortText remotePort{}, internalPort{};
    FormatPortText(pPinhole->remotePort, "remote port", &remotePort);
    FormatPortText(pPinhole->internalPort, "internal port", &internalPort);
    char protocol[8], lease[12];
    std::snprintf(protocol, sizeof protocol, "%d", pPinhole->protocol);
    std::snprintf(lease, sizeof lease, "%d", pPinhole->leaseSeconds);
    if (!soap.Build("AddPinhole", kCannotAllocateAction, "RemoteHost", remote,
                    "RemotePort", remotePort.text, "InternalClient", internal,
                    "InternalPort", internalPort.text, "Protocol", protocol,
                    "LeaseTime", lease) ||
        SendRecorded(&soap, "AddPinhole", &pPinhole->upnpErrno) !=
            UPNP_E_SUCCESS)
        return -1;
    char text[kTextSize] = {};
    const long id = AnswerText(soap.response(), "UniqueID", text)
                        ? ReadDecimal(text, 65535)
                        : -1;
    if (id < 0)
        return BadAnswer(&pPinhole->upnpErrno, "UniqueID of 0 to 65535");
    pPinhole->uniqueID = static_cast<int32_t>(id);
    CopyText(pPinhole->szInternalClient, internal);
    UPNPC_INFO("[Flow] pinhole %ld: %s to [%s]:%d for %d s", id,
               ProtocolName(pPinhole->protocol), internal,
               pPinhole->internalPort, pPinhole->leaseSeconds);
    return 0;
}

UPNPCLIENT_API int QUVOUpnpPinholeUpdate(QUVO_UPNP_PINHOLE *pPinhole,
                                         const QUVO_UPNP *pQuvoUpnp) {
    if (pPinhole == nullptr || !ValidLease(pPinhole->leaseSeconds)) return -1;
    char lease[12], text[kTextSize];
    std::snprintf(lease, sizeof lease, "%d", pPinhole->leaseSeconds);
    bool unused = false;
    const int result = OnPinhole(pPinhole, pQuvoUpnp, "UpdatePinhole", lease,
                                 nullptr, text, &unused);
    return result == UPNP_E_SUCCESS || result == QUVO_UPNP_PINHOLE_WRONG_SOURCE
               ? result
               : -1;
}

UPNPCLIENT_API int QUVOUpnpPinholeDelete(QUVO_UPNP_PINHOLE *pPinhole,
                                         const QUVO_UPNP *pQuvoUpnp) {
    char text[kTextSize];
    bool unused = false;
    const int result = OnPinhole(pPinhole, pQuvoUpnp, "DeletePinhole", nullptr,
                                 nullptr, text, &unused);
    return result == UPNP_E_SUCCESS || result == QUVO_UPNP_PINHOLE_WRONG_SOURCE
               ? result
               : -1;
}

UPNPCLIENT_API int QUVOUpnpPinholeCheck(QUVO_UPNP_PINHOLE *pPinhole,
                                        const QUVO_UPNP *pQuvoUpnp) {
    char text[kTextSize] = {};
    bool hasText = false;
    const int result = OnPinhole(pPinhole, pQuvoUpnp, "CheckPinholeWorking",
                                 nullptr, "IsWorking", text, &hasText);
    if (result == kNoTrafficReceived) return 0;
    if (result == QUVO_UPNP_PINHOLE_WRONG_SOURCE) return result;
    if (result != UPNP_E_SUCCESS) return -1;
    const int working = hasText ? ReadBoolean(text) : -1;
    if (working < 0) return BadAnswer(&pPinhole->upnpErrno, "IsWorking");
    return working;
}

}  // extern "C"
