// SPDX-License-Identifier: BSD-3-Clause
// The discovery callback: logs every event and passes announcements of a
// WAN connection service on to the description parser, and tells an
// observer of the default gateway's TR-064 types.
#include <cstring>

#include "discovery/discovery_observer.h"
#include "discovery/gateway_confirm.h"
#include "log.h"
#include "upnp_record.h"

using namespace upnpclient;

namespace {

bool CarriesDiscoveryRecord(Upnp_EventType eventType) {
    return eventType == UPNP_DISCOVERY_ADVERTISEMENT_ALIVE ||
           eventType == UPNP_DISCOVERY_ADVERTISEMENT_BYEBYE ||
           eventType == UPNP_DISCOVERY_SEARCH_RESULT;
}

// TR-064's types, which the library does not speak.
constexpr const char kTr064Prefix[] = "urn:dslforum-org:";

bool IsTr064Type(const char *type) {
    return std::strncmp(type, kTr064Prefix, sizeof kTr064Prefix - 1) == 0;
}

// A gateway that offers only TR-064 answers the search for all devices with
// its own types and with no WAN connection service; an observer hears of
// each such answer from the default gateway's address, so that it can say
// why no gateway was found. Nothing is downloaded, nor logged beyond the
// event line.
void ReportTr064(const UpnpDiscovery *discovery) {
    if (!ObserverRegistered()) return;
    const char *location = UpnpDiscovery_get_Location_cstr(discovery);
    if (location == nullptr ||
        TestLocation(location, false) != LocationVerdict::kDefaultGateway)
        return;
    ReportDevice(location, QUVO_UPNP_DEVICE_TR064, 0);
}

}  // namespace

int QUVOUpnpIEventHandler(Upnp_EventType eventType, const void *event,
                          void *cookie) {
    // Only the three discovery events carry a discovery record; any other
    // event's payload is something else and must not be read as one.
    const auto *discovery = CarriesDiscoveryRecord(eventType)
                                ? static_cast<const UpnpDiscovery *>(event)
                                : nullptr;
    const char *serviceType =
        discovery != nullptr ? UpnpDiscovery_get_ServiceType_cstr(discovery)
                             : nullptr;
    UPNPC_INFO("event type=[%d] service type=%s", static_cast<int>(eventType),
               serviceType != nullptr ? serviceType : "(none)");

    if (eventType != UPNP_DISCOVERY_ADVERTISEMENT_ALIVE &&
        eventType != UPNP_DISCOVERY_SEARCH_RESULT)
        return 0;
    if (serviceType == nullptr) return 0;
    if (IsTr064Type(serviceType)) {
        ReportTr064(discovery);
        return 0;
    }
    if (!IsIPService(serviceType) && !IsPPPService(serviceType)) return 0;
    QUVOUpnpIDescriptionParse(discovery, static_cast<QUVO_UPNP *>(cookie));
    return 0;
}
