// SPDX-License-Identifier: BSD-3-Clause
#ifndef UPNPCLIENT_SERVICE_GATEWAY_FIND_H
#define UPNPCLIENT_SERVICE_GATEWAY_FIND_H

#include <netinet/in.h>

#include <cstdint>

#include "pcp/transport.h"
#include "upnpclient-mapping.h"

namespace upnpclient {

// How long UPnP, the preferred protocol, may still take to hand its
// gateway over once PCP or NAT-PMP has answered: a gateway that answers
// UPnP at all answers the unicast search within about 60 ms and hands over
// its description soon after.
inline constexpr long long kUpnpWindowMs = 250;

// QUVOMappingGatewayFind() on an open PCP record and its transport (the
// record's sockets, or a unit test's script), from hostIp, with UPnP
// accepting gateway (nullptr: the default gateway). The winner's
// QUVO_MAPPING_VIA_*, or -1; the PCP record is left open whatever won.
int FindGateway(int via, std::uint32_t timeoutMs, const char *hostIp,
                const in_addr *gateway, std::uint16_t upnpPort,
                pcp::Transport &transport, QUVO_UPNP *upnp, QUVO_PCP *pcp);

// QUVOMappingGatewayFind() towards a gateway of the caller's (a dotted
// IPv4 address; nullptr or empty: the default gateway, as the kernel's
// route to it says): UPnP accepts that device only, and the PCP record is
// opened towards it.
int FindGatewayAt(int via, std::uint32_t timeoutMs, const char *hostIp,
                  const char *gateway, std::uint16_t upnpPort, QUVO_UPNP *upnp,
                  QUVO_PCP *pcp);

}  // namespace upnpclient

#endif
