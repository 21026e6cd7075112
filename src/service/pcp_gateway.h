// SPDX-License-Identifier: BSD-3-Clause
// The mapping machine's exchanges over PCP and NAT-PMP, through the
// library's own client, and what each answer means in its words.
#ifndef UPNPCLIENT_SERVICE_PCP_GATEWAY_H
#define UPNPCLIENT_SERVICE_PCP_GATEWAY_H

#include "service/mapping_machine.h"
#include "upnpclient-pcp.h"

namespace upnpclient::service {

// The outcome of a map, a renewal or a delete: the function's result, the
// mapping record as it left it, and for how long a refusal holds.
Answer PcpMapAnswer(int result, const QUVO_PCP_MAPPING &mapping,
                    int retryAfterSeconds);
// The outcome of a probe, the check: a server that answered and kept its
// epoch still holds what it granted; one whose epoch says that it lost its
// mappings (restarted) holds none.
Answer PcpCheckAnswer(int result, bool restarted,
                      const QUVO_PCP_MAPPING &mapping, const QUVO_PCP &record);

// Runs one exchange (not kConnect) with an open record that has answered,
// on the one mapping record that makes, renews and deletes the mapping (a
// server knows it by its nonce). A restart that an answer's epoch showed
// stays noted in the record's pendingEvents, for every mapping to hear.
Answer PcpExchange(Exchange exchange, std::uint32_t leaseSeconds,
                   QUVO_PCP_MAPPING *mapping, QUVO_PCP *record);

}  // namespace upnpclient::service

#endif  // UPNPCLIENT_SERVICE_PCP_GATEWAY_H
