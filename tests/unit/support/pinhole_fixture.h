// SPDX-License-Identifier: BSD-3-Clause
// What the pinhole tests and fuzz target share: a pinhole of this host's
// 2001:db8::10 as a caller fills it, and the firewall service that the
// hand-over remembered of a gateway.
#ifndef UPNPCLIENT_TESTS_PINHOLE_FIXTURE_H
#define UPNPCLIENT_TESTS_PINHOLE_FIXTURE_H

#include <cstdint>
#include <cstdio>

#include "discovery/service_version.h"
#include "discovery/session.h"
#include "upnpclient-pinhole.h"

namespace fake {

inline QUVO_UPNP_PINHOLE SamplePinhole(std::int32_t uniqueID) {
    QUVO_UPNP_PINHOLE pinhole{};
    std::snprintf(pinhole.szInternalClient, sizeof pinhole.szInternalClient,
                  "2001:db8::10");
    pinhole.internalPort = 8080;
    pinhole.protocol = QUVO_UPNP_PINHOLE_TCP;
    pinhole.leaseSeconds = 3600;
    pinhole.uniqueID = uniqueID;
    return pinhole;
}

// "" takes the service away again.
inline void OfferFirewall(const char *actionURL, const char *controlURL) {
    upnpclient::ServiceFacts facts{};
    std::snprintf(facts.firewallControlURL, sizeof facts.firewallControlURL,
                  "%s", controlURL);
    upnpclient::DiscoveryLock lock;
    upnpclient::RememberServiceFacts(actionURL, facts);
}

}  // namespace fake

#endif
