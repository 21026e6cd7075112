// SPDX-License-Identifier: BSD-3-Clause
// The discovery callback: logs every event and passes announcements of a
// WAN connection service on to the description parser.
#include "internal.h"

using namespace upnpclient;

namespace {

bool CarriesDiscoveryRecord(Upnp_EventType eventType) {
    return eventType == UPNP_DISCOVERY_ADVERTISEMENT_ALIVE ||
           eventType == UPNP_DISCOVERY_ADVERTISEMENT_BYEBYE ||
           eventType == UPNP_DISCOVERY_SEARCH_RESULT;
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
    if (serviceType == nullptr ||
        (!IsIPService(serviceType) && !IsPPPService(serviceType)))
        return 0;
    QUVOUpnpIDescriptionParse(discovery, static_cast<QUVO_UPNP *>(cookie));
    return 0;
}
