// SPDX-License-Identifier: BSD-3-Clause
// A bound of the calling thread's on the UPnP actions that it sends. The
// stack's send connects with a blocking connect(), so a router that drops
// every packet holds it for as long as the kernel retries the connection
// (over two minutes), whatever its caller allowed. A thread that set a
// deadline first tries the router's control port itself, on a socket that
// waits no longer than the time left, and sends nothing when that fails;
// every other thread sends exactly as before.
#ifndef UPNPCLIENT_PORTMAP_EXCHANGE_DEADLINE_H
#define UPNPCLIENT_PORTMAP_EXCHANGE_DEADLINE_H

#include <cstdint>

namespace upnpclient {

// Every action that the calling thread sends while the object lives is
// given up, unsent, once timeoutMs have passed since its construction,
// all of them together; a deadline inside another keeps the earlier one.
class ExchangeDeadline {
public:
    explicit ExchangeDeadline(std::uint32_t timeoutMs);
    ExchangeDeadline(const ExchangeDeadline &) = delete;
    ExchangeDeadline &operator=(const ExchangeDeadline &) = delete;
    ~ExchangeDeadline();

private:
    std::int64_t outerMs_;
};

// Whether the stack may send an action to controlURL: UPNP_E_SUCCESS
// without the thread's deadline, for a control URL whose host is not a
// numeric address (a name's look-up could not be bounded), or once the
// router accepted a connection to the URL's port in the time left; else
// UPNP_E_SOCKET_CONNECT, the stack's own error for a router that it
// cannot connect to.
int ReachableInTime(const char *controlURL);

}  // namespace upnpclient

// A TCP connection to the numeric host and port, closed again at once: 0
// when the host accepted it within timeoutMs, else -1. A C name, so that
// unit tests can replace it at link time.
extern "C" int QUVOUpnpIConnectProbe(const char *host, unsigned short port,
                                     int timeoutMs);

#endif  // UPNPCLIENT_PORTMAP_EXCHANGE_DEADLINE_H
