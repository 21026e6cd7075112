// SPDX-License-Identifier: BSD-3-Clause
// The connect probe's socket, in a file of its own so that unit tests can
// replace it at link time and connect to nothing. Non-blocking, so that the
// wait is a poll() up to the time given and not the kernel's retries.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "monotonic_clock.h"
#include "portmap/exchange_deadline.h"

namespace {

class Socket {
public:
    explicit Socket(int family)
        : fd_(socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {}
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;
    ~Socket() {
        if (fd_ >= 0) close(fd_);
    }
    int fd() const { return fd_; }

private:
    int fd_;
};

// Whether the connection under way is made by the deadline.
bool Connected(int fd, std::int64_t deadlineMs) {
    for (;;) {
        const std::int64_t left =
            deadlineMs - upnpclient::MonotonicMilliseconds();
        if (left <= 0) return false;
        pollfd ready{fd, POLLOUT, 0};
        const int result = poll(&ready, 1, static_cast<int>(left));
        if (result > 0) break;
        if (result < 0 && errno != EINTR) return false;
    }
    int error = 0;
    socklen_t size = sizeof error;
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 &&
           error == 0;
}

}  // namespace

extern "C" int QUVOUpnpIConnectProbe(const char *host, unsigned short port,
                                     int timeoutMs) {
    const std::int64_t deadlineMs =
        upnpclient::MonotonicMilliseconds() + timeoutMs;
    sockaddr_storage address{};
    socklen_t length = 0;
    auto *ipv4 = reinterpret_cast<sockaddr_in *>(&address);
    auto *ipv6 = reinterpret_cast<sockaddr_in6 *>(&address);
    if (inet_pton(AF_INET, host, &ipv4->sin_addr) == 1) {
        ipv4->sin_family = AF_INET;
        ipv4->sin_port = htons(port);
        length = sizeof *ipv4;
    } else if (inet_pton(AF_INET6, host, &ipv6->sin6_addr) == 1) {
        ipv6->sin6_family = AF_INET6;
        ipv6->sin6_port = htons(port);
        length = sizeof *ipv6;
    } else {
        return -1;
    }
    const Socket probe(address.ss_family);
    if (probe.fd() < 0) return -1;
    if (connect(probe.fd(), reinterpret_cast<const sockaddr *>(&address),
                length) == 0)
        return 0;
    return errno == EINPROGRESS && Connected(probe.fd(), deadlineMs) ? 0 : -1;
}
