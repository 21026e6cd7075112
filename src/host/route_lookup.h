// SPDX-License-Identifier: BSD-3-Clause
#ifndef UPNPCLIENT_HOST_ROUTE_LOOKUP_H
#define UPNPCLIENT_HOST_ROUTE_LOOKUP_H

#include <net/if.h>
#include <netinet/in.h>

#include "host/route_answer.h"

namespace upnpclient {

// The address that stands for "anywhere on the internet" in a lookup: one
// of the documentation block 192.0.2.0/24, which no network routes itself,
// so the answer is the default route that the rules pick.
inline constexpr const char kPublicDestination[] = "192.0.2.1";

struct Route {
    RouteFacts facts;
    char interfaceName[IF_NAMESIZE];
    in_addr peer;  // the point-to-point peer of the source address
    bool hasPeer;
};

// Where the route leaves this host for: its gateway, or else a tunnel's
// far end; nullptr when it names neither.
inline const in_addr *NextHop(const Route &route) {
    return route.facts.hasGateway ? &route.facts.gateway
           : route.hasPeer        ? &route.peer
                                  : nullptr;
}

// Asks the kernel which route a datagram to destination takes, leaving by
// the interface named (nullptr or empty: any). false, after a log line,
// when there is none or the kernel could not be asked.
bool LookUpRoute(in_addr destination, const char *interfaceName, Route *route);

}  // namespace upnpclient

#endif
