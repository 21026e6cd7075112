// SPDX-License-Identifier: BSD-3-Clause
// The mapping machine's exchanges over PCP and NAT-PMP, through the
// library's own client, and what each answer means in its words. Each is
// one template for the IPv4 records (QUVO_PCP, QUVO_PCP_MAPPING) and the
// IPv6 ones (QUVO_PCP6, QUVO_PCP6_MAPPING), which differ only in the room
// of their address texts.
#ifndef UPNPCLIENT_SERVICE_PCP_GATEWAY_H
#define UPNPCLIENT_SERVICE_PCP_GATEWAY_H

#include "pcp/transport.h"
#include "service/mapping_machine.h"
#include "upnpclient-pcp.h"

namespace upnpclient::service {

// The outcome of a map, a renewal or a delete: the function's result, the
// mapping record as it left it, and for how long a refusal holds.
template <typename Mapping>
Answer PcpMapAnswer(int result, const Mapping &mapping, int retryAfterSeconds);
// The outcome of a probe, the check: a server that answered and kept its
// epoch still holds what it granted; one whose epoch says that it lost its
// mappings (restarted) holds none.
template <typename Mapping, typename Record>
Answer PcpCheckAnswer(int result, bool restarted, const Mapping &mapping,
                      const Record &record);
// Whether the server found again (now, at gateway) is the one of the last
// connection (before, at gatewayBefore) and lost its mappings since that
// one's last answer: its epoch says so, or the last connection had already
// heard it (an announcement or an answer whose news was not told yet, which
// a new record would forget).
bool PcpRestartedMeanwhile(const QUVO_PCP &before, const char *gatewayBefore,
                           const QUVO_PCP &now, const char *gateway);

// Runs one exchange (not kConnect) with an open record that has answered,
// on the one mapping record that makes, renews and deletes the mapping (a
// server knows it by its nonce). A restart that an answer's epoch showed
// stays noted in the record's pendingEvents, for every mapping to hear.
// Over the transport given (the record's sockets, or a unit test's
// script); PcpExchange() over the record's own sockets.
template <typename Mapping, typename Record>
Answer PcpExchangeOver(pcp::Transport &transport, Exchange exchange,
                       std::uint32_t leaseSeconds, Mapping *mapping,
                       Record *record);
Answer PcpExchange(Exchange exchange, std::uint32_t leaseSeconds,
                   QUVO_PCP_MAPPING *mapping, QUVO_PCP *record);

}  // namespace upnpclient::service

#endif  // UPNPCLIENT_SERVICE_PCP_GATEWAY_H
