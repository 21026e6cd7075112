// SPDX-License-Identifier: BSD-3-Clause
// The record's two UDP sockets: one bound to the address that faces the
// default gateway and connected to its port 5351, so that the gateway's
// refusal (ICMP port unreachable) ends an exchange at once; one on
// 224.0.0.1:5350 for announcements.
#ifndef UPNPCLIENT_PCP_UDP_TRANSPORT_H
#define UPNPCLIENT_PCP_UDP_TRANSPORT_H

#include "pcp/transport.h"
#include "upnpclient-pcp.h"

namespace upnpclient::pcp {

// The socket for requests, of the gateway's family, or -1. scopeId: the
// interface of a link-local IPv6 gateway, else 0.
int OpenRequestSocket(const Address &local, const Address &gateway,
                      std::uint32_t scopeId);
// The socket for announcements on the interface of an IPv4 local, or -1.
int OpenAnnouncementSocket(const Address &local);
// Keeps the caller's bound on each exchange with the request socket, as
// its receive time-out (which no read of the library heeds otherwise: it
// polls), so that the bound goes wherever the record goes; timeoutMs of 0
// or less clears it.
bool SetExchangeLimit(int requestSocket, int timeoutMs);

class UdpTransport final : public Transport {
public:
    // Of a QUVO_PCP or a QUVO_PCP6.
    template <typename Record>
    explicit UdpTransport(const Record &record)
        : requestSocket_(record.requestSocket),
          announceSocket_(record.announceSocket) {}
    bool Send(const std::uint8_t *data, std::size_t length,
              bool *refused) override;
    Received Receive(Channel channel, int timeoutMs, std::uint8_t *buffer,
                     std::size_t capacity, std::size_t *length,
                     Sender *sender) override;
    std::int64_t NowMs() override;
    bool RandomBytes(std::uint8_t *out, std::size_t length) override;
    std::int64_t ExchangeLimitMs() override;
    // The process's one memory, for every record.
    Refusals &HeldRefusals() override;

private:
    int requestSocket_;
    int announceSocket_;
};

}  // namespace upnpclient::pcp

#endif
