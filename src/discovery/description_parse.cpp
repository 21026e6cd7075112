// SPDX-License-Identifier: BSD-3-Clause
// The description parser: confirms that an announcing device is the default
// gateway, downloads its description, reads make, model and the control URL
// of its WAN connection service, and hands the result to the client record.
#include <cstring>

#include "discovery/description_download.h"
#include "discovery/discovery_observer.h"
#include "discovery/gateway_confirm.h"
#include "discovery/service_version.h"
#include "internal.h"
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

// Working state of one call: nothing of it outlives the call, and the
// client record sees it only as a whole, in the hand-over.
struct ParseState {
    QUVO_UPNP result;
    char urlBase[kTextSize];
    char ipControlURL[kTextSize];
    char pppControlURL[kTextSize];
    char firewallControlURL[kTextSize];
    // What the hand-over remembers beside the record.
    ServiceFacts facts;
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
    QUVO_UPNP &result = state->result;
    if (!ReadIdentity(deviceTypes, kSelectedDeviceTypes,
                      {result.szManufacturer, result.szModelName,
                       result.szModelNumber, true}))
        return false;
    QUVO_UPNP_IDENTITY &identity = state->facts.version2Identity;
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
            state->result.isIPService = 1;
            if (TakeControlURL(serviceType, text, state->urlBase,
                               state->ipControlURL))
                state->facts.ipServiceVersion =
                    ServiceVersion(text, kIPServicePrefixLength);
        } else if (IsPPPService(text)) {
            state->result.isPPPService = 1;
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
        ComposeActionURL(state->result.szIPActionURL, state->urlBase,
                         state->ipControlURL);
    } else if (state->pppControlURL[0] != '\0') {
        ComposeActionURL(state->result.szPPPActionURL, state->urlBase,
                         state->pppControlURL);
    } else {
        return false;
    }
    if (state->firewallControlURL[0] != '\0')
        ComposeActionURL(state->facts.firewallControlURL, state->urlBase,
                         state->firewallControlURL);
    return true;
}

// What became of one announcement: the parser's result and the observer's
// verdict, decided at the same place.
struct Outcome {
    int result;
    int verdict;
    int error;
};

constexpr Outcome Refused(int verdict, int error = 0) {
    return {-1, verdict, error};
}

// The first delivery wins, and nothing is delivered once the window is
// closed: both are decided under the lock that initialisation polls with.
Outcome HandOver(const ParseState &state, QUVO_UPNP *record) {
    const QUVO_UPNP &result = state.result;
    DiscoveryLock lock;
    if (__atomic_load_n(&gIsDiscoveryDone, __ATOMIC_RELAXED) != 0)
        return Refused(QUVO_UPNP_DEVICE_LATE);
    int verdict = QUVO_UPNP_DEVICE_LATE;
    if (record->isGatewayFound == 0) {
        record->isIPService = result.isIPService;
        record->isPPPService = result.isPPPService;
        CopyText(record->szIPActionURL, result.szIPActionURL);
        CopyText(record->szPPPActionURL, result.szPPPActionURL);
        CopyText(record->szManufacturer, result.szManufacturer);
        CopyText(record->szModelName, result.szModelName);
        CopyText(record->szModelNumber, result.szModelNumber);
        record->isGatewayFound = 1;
        // What the description said beyond the record's fields: the IP
        // service's version, for the operations that version 2 makes
        // faster, the version 2 identity and the IPv6 firewall's control
        // URL.
        RememberServiceFacts(FactsKey(record), state.facts);
        verdict = QUVO_UPNP_DEVICE_ACCEPTED;
        // Initialisation need not wait for its next poll.
        pthread_cond_broadcast(&gHandOverCondition);
    }
    UPNPC_INFO("[Flow] Copy Parse Result: IPActionURL:%s PPPActionURL:%s",
               record->szIPActionURL, record->szPPPActionURL);
    return {0, verdict, 0};
}

Outcome VerdictOfLocation(LocationVerdict verdict) {
    return Refused(verdict == LocationVerdict::kRefused
                       ? QUVO_UPNP_DEVICE_LOCATION_REFUSED
                       : QUVO_UPNP_DEVICE_NOT_DEFAULT_GATEWAY);
}

// Once the window is closed nothing is downloaded or logged; for an
// observer, the gateway test alone still tells whose announcement came too
// late.
Outcome JudgeLate(const char *location) {
    const LocationVerdict verdict = TestLocation(location, false);
    if (verdict == LocationVerdict::kDefaultGateway)
        return Refused(QUVO_UPNP_DEVICE_LATE);
    return VerdictOfLocation(verdict);
}

Outcome Parse(const char *location, QUVO_UPNP *pQuvoUpnp) {
    ParseState state = {};
    UPNPC_INFO("url=%s", location);
    const LocationVerdict tested = TestLocation(location, true);
    if (tested != LocationVerdict::kDefaultGateway)
        return VerdictOfLocation(tested);
    UPNPC_INFO("[Flow] confirm %s is gateway\n", location);

    XmlDocument description;
    const int downloaded = DownloadDescription(location, description.receive());
    if (downloaded != UPNP_E_SUCCESS) {
        UPNPC_ERROR("download xml failed from %s, upnp_errno=%d\n", location,
                    downloaded);
        return Refused(QUVO_UPNP_DEVICE_DESCRIPTION_FAILED, downloaded);
    }
    UPNPC_INFO("[Flow] download xml doc=%s success\n", location);

    if (!ReadMakeAndModel(description.get(), &state))
        return Refused(QUVO_UPNP_DEVICE_DESCRIPTION_FAILED);
    UPNPC_INFO("[FLow] brand=%s model=%s version=%s",
               state.result.szManufacturer, state.result.szModelName,
               state.result.szModelNumber);
    ReadURLBase(description.get(), location, state.urlBase);
    ReadServices(description.get(), &state);
    if (!ComposeActionURLs(&state))
        return Refused(QUVO_UPNP_DEVICE_NO_CONTROL_URL);
    // The description is freed after the lock has been released.
    return HandOver(state, pQuvoUpnp);
}

}  // namespace

int QUVOUpnpIDescriptionParse(const UpnpDiscovery *discovery,
                              QUVO_UPNP *pQuvoUpnp) {
    if (discovery == nullptr) return -1;
    const char *location = UpnpDiscovery_get_Location_cstr(discovery);
    if (location == nullptr) return -1;
    // A fast exit without the lock; the hand-over tests the flag again
    // under it, and that test alone decides.
    Outcome outcome;
    if (__atomic_load_n(&gIsDiscoveryDone, __ATOMIC_RELAXED) != 0) {
        if (!ObserverRegistered()) return -1;
        outcome = JudgeLate(location);
    } else if (pQuvoUpnp == nullptr) {
        return -1;
    } else {
        outcome = Parse(location, pQuvoUpnp);
    }
    // No lock is held and the document is freed: the observer may take its
    // time without holding up the hand-over.
    ReportDevice(location, outcome.verdict, outcome.error);
    return outcome.result;
}
