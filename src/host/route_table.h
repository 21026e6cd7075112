// SPDX-License-Identifier: BSD-3-Clause
#ifndef UPNPCLIENT_HOST_ROUTE_TABLE_H
#define UPNPCLIENT_HOST_ROUTE_TABLE_H

#include <cstdio>

namespace upnpclient {

// Picks the interface of the default route from a routing table in the
// kernel's text form (a heading, then one route per line): the first route
// that is up, goes through a gateway and has destination 0 and mask 0, or
// else the first such route whatever its mask. false when there is none.
bool FindDefaultRouteInterface(std::FILE *table, char (&interfaceName)[16]);

}  // namespace upnpclient

#endif
