// SPDX-License-Identifier: BSD-3-Clause
#include "portmap/exchange_deadline.h"

#include <arpa/inet.h>
#include <strings.h>
#include <upnp/upnp.h>

#include <climits>
#include <cstring>

#include "monotonic_clock.h"

namespace upnpclient {

namespace {

// Monotonic milliseconds at which the thread's actions give up; 0: none.
thread_local std::int64_t tDeadlineMs = 0;

struct Endpoint {
    char host[INET6_ADDRSTRLEN];
    unsigned short port;
};

// The port after a host: nothing (80), or ":" and its digits only.
bool ReadPort(const char *text, std::size_t length, unsigned short *port) {
    if (length == 0) {
        *port = 80;
        return true;
    }
    if (text[0] != ':' || length == 1 || length > 6) return false;
    unsigned number = 0;
    for (std::size_t i = 1; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        number = number * 10 + static_cast<unsigned>(text[i] - '0');
    }
    if (number == 0 || number > USHRT_MAX) return false;
    *port = static_cast<unsigned short>(number);
    return true;
}

// The control URL's host, when it is a numeric address, and port; false
// for anything else (a name, an IPv6 address with a zone, a userinfo).
bool NumericEndpoint(const char *url, Endpoint *endpoint) {
    constexpr char kScheme[] = "http://";
    if (strncasecmp(url, kScheme, sizeof kScheme - 1) != 0) return false;
    const char *authority = url + sizeof kScheme - 1;
    const char *end = authority + std::strcspn(authority, "/?#");
    const char *host = authority;
    const char *hostEnd;
    const char *after;
    int family = AF_INET;
    if (*host == '[') {
        family = AF_INET6;
        ++host;
        hostEnd = static_cast<const char *>(
            std::memchr(host, ']', static_cast<std::size_t>(end - host)));
        if (hostEnd == nullptr) return false;
        after = hostEnd + 1;
    } else {
        hostEnd = host + std::strcspn(host, ":/?#");
        after = hostEnd;
    }
    const auto hostLength = static_cast<std::size_t>(hostEnd - host);
    if (hostLength >= sizeof endpoint->host) return false;
    std::memcpy(endpoint->host, host, hostLength);
    endpoint->host[hostLength] = '\0';
    unsigned char address[sizeof(in6_addr)];
    return inet_pton(family, endpoint->host, address) == 1 &&
           ReadPort(after, static_cast<std::size_t>(end - after),
                    &endpoint->port);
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
