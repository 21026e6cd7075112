// SPDX-License-Identifier: BSD-3-Clause
// The mapping machine's exchanges over UPnP IGD, through the library's own
// port-mapping functions, and what each answer means in its words.
#ifndef UPNPCLIENT_SERVICE_UPNP_GATEWAY_H
#define UPNPCLIENT_SERVICE_UPNP_GATEWAY_H

#include "service/mapping_machine.h"
#include "upnpclient.h"

namespace upnpclient::service {

// One mapping as UPnP names it: the port on the gateway and its target.
struct UpnpTarget {
    const char *host;  // this host's address, the internal client
    int externalPort;
    int internalPort;
    int protocol;  // QUVO_MAPPING_PROTOCOL_*
};

// The outcome of a leased add or a renewal (its result, the lease record,
// the recorded UPnP error).
Answer UpnpLeaseAnswer(int result, const QUVO_UPNP_LEASE &lease, int upnpError);
// The outcome of a look-up of the port: the entry, or the error.
Answer UpnpFindAnswer(int result, const QUVO_UPNP_PORTMAP &entry, int upnpError,
                      const UpnpTarget &target);
// The outcome of a delete.
Answer UpnpDeleteAnswer(int result, int upnpError);

// Runs one exchange (not kConnect) with the gateway of an initialised
// record; blocks until the gateway answers or the stack gives up.
Answer UpnpExchange(Exchange exchange, std::uint32_t leaseSeconds,
                    const UpnpTarget &target, QUVO_UPNP *record);

}  // namespace upnpclient::service

#endif  // UPNPCLIENT_SERVICE_UPNP_GATEWAY_H
