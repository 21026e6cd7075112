// SPDX-License-Identifier: BSD-3-Clause
// The description parser: confirms that an announcing device is the default
// gateway, downloads its description, reads make, model and the control URL
// of its WAN connection service, and hands the result to the client record.
#include <cstring>

#include "discovery/description_download.h"
#include "discovery/gateway_confirm.h"
#include "internal.h"

using namespace upnpclient;

namespace {

// The device types whose make and model describe the gateway; compared as
// whole texts, so only version 1 selects one.
constexpr const char *kSelectedDeviceTypes[] = {
    "urn:schemas-upnp-org:device:InternetGatewayDevice:1",
    "urn:schemas-upnp-org:device:WANConnectionDevice:1",
};

constexpr const char kNoModeInformation[] =
    "Cannot get mode information of gateway";

// Working state of one call: nothing of it outlives the call, and the
// client record sees it only as a whole, in the hand-over.
struct ParseState {
    QUVO_UPNP result;
    char urlBase[kTextSize];
    char ipControlURL[kTextSize];
    char pppControlURL[kTextSize];
};

bool IsSelectedDeviceType(const char *deviceType) {
    for (const char *selected : kSelectedDeviceTypes)
        if (std::strcmp(deviceType, selected) == 0) return true;
    return false;
}

IXML_NodeList *ElementsOf(IXML_Node *element, const char *tagName) {
    if (element == nullptr || ixmlNode_getNodeType(element) != eELEMENT_NODE)
        return nullptr;
    return ixmlElement_getElementsByTagName(
        reinterpret_cast<IXML_Element *>(element), tagName);
}

// Reads make and model from the first selected device that has any of the
// three elements. false (after its messages) when a present one is empty.
bool ReadMakeAndModel(IXML_Document *description, QUVO_UPNP *result) {
    const XmlNodeList deviceTypes(
        ixmlDocument_getElementsByTagName(description, "deviceType"));
    if (deviceTypes.empty()) {
        UPNPC_ERROR_TEXT(
            "cannot find any tag named \"deviceType\" from description\n");
        UPNPC_ERROR_TEXT(kNoModeInformation);
        return false;
    }

    for (unsigned long i = 0; i < deviceTypes.size(); ++i) {
        IXML_Node *deviceType = deviceTypes.item(i);
        char text[kTextSize] = {};
        if (QUVOUpnpINodeText(deviceType, text, sizeof text) != 0) continue;
        if (!IsSelectedDeviceType(text)) continue;

        IXML_Node *device = ixmlNode_getParentNode(deviceType);
        struct {
            XmlNodeList elements;
            char *field;
            const char *failure;
        } const identity[] = {
            {XmlNodeList(ElementsOf(device, "manufacturer")),
             result->szManufacturer, "Fail to get Manufacturer information."},
            {XmlNodeList(ElementsOf(device, "modelName")), result->szModelName,
             "Fail to get Model information."},
            {XmlNodeList(ElementsOf(device, "modelNumber")),
             result->szModelNumber, "Fail to get Model version information."},
        };
        bool anyPresent = false;
        for (const auto &item : identity) anyPresent |= !item.elements.empty();
        if (!anyPresent) {
            UPNPC_ERROR(
                "found %s from XML, but cannot find any tag named "
                "'manufacturer', 'modelName', 'modelNumber' from "
                "description\n",
                text);
            continue;
        }

        for (const auto &item : identity) {
            if (item.elements.empty()) continue;
            char value[kTextSize] = {};
            if (QUVOUpnpINodeText(item.elements.item(0), value, sizeof value) !=
                0) {
                UPNPC_ERROR_TEXT(item.failure);
                UPNPC_ERROR_TEXT(kNoModeInformation);
                return false;
            }
            QLIBCStrTrimSpace(value, 0);
            CopyText(item.field, kTextSize, value);
        }
        break;
    }
    return true;
}

// The URL base, or else the location's scheme, host and port.
void ReadURLBase(IXML_Document *description, const char *location,
                 char (&urlBase)[kTextSize]) {
    if (QUVOUpnpIFirstNodeText(description, "URLBase", urlBase,
                               sizeof urlBase) == 0)
        return;
    CopyText(urlBase, location);
    // The gateway test has shown that the location begins with "http://".
    char *path = std::strchr(urlBase + 7, '/');
    if (path != nullptr) *path = '\0';
}

bool IsAbsoluteURL(const char *controlURL) {
    return std::strstr(controlURL, "http://") != nullptr;
}

// The characters that a URL may hold: unreserved, reserved and "%". The
// stack stops a URL at any other byte (a space, CR LF, a Latin-1 byte), so
// actions would go to a shorter path than the one the record shows.
bool IsURLCharacter(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c >= '0' && c <= '9') ||
           std::strchr("-._~:/?#[]@!$&'()*+,;=%", c) != nullptr;
}

bool IsURLText(const char *text) {
    for (; *text != '\0'; ++text)
        if (!IsURLCharacter(static_cast<unsigned char>(*text))) return false;
    return true;
}

// A control URL counts only when the action URL made of it fits its field
// whole and holds nothing but URL characters: a URL cut short, here or by
// the stack, would send actions somewhere else.
void TakeControlURL(IXML_Node *serviceType, const char *serviceTypeText,
                    const char *urlBase, char (&controlURL)[kTextSize]) {
    char text[kTextSize] = {};
    const long length =
        CopyElementText(ControlURLElement(serviceType), text, sizeof text);
    if (length < 0) return;
    const std::size_t actionURLLength =
        static_cast<std::size_t>(length) +
        (IsAbsoluteURL(text) ? 0 : std::strlen(urlBase));
    if (actionURLLength >= kTextSize) {
        UPNPC_ERROR(
            "controlURL of %s does not fit an action URL, service skipped\n",
            serviceTypeText);
        return;
    }
    if (!IsURLText(text)) {
        UPNPC_ERROR(
            "controlURL of %s holds a byte that no URL may hold, service "
            "skipped\n",
            serviceTypeText);
        return;
    }
    CopyText(controlURL, text);
}

// Of several services of one kind, the last whose control URL can be read
// wins; the walk is never cut short.
void ReadServices(IXML_Document *description, ParseState *state) {
    const XmlNodeList serviceTypes(
        ixmlDocument_getElementsByTagName(description, "serviceType"));
    if (serviceTypes.empty()) UPNPC_ERROR_TEXT("cannot find any services\n");

    for (unsigned long i = 0; i < serviceTypes.size(); ++i) {
        IXML_Node *serviceType = serviceTypes.item(i);
        char text[kTextSize] = {};
        if (QUVOUpnpINodeText(serviceType, text, sizeof text) != 0) continue;
        if (IsIPService(text)) {
            state->result.isIPService = 1;
            TakeControlURL(serviceType, text, state->urlBase,
                           state->ipControlURL);
        } else if (IsPPPService(text)) {
            state->result.isPPPService = 1;
            TakeControlURL(serviceType, text, state->urlBase,
                           state->pppControlURL);
        }
    }
}

void ComposeActionURL(char (&actionURL)[kTextSize], const char *urlBase,
                      const char *controlURL) {
    if (IsAbsoluteURL(controlURL)) {
        CopyText(actionURL, controlURL);
        return;
    }
    // The two are joined as they stand: no "/" is added or removed.
    JoinText(actionURL, sizeof actionURL, urlBase, controlURL);
}

// Only the IP service's action URL is composed when there is one.
bool ComposeActionURLs(ParseState *state) {
    if (state->ipControlURL[0] != '\0') {
        ComposeActionURL(state->result.szIPActionURL, state->urlBase,
                         state->ipControlURL);
    } else if (state->pppControlURL[0] != '\0') {
        ComposeActionURL(state->result.szPPPActionURL, state->urlBase,
                         state->pppControlURL);
    } else {
        return false;
    }
    return true;
}

// The first delivery wins, and nothing is delivered once the window is
// closed: both are decided under the lock that initialisation polls with.
int HandOver(const QUVO_UPNP &result, QUVO_UPNP *record) {
    DiscoveryLock lock;
    if (__atomic_load_n(&gIsDiscoveryDone, __ATOMIC_RELAXED) != 0) return -1;
    if (record->isGatewayFound == 0) {
        record->isIPService = result.isIPService;
        record->isPPPService = result.isPPPService;
        CopyText(record->szIPActionURL, result.szIPActionURL);
        CopyText(record->szPPPActionURL, result.szPPPActionURL);
        CopyText(record->szManufacturer, result.szManufacturer);
        CopyText(record->szModelName, result.szModelName);
        CopyText(record->szModelNumber, result.szModelNumber);
        record->isGatewayFound = 1;
        // Initialisation need not wait for its next poll.
        pthread_cond_broadcast(&gHandOverCondition);
    }
    UPNPC_INFO("[Flow] Copy Parse Result: IPActionURL:%s PPPActionURL:%s",
               record->szIPActionURL, record->szPPPActionURL);
    return 0;
}

}  // namespace

int QUVOUpnpIDescriptionParse(const UpnpDiscovery *discovery,
                              QUVO_UPNP *pQuvoUpnp) {
    ParseState state = {};
    // A fast exit without the lock; the hand-over tests the flag again
    // under it, and that test alone decides.
    if (__atomic_load_n(&gIsDiscoveryDone, __ATOMIC_RELAXED) != 0) return -1;
    if (pQuvoUpnp == nullptr || discovery == nullptr) return -1;
    const char *location = UpnpDiscovery_get_Location_cstr(discovery);
    if (location == nullptr) return -1;

    UPNPC_INFO("url=%s", location);
    if (!IsDefaultGatewayLocation(location)) return -1;
    UPNPC_INFO("[Flow] confirm %s is gateway\n", location);

    XmlDocument description;
    const int downloaded = DownloadDescription(location, description.receive());
    if (downloaded != UPNP_E_SUCCESS) {
        UPNPC_ERROR("download xml failed from %s, upnp_errno=%d\n", location,
                    downloaded);
        return -1;
    }
    UPNPC_INFO("[Flow] download xml doc=%s success\n", location);

    if (!ReadMakeAndModel(description.get(), &state.result)) return -1;
    UPNPC_INFO("[FLow] brand=%s model=%s version=%s",
               state.result.szManufacturer, state.result.szModelName,
               state.result.szModelNumber);
    ReadURLBase(description.get(), location, state.urlBase);
    ReadServices(description.get(), &state);
    if (!ComposeActionURLs(&state)) return -1;
    // The description is freed after the lock has been released.
    return HandOver(state.result, pQuvoUpnp);
}
