// SPDX-License-Identifier: BSD-3-Clause
// The mapping machine's exchanges for an IPv6 pinhole through the router's
// firewall (WANIPv6FirewallControl), through the library's own pinhole
// functions, and what each answer means in the machine's words. A pinhole
// has no external port of its own: the "mapping" is the internal port on
// this host's global address, which the outside reaches directly.
#ifndef UPNPCLIENT_SERVICE_PINHOLE_GATEWAY_H
#define UPNPCLIENT_SERVICE_PINHOLE_GATEWAY_H

#include "service/mapping_machine.h"
#include "upnpclient-pinhole.h"

namespace upnpclient::service {

// The pinhole functions that the adapter calls: the library's own in the
// service, stand-ins that play a router in the unit tests.
struct PinholeCalls {
    int (*add)(QUVO_UPNP_PINHOLE *pinhole, const QUVO_UPNP *record);
    int (*update)(QUVO_UPNP_PINHOLE *pinhole, const QUVO_UPNP *record);
    int (*remove)(QUVO_UPNP_PINHOLE *pinhole, const QUVO_UPNP *record);
    int (*check)(QUVO_UPNP_PINHOLE *pinhole, const QUVO_UPNP *record);
    // This host's global, non-temporary address, as
    // QUVOUpnpPinholeAddressGet() reads it.
    int (*address)(char *text, int size);
};

extern const PinholeCalls kLibraryPinholeCalls;

// What one request's result means: the function's result and the record
// as it left it.
Answer PinholeAnswer(Exchange exchange, int result,
                     const QUVO_UPNP_PINHOLE &pinhole);

// Runs one exchange (not kConnect) on the pinhole's one record: an add
// opens it for this host's address as read now (and the router's new
// UniqueID lands in the record); renewal, check and deletes go to the
// pinhole that the record names. kDeleteOld is asked before the add at the
// new address, so the record still names the old pinhole then; after it,
// the record names none, and a check or delete finds none without asking.
Answer PinholeExchange(const PinholeCalls &calls, Exchange exchange,
                       std::uint32_t leaseSeconds, QUVO_UPNP_PINHOLE *pinhole,
                       const QUVO_UPNP *record);

// Whether this host's global, non-temporary address, read now, is another
// than the one that the pinhole opens: privacy and renumbering rotate the
// host's IPv6 addresses, and a pinhole follows the stable one. false
// before the first add, and when no such address can be read.
bool PinholeAddressChanged(const PinholeCalls &calls,
                           const QUVO_UPNP_PINHOLE &pinhole);

}  // namespace upnpclient::service

#endif  // UPNPCLIENT_SERVICE_PINHOLE_GATEWAY_H
