// SPDX-License-Identifier: BSD-3-Clause
#include "pcp/udp_transport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "log.h"
#include "monotonic_clock.h"
#include "text.h"

namespace upnpclient::pcp {

namespace {

constexpr const char kAllHosts[] = "224.0.0.1";

Refusals gRefusals;

constexpr Address kIpv4Prefix = Ipv4Address(0, 0, 0, 0);

// An IPv4 address as an IPv4 socket's, any other as an IPv6 socket's, in
// the scope of interface scopeId (link-local ones need it).
struct SocketAddress {
    sockaddr_storage storage;
    socklen_t length;
    const sockaddr *Get() const {
        return reinterpret_cast<const sockaddr *>(&storage);
    }
};
SocketAddress SocketAddressOf(const Address &address, std::uint16_t port,
                              std::uint32_t scopeId) {
    SocketAddress result{};
    if (IsIpv4(address)) {
        sockaddr_in in{};
        in.sin_family = AF_INET;
        in.sin_port = htons(port);
        std::memcpy(&in.sin_addr, address.bytes + 12, 4);
        std::memcpy(&result.storage, &in, sizeof in);
        result.length = sizeof in;
        return result;
    }
    sockaddr_in6 in6{};
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(port);
    std::memcpy(&in6.sin6_addr, address.bytes, 16);
    in6.sin6_scope_id = scopeId;
    std::memcpy(&result.storage, &in6, sizeof in6);
    result.length = sizeof in6;
    return result;
}

void LogSocketError(const char *what) {
    const int error = errno;
    char errorText[128];
    UPNPC_ERROR("%s failed, errno=[%s/%d]", what,
                ErrnoText(error, errorText, sizeof errorText), error);
}

// Closes a socket that could not be set up and says why.
int Abandon(int socketFd, const char *what) {
    LogSocketError(what);
    close(socketFd);
    return -1;
}

}  // namespace

int OpenRequestSocket(const Address &local, const Address &gateway,
                      std::uint32_t scopeId) {
    const int socketFd = socket(IsIpv4(gateway) ? AF_INET : AF_INET6,
                                SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socketFd < 0) {
        LogSocketError("socket for PCP requests");
        return -1;
    }
    // The local address is global: only a link-local server needs a scope.
    const SocketAddress from = SocketAddressOf(local, 0, 0);
    if (bind(socketFd, from.Get(), from.length) != 0)
        return Abandon(socketFd, "bind of the PCP request socket");
    const SocketAddress to = SocketAddressOf(gateway, kServerPort, scopeId);
    if (connect(socketFd, to.Get(), to.length) != 0)
        return Abandon(socketFd, "connect of the PCP request socket");
    return socketFd;
}

int OpenAnnouncementSocket(const Address &local) {
    const int socketFd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socketFd < 0) {
        LogSocketError("socket for PCP announcements");
        return -1;
    }
    // Other programs of the host listen for the same announcements.
    const int on = 1;
    setsockopt(socketFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setsockopt(socketFd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    Address group{};
    ParseAddress(kAllHosts, &group);
    // Bound to the group, the socket hears nothing sent to the port by
    // unicast.
    const SocketAddress at = SocketAddressOf(group, 5350, 0);
    if (bind(socketFd, at.Get(), at.length) != 0)
        return Abandon(socketFd, "bind to 224.0.0.1:5350");
    ip_mreq membership{};
    std::memcpy(&membership.imr_multiaddr, group.bytes + 12, 4);
    std::memcpy(&membership.imr_interface, local.bytes + 12, 4);
    // Every multicast interface is in the all-hosts group already, which
    // some kernels answer with EADDRINUSE.
    if (setsockopt(socketFd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership,
                   sizeof membership) != 0 &&
        errno != EADDRINUSE)
        return Abandon(socketFd, "joining 224.0.0.1");
    return socketFd;
}

bool SetExchangeLimit(int requestSocket, int timeoutMs) {
    const int ms = timeoutMs > 0 ? timeoutMs : 0;
    const timeval limit{ms / 1000, (ms % 1000) * 1000};
    if (setsockopt(requestSocket, SOL_SOCKET, SO_RCVTIMEO, &limit,
                   sizeof limit) == 0)
        return true;
    LogSocketError("setting the PCP exchange's bound");
    return false;
}

bool UdpTransport::Send(const std::uint8_t *data, std::size_t length,
                        bool *refused) {
    *refused = false;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (send(requestSocket_, data, length, 0) ==
            static_cast<ssize_t>(length))
            return true;
        // A refusal of an earlier datagram surfaces on the next call.
        if (errno == ECONNREFUSED) {
            *refused = true;
            return false;
        }
        if (errno != EINTR) break;
    }
    LogSocketError("send to the gateway's port 5351");
    return false;
}

Received UdpTransport::Receive(Channel channel, int timeoutMs,
                               std::uint8_t *buffer, std::size_t capacity,
                               std::size_t *length, Sender *sender) {
    const int socketFd =
        channel == Channel::kRequest ? requestSocket_ : announceSocket_;
    pollfd waiting{socketFd, POLLIN, 0};
    const int ready = poll(&waiting, 1, timeoutMs);
    if (ready == 0 || (ready < 0 && errno == EINTR)) return Received::kTimeout;
    if (ready < 0) {
        LogSocketError("poll");
        return Received::kFailed;
    }
    sockaddr_storage from{};
    socklen_t fromLength = sizeof from;
    // MSG_TRUNC: the length of the whole datagram, so that a cut one reads
    // as too long.
    const ssize_t got =
        recvfrom(socketFd, buffer, capacity, MSG_DONTWAIT | MSG_TRUNC,
                 reinterpret_cast<sockaddr *>(&from), &fromLength);
    if (got < 0) {
        if (errno == ECONNREFUSED) return Received::kRefused;
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return Received::kTimeout;
        LogSocketError("recvfrom");
        return Received::kFailed;
    }
    *length = static_cast<std::size_t>(got);
    if (from.ss_family == AF_INET6) {
        sockaddr_in6 in6{};
        std::memcpy(&in6, &from, sizeof in6);
        std::memcpy(sender->address.bytes, &in6.sin6_addr, 16);
        sender->port = ntohs(in6.sin6_port);
    } else {
        sockaddr_in in{};
        std::memcpy(&in, &from, sizeof in);
        std::memcpy(sender->address.bytes, kIpv4Prefix.bytes, 12);
        std::memcpy(sender->address.bytes + 12, &in.sin_addr, 4);
        sender->port = ntohs(in.sin_port);
    }
    return Received::kDatagram;
}

std::int64_t UdpTransport::NowMs() { return MonotonicMilliseconds(); }

bool UdpTransport::RandomBytes(std::uint8_t *out, std::size_t length) {
    std::size_t filled = 0;
    // Bounded: a short read is retried a few times, never for ever.
    for (int attempt = 0; attempt < 8 && filled < length; ++attempt) {
        const ssize_t got = getrandom(out + filled, length - filled, 0);
        if (got > 0)
            filled += static_cast<std::size_t>(got);
        else if (errno != EINTR)
            break;
    }
    if (filled < length) LogSocketError("getrandom");
    return filled == length;
}

std::int64_t UdpTransport::ExchangeLimitMs() {
    timeval limit{};
    socklen_t size = sizeof limit;
    if (getsockopt(requestSocket_, SOL_SOCKET, SO_RCVTIMEO, &limit, &size) != 0)
        return 0;
    return static_cast<std::int64_t>(limit.tv_sec) * 1000 +
           limit.tv_usec / 1000;
}

Refusals &UdpTransport::HeldRefusals() { return gRefusals; }

}  // namespace upnpclient::pcp
