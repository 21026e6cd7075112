// SPDX-License-Identifier: BSD-3-Clause
#include "portmap/exchange_deadline.h"

#include <arpa/inet.h>
#include <upnp/upnp.h>

#include <climits>
#include <cstring>

#include "http_url.h"
#include "monotonic_clock.h"

namespace upnpclient {

namespace {

// Monotonic milliseconds at which the thread's actions give up; 0: none.
thread_local std::int64_t tDeadlineMs = 0;

struct Endpoint {
    char host[INET6_ADDRSTRLEN];
    unsigned short port;
};

// The control URL's host, when it is a numeric address, and port; false
// for anything else (a name, an IPv6 address with a zone, a userinfo).
bool NumericEndpoint(const char *url, Endpoint *endpoint) {
    HttpUrl parts;
    if (!ReadHttpUrl(url, &parts) || parts.port == 0 ||
        parts.hostLength >= sizeof endpoint->host)
        return false;
    std::memcpy(endpoint->host, parts.host, parts.hostLength);
    endpoint->host[parts.hostLength] = '\0';
    endpoint->port = parts.port;
    unsigned char address[sizeof(in6_addr)];
    return inet_pton(parts.bracketed ? AF_INET6 : AF_INET, endpoint->host,
                     address) == 1;
}

}  // namespace

ExchangeDeadline::ExchangeDeadline(std::uint32_t timeoutMs)
    : outerMs_(tDeadlineMs) {
    const std::int64_t deadline = MonotonicMilliseconds() + timeoutMs;
    tDeadlineMs = outerMs_ != 0 && outerMs_ < deadline ? outerMs_ : deadline;
}

ExchangeDeadline::~ExchangeDeadline() { tDeadlineMs = outerMs_; }

int ReachableInTime(const char *controlURL) {
    Endpoint endpoint;
    if (tDeadlineMs == 0 || !NumericEndpoint(controlURL, &endpoint))
        return UPNP_E_SUCCESS;
    const std::int64_t left = tDeadlineMs - MonotonicMilliseconds();
    if (left <= 0) return UPNP_E_SOCKET_CONNECT;
    // Once connected, the stack's own connect to the same port finds the
    // router as fast; what the router then fails to answer is the stack's
    // to wait for (its 30 s limit).
    return QUVOUpnpIConnectProbe(
               endpoint.host, endpoint.port,
               left > INT_MAX ? INT_MAX : static_cast<int>(left)) == 0
               ? UPNP_E_SUCCESS
               : UPNP_E_SOCKET_CONNECT;
}

}  // namespace upnpclient
