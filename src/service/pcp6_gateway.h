// SPDX-License-Identifier: BSD-3-Clause
// The mapping machine's exchanges for an IPv6 request over PCP (RFC 6887):
// a MAP for this host's stable global IPv6 address, asked of the IPv6
// default router through the library's IPv6 record. As with a pinhole,
// the outside reaches the internal port at the host's own address (a
// router that only filters grants that address and port; one that
// translates may grant another, which the answer tells). Each mapping
// holds a record of its own: the record's socket is bound to the address
// that the mapping is for, and that address rotates.
#ifndef UPNPCLIENT_SERVICE_PCP6_GATEWAY_H
#define UPNPCLIENT_SERVICE_PCP6_GATEWAY_H

#include "pcp/transport.h"
#include "pcp/udp_transport.h"
#include "service/mapping_machine.h"
#include "upnpclient-pcp.h"

namespace upnpclient::service {

// What the adapter needs of the host: the library's own in the service,
// a stand-in router and host in the unit tests.
class Pcp6Host {
public:
    // Opens the record towards the IPv6 default router, from this host's
    // stable global address as it is now (QUVOPcp6Open()).
    virtual bool Open(QUVO_PCP6 *record) = 0;
    virtual void Close(QUVO_PCP6 *record) = 0;
    // This host's stable global address, read now.
    virtual bool Address(char *text, int size) = 0;
    // The transport of the open record's exchanges.
    virtual pcp::Transport &TransportOf(const QUVO_PCP6 &record) = 0;

protected:
    ~Pcp6Host() = default;
};

// The library's own: each exchange bounded at timeoutMs, as the search
// for the gateway was.
class LibraryPcp6Host final : public Pcp6Host {
public:
    explicit LibraryPcp6Host(int timeoutMs) : timeoutMs_(timeoutMs) {}
    bool Open(QUVO_PCP6 *record) override;
    void Close(QUVO_PCP6 *record) override;
    bool Address(char *text, int size) override;
    pcp::Transport &TransportOf(const QUVO_PCP6 &record) override;

private:
    int timeoutMs_;
    pcp::UdpTransport transport_{QUVO_PCP6{}};
};

// Runs one exchange (not kConnect) on the mapping's own record. An add or
// a renewal opens the record first where it is closed (the first one, or
// the first after a move); a check or delete of a closed record finds
// nothing standing without asking. kDeleteOld is asked before the add at
// the new address, on the record of the old one, which it closes. What an
// answer's epoch showed concerns this mapping alone, and the answer
// already tells it: nothing stays noted for a later exchange.
Answer Pcp6Exchange(Pcp6Host &host, Exchange exchange,
                    std::uint32_t leaseSeconds, QUVO_PCP6_MAPPING *mapping,
                    QUVO_PCP6 *record);

// Whether an IPv6 request goes over PCP to the IPv6 default router, by the
// protocol that the settings ask for and the one that the gateway found
// speaks: over a PCP or NAT-PMP connection (NAT-PMP has no IPv6), and in
// AUTO over a UPnP gateway that offers no pinholes (no
// WANIPv6FirewallControl service); else UPnP's pinholes.
bool Pcp6Serves(int askedVia, int foundVia, bool offersPinholes);

// Whether an IPv6 request asks the IPv6 default router for PCP itself
// rather than through the connection over IPv4: always when PCP is asked
// for (a router may answer PCP over IPv6 alone, and the request needs no
// IPv4 gateway), and in AUTO when that connection found nothing (no IPv4
// default route, or no answer there).
bool Pcp6Direct(int askedVia, bool connected);

// Whether the IPv6 default router answers PCP: a probe on a record of its
// own, closed again; the mapping's record opens with its first add. A
// closed record is this host's failure, and nothing went out.
Answer Pcp6Find(Pcp6Host &host);

// Whether this host's stable global address, read now, is another than
// the one that the open record speaks from (privacy and renumbering rotate
// IPv6 addresses). false for a closed record, and when no such address
// can be read.
bool Pcp6AddressChanged(Pcp6Host &host, const QUVO_PCP6 &record);

}  // namespace upnpclient::service

#endif  // UPNPCLIENT_SERVICE_PCP6_GATEWAY_H
