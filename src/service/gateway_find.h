// SPDX-License-Identifier: BSD-3-Clause
#ifndef UPNPCLIENT_SERVICE_GATEWAY_FIND_H
#define UPNPCLIENT_SERVICE_GATEWAY_FIND_H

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
// record's sockets, or a unit test's script), from hostIp. The winner's
// QUVO_MAPPING_VIA_*, or -1; the PCP record is left open whatever won.
int FindGateway(int via, std::uint32_t timeoutMs, const char *hostIp,
                std::uint16_t upnpPort, pcp::Transport &transport,
                QUVO_UPNP *upnp, QUVO_PCP *pcp);

}  // namespace upnpclient

#endif
