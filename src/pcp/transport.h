// SPDX-License-Identifier: BSD-3-Clause
// What the exchanges need of the network and the clock, and the memory of
// the server's refusals, behind one small interface: the real one is a
// pair of UDP sockets and the process's memory (udp_transport.cpp), the
// unit tests' a script.
#ifndef UPNPCLIENT_PCP_TRANSPORT_H
#define UPNPCLIENT_PCP_TRANSPORT_H

#include <cstddef>
#include <cstdint>

#include "pcp/refusals.h"
#include "pcp/wire.h"

namespace upnpclient::pcp {

enum class Channel {
    kRequest,       // connected to the gateway's port 5351
    kAnnouncement,  // 224.0.0.1:5350
};

enum class Received {
    kDatagram,
    kTimeout,
    kRefused,  // the gateway said that nothing listens on its port
    kFailed,
};

class Transport {
public:
    // false when the datagram could not go out; *refused tells whether the
    // gateway had refused an earlier one.
    virtual bool Send(const std::uint8_t *data, std::size_t length,
                      bool *refused) = 0;
    // Waits up to timeoutMs (>= 0) for one datagram of at most capacity
    // bytes (a longer one is cut, and its length says so).
    virtual Received Receive(Channel channel, int timeoutMs,
                             std::uint8_t *buffer, std::size_t capacity,
                             std::size_t *length, Sender *sender) = 0;
    // A monotonic clock.
    virtual std::int64_t NowMs() = 0;
    // Unpredictable bytes, for nonces and the spread of retransmissions.
    virtual bool RandomBytes(std::uint8_t *out, std::size_t length) = 0;
    // The caller's bound on one exchange in milliseconds; 0 when it gave
    // none.
    virtual std::int64_t ExchangeLimitMs() = 0;
    // The refusals that still hold, on the clock of NowMs().
    virtual Refusals &HeldRefusals() = 0;

protected:
    ~Transport() = default;
};

}  // namespace upnpclient::pcp

#endif
