// SPDX-License-Identifier: BSD-3-Clause
#ifndef UPNPCLIENT_ROUTE_HOP_H
#define UPNPCLIENT_ROUTE_HOP_H

#include "upnpclient.h"

namespace upnpclient {

// Where a route that QUVOUpnpRouteGet() reported leaves this host for: its
// gateway, or else a tunnel's far end (empty when it names neither). The
// library's mapping service and the tool take the default gateway from it.
inline const char *RouteHopText(const QUVO_UPNP_ROUTE &route) {
    return route.szGateway[0] != '\0' ? route.szGateway : route.szPeer;
}

}  // namespace upnpclient

#endif  // UPNPCLIENT_ROUTE_HOP_H
