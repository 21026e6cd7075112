// SPDX-License-Identifier: BSD-3-Clause
// The reader of a device description: make and model, the URL base and the
// control URLs of the WAN connection services, composed into action URLs.
#include "discovery/description_read.h"

#include <cstring>

#include "discovery/service_version.h"
#include "log.h"
#include "text.h"
#include "upnp_record.h"
#include "xml/dom.h"

using namespace upnpclient;

namespace {

// The device types whose make and model describe the gateway in the
// record; compared as whole texts, so only version 1 selects one.
constexpr const char *kSelectedDeviceTypes[] = {
    "urn:schemas-upnp-org:device:InternetGatewayDevice:1",
    "urn:schemas-upnp-org:device:WANConnectionDevice:1",
};
// The same for the identity that is kept beside the record.
constexpr const char *kVersion2DeviceTypes[] = {
    "urn:schemas-upnp-org:device:InternetGatewayDevice:2",
    "urn:schemas-upnp-org:device:WANConnectionDevice:2",
};
using DeviceTypes = const char *const (&)[2];

// The IPv6 firewall's service, whichever version; found in the same walk.
constexpr const char kFirewallServicePrefix[] =
    "urn:schemas-upnp-org:service:WANIPv6FirewallControl:";

constexpr const char kNoModeInformation[] =
    "Cannot get mode information of gateway";

// Working state of one read: what it writes out, and the texts it
// composes that from.
struct ParseState {
    DescriptionRecord *out;
    char urlBase[kTextSize];
    char ipControlURL[kTextSize];
    char pppControlURL[kTextSize];
    char firewallControlURL[kTextSize];
};

bool IsOneOf(const char *deviceType, DeviceTypes types) {
    for (const char *selected : types)
        if (std::strcmp(deviceType, selected) == 0) return true;
    return false;
}

// Where a walk of the device types writes make and model, and whether it
// logs what it finds wanting: the record's walk does, the one for the
// version 2 identity, which no caller of the record's looks for, does not.
struct IdentityFields {
    char *manufacturer;
    char *modelName;
    char *modelNumber;
    bool logged;
};

IXML_NodeList *ElementsOf(IXML_Node *element, const char *tagName) {
    if (element == nullptr || ixmlNode_getNodeType(element) != eELEMENT_NODE)
        return nullptr;
    return ixmlElement_getElementsByTagName(
        reinterpret_cast<IXML_Element *>(element), tagName);
}

// Reads make and model from the first device of one of the types that has
// any of the three elements. false (after its messages) when a present one
// is empty.
bool ReadIdentity(const XmlNodeList &deviceTypes, DeviceTypes types,
                  const IdentityFields &fields) {
    for (unsigned long i = 0; i < deviceTypes.size(); ++i) {
        IXML_Node *deviceType = deviceTypes.item(i);
        char text[kTextSize] = {};
        if (NodeText(deviceType, text, sizeof text) != 0) continue;
        if (!IsOneOf(text, types)) continue;

        IXML_Node *device = ixmlNode_getParentNode(deviceType);
        struct {
            XmlNodeList elements;
            char *field;
            const char *failure;
        } const identity[] = {
            {XmlNodeList(ElementsOf(device, "manufacturer")),
             fields.manufacturer, "Fail to get Manufacturer information."},
            {XmlNodeList(ElementsOf(device, "modelName")), fields.modelName,
             "Fail to get Model information."},
            {XmlNodeList(ElementsOf(device, "modelNumber")), fields.modelNumber,
             "Fail to get Model version information."},
        };
        bool anyPresent = false;
        for (const auto &item : identity) anyPresent |= !item.elements.empty();
        if (!anyPresent) {
            if (fields.logged)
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
            if (NodeText(item.elements.item(0), value, sizeof value) != 0) {
                if (fields.logged) {
                    UPNPC_ERROR_TEXT(item.failure);
                    UPNPC_ERROR_TEXT(kNoModeInformation);
                }
                return false;
            }
            QLIBCStrTrimSpace(value, 0);
            CopyText(item.field, kTextSize, value);
        }
        break;
    }
    return true;
}

// Reads the record's make and model, and the version 2 identity beside
// them. false (after its messages) when the description has no deviceType
// or the record's walk finds a present element empty; the version 2 walk
// never fails the parse: where it would, its identity stays empty.
bool ReadMakeAndModel(IXML_Document *description, ParseState *state) {
    const XmlNodeList deviceTypes(
        ixmlDocument_getElementsByTagName(description, "deviceType"));
    if (deviceTypes.empty()) {
        UPNPC_ERROR_TEXT(
            "cannot find any tag named \"deviceType\" from description\n");
        UPNPC_ERROR_TEXT(kNoModeInformation);
        return false;
    }
    QUVO_UPNP &result = state->out->record;
    if (!ReadIdentity(deviceTypes, kSelectedDeviceTypes,
                      {result.szManufacturer, result.szModelName,
                       result.szModelNumber, true}))
        return false;
    QUVO_UPNP_IDENTITY &identity = state->out->facts.version2Identity;
    if (!ReadIdentity(deviceTypes, kVersion2DeviceTypes,
                      {identity.szManufacturer, identity.szModelName,
                       identity.szModelNumber, false}))
        identity = {};
    return true;
}

// The URL base, or else the location's scheme, host and port.
void ReadURLBase(IXML_Document *description, const char *location,
                 char (&urlBase)[kTextSize]) {
    if (FirstNodeText(description, "URLBase", urlBase, sizeof urlBase) == 0)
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
// the stack, would send actions somewhere else. Whether it was taken.
bool TakeControlURL(IXML_Node *serviceType, const char *serviceTypeText,
                    const char *urlBase, char (&controlURL)[kTextSize]) {
    char text[kTextSize] = {};
    const long length =
        CopyElementText(ControlURLElement(serviceType), text, sizeof text);
    if (length < 0) return false;
    const std::size_t actionURLLength =
        static_cast<std::size_t>(length) +
        (IsAbsoluteURL(text) ? 0 : std::strlen(urlBase));
    if (actionURLLength >= kTextSize) {
        UPNPC_ERROR(
            "controlURL of %s does not fit an action URL, service skipped\n",
            serviceTypeText);
        return false;
    }
    if (!IsURLText(text)) {
        UPNPC_ERROR(
            "controlURL of %s holds a byte that no URL may hold, service "
            "skipped\n",
            serviceTypeText);
        return false;
    }
    CopyText(controlURL, text);
    return true;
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
        if (NodeText(serviceType, text, sizeof text) != 0) continue;
        if (IsIPService(text)) {
            state->out->record.isIPService = 1;
            if (TakeControlURL(serviceType, text, state->urlBase,
                               state->ipControlURL))
                state->out->facts.ipServiceVersion =
                    ServiceVersion(text, kIPServicePrefixLength);
        } else if (IsPPPService(text)) {
            state->out->record.isPPPService = 1;
            TakeControlURL(serviceType, text, state->urlBase,
                           state->pppControlURL);
        } else if (std::strncmp(text, kFirewallServicePrefix,
                                sizeof kFirewallServicePrefix - 1) == 0) {
            TakeControlURL(serviceType, text, state->urlBase,
                           state->firewallControlURL);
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
        ComposeActionURL(state->out->record.szIPActionURL, state->urlBase,
                         state->ipControlURL);
    } else if (state->pppControlURL[0] != '\0') {
        ComposeActionURL(state->out->record.szPPPActionURL, state->urlBase,
                         state->pppControlURL);
    } else {
        return false;
    }
    if (state->firewallControlURL[0] != '\0')
        ComposeActionURL(state->out->facts.firewallControlURL, state->urlBase,
                         state->firewallControlURL);
    return true;
}

}  // namespace

namespace upnpclient {

DescriptionReading ReadDescription(IXML_Document *document,
                                   const char *location,
                                   DescriptionRecord *description) {
    *description = {};
    ParseState state = {description, {}, {}, {}, {}};
    if (!ReadMakeAndModel(document, &state))
        return DescriptionReading::kIdentityFailed;
    const QUVO_UPNP &record = description->record;
    UPNPC_INFO("[FLow] brand=%s model=%s version=%s", record.szManufacturer,
               record.szModelName, record.szModelNumber);
    ReadURLBase(document, location, state.urlBase);
    ReadServices(document, &state);
    return ComposeActionURLs(&state) ? DescriptionReading::kRead
                                     : DescriptionReading::kNoControlURL;
}

}  // namespace upnpclient
