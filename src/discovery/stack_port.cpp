// SPDX-License-Identifier: BSD-3-Clause
// The choice of a free port for the UPnP stack's server sockets. Given port
// 0 the stack binds 49152 every time, and fails for as long as another
// program, or a connection in TIME-WAIT, holds it; so the library tries the
// stack's own way of binding on candidate ports first and hands it one that
// is free.
#include "stack_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>
#include <upnp/upnpconfig.h>

#include <cerrno>
#include <ctime>

namespace upnpclient {

namespace {

// The stack replaces any port below 49152 with 49152, so its ports are the
// dynamic range 49152-65535.
constexpr unsigned kFirstStackPort = 49152;
constexpr unsigned kStackPorts = 65536 - kFirstStackPort;
// Enough that a host full of servers still leaves one; few enough that the
// search takes no time worth naming.
constexpr unsigned kCandidates = 64;

enum class PortState { kFree, kTaken, kUnknown };

// Where each process starts among the candidates: programs that start
// together (and the stack seeds rand() with the time) must not all try the
// same ports in the same order.
unsigned RandomOffset() {
    unsigned value = 0;
    if (getrandom(&value, sizeof value, GRND_NONBLOCK) !=
        static_cast<ssize_t>(sizeof value)) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        value = static_cast<unsigned>(getpid()) * 2654435761u ^
                static_cast<unsigned>(now.tv_nsec);
    }
    return value;
}

// Binds a TCP socket as the stack binds its server socket of that family:
// with SO_REUSEADDR when the stack uses it, the IPv6 one for IPv6 only.
// The stack goes without a family whose socket cannot be made, so that
// family is no obstacle.
PortState Bind(int family, const sockaddr *address, socklen_t size) {
    const int socketFd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socketFd < 0) return PortState::kFree;
    const int on = 1;
    if (family == AF_INET6 &&
        setsockopt(socketFd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0) {
        close(socketFd);
        return PortState::kFree;
    }
#ifdef UPNP_MINISERVER_REUSEADDR
    if (setsockopt(socketFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        close(socketFd);
        return PortState::kUnknown;
    }
#endif
    const int bound = bind(socketFd, address, size);
    const int error = errno;
    close(socketFd);
    if (bound == 0) return PortState::kFree;
    return error == EADDRINUSE ? PortState::kTaken : PortState::kUnknown;
}

PortState StateOf(const char *hostIp, unsigned short port) {
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    // The stack binds the wildcard when the text is no IPv4 address; with
    // no text it picks an address itself, and a port that is free on every
    // address is free on that one.
    if (hostIp == nullptr || inet_pton(AF_INET, hostIp, &v4.sin_addr) != 1)
        v4.sin_addr.s_addr = htonl(INADDR_ANY);
    const PortState v4State =
        Bind(AF_INET, reinterpret_cast<const sockaddr *>(&v4), sizeof v4);
    if (v4State != PortState::kFree) return v4State;

    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    v6.sin6_addr = in6addr_any;
    return Bind(AF_INET6, reinterpret_cast<const sockaddr *>(&v6), sizeof v6);
}

}  // namespace

unsigned short FreeStackPort(const char *hostIp) {
    const unsigned offset = RandomOffset();
    for (unsigned candidate = 0; candidate < kCandidates; ++candidate) {
        const auto port = static_cast<unsigned short>(
            kFirstStackPort + (offset + candidate) % kStackPorts);
        switch (StateOf(hostIp, port)) {
            case PortState::kFree:
                return port;
            case PortState::kTaken:
                break;
            case PortState::kUnknown:
                return 0;
        }
    }
    return 0;
}

bool StackPortTaken(const char *hostIp, unsigned short port) {
    return StateOf(hostIp, port) == PortState::kTaken;
}

}  // namespace upnpclient
