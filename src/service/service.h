// SPDX-License-Identifier: BSD-3-Clause
#ifndef UPNPCLIENT_SERVICE_SERVICE_H
#define UPNPCLIENT_SERVICE_SERVICE_H

#include "upnpclient-mapping.h"

namespace upnpclient::service {

// Where the service learns, at its start and at every check, this host's
// address and the gateway: the kernel's route, as QUVOUpnpRouteGet() asks
// it. The unit tests give a stand-in, so that no test reads the host's own
// routes and talks to a gateway that they lead to.
using RouteReader = int (*)(const char *destination, const char *interfaceName,
                            QUVO_UPNP_ROUTE *route);

// QUVOMappingServiceStart() with the routes that reader tells.
int StartService(const QUVO_MAPPING_SETTINGS *settings, RouteReader reader,
                 QUVO_MAPPING_SERVICE *service);

}  // namespace upnpclient::service

#endif  // UPNPCLIENT_SERVICE_SERVICE_H
