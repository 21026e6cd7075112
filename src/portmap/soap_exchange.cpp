// SPDX-License-Identifier: BSD-3-Clause
// The bounded send's socket, in a file of its own so that unit tests can
// replace it at link time and send nothing. Every wait is a poll() up to the
// time left, so a router that drops the packets, or accepts the connection
// and never answers, holds the caller no longer than it allowed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "internal.h"
#include "portmap/bounded_send.h"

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

// Until the socket is ready for events, or the deadline: false after it,
// or on an error of the wait.
bool WaitFor(int fd, short events, std::int64_t deadlineMs) {
    for (;;) {
        const std::int64_t left = deadlineMs - upnpclient::MonotonicMs();
        if (left <= 0) return false;
        pollfd ready{fd, events, 0};
        const int result = poll(&ready, 1, static_cast<int>(left));
        if (result > 0) return true;
        if (result < 0 && errno != EINTR) return false;
    }
}

}  // namespace

extern "C" long QUVOUpnpISoapExchange(const char *host, const char *port,
                                      const char *request,
                                      std::size_t requestLength, char *answer,
                                      std::size_t answerSize, int timeoutMs) {
    const std::int64_t deadlineMs = upnpclient::MonotonicMs() + timeoutMs;
    sockaddr_storage address{};
    socklen_t addressLength = 0;
    auto *ipv4 = reinterpret_cast<sockaddr_in *>(&address);
    auto *ipv6 = reinterpret_cast<sockaddr_in6 *>(&address);
    const auto portNumber =
        htons(static_cast<std::uint16_t>(std::strtoul(port, nullptr, 10)));
    if (inet_pton(AF_INET, host, &ipv4->sin_addr) == 1) {
        ipv4->sin_family = AF_INET;
        ipv4->sin_port = portNumber;
        addressLength = sizeof *ipv4;
    } else if (inet_pton(AF_INET6, host, &ipv6->sin6_addr) == 1) {
        ipv6->sin6_family = AF_INET6;
        ipv6->sin6_port = portNumber;
        addressLength = sizeof *ipv6;
    } else {
        return UPNP_E_INVALID_URL;
    }
    const Socket connection(address.ss_family);
    const int fd = connection.fd();
    if (fd < 0) return UPNP_E_SOCKET_ERROR;
    if (connect(fd, reinterpret_cast<const sockaddr *>(&address),
                addressLength) != 0) {
        if (errno != EINPROGRESS) return UPNP_E_SOCKET_CONNECT;
        if (!WaitFor(fd, POLLOUT, deadlineMs)) return UPNP_E_TIMEDOUT;
        int error = 0;
        socklen_t size = sizeof error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 ||
            error != 0)
            return UPNP_E_SOCKET_CONNECT;
    }
    for (std::size_t sent = 0; sent < requestLength;) {
        const ssize_t written =
            send(fd, request + sent, requestLength - sent, MSG_NOSIGNAL);
        if (written >= 0) {
            sent += static_cast<std::size_t>(written);
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return UPNP_E_SOCKET_WRITE;
        if (!WaitFor(fd, POLLOUT, deadlineMs)) return UPNP_E_TIMEDOUT;
    }
    std::size_t received = 0;
    while (upnpclient::HttpAnswerEnd(answer, received) == 0) {
        if (received == answerSize) return UPNP_E_OUTOF_BOUNDS;
        const ssize_t read =
            recv(fd, answer + received, answerSize - received, 0);
        if (read == 0) break;  // the end of an answer without a length
        if (read > 0) {
            received += static_cast<std::size_t>(read);
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return UPNP_E_SOCKET_READ;
        if (!WaitFor(fd, POLLIN, deadlineMs)) return UPNP_E_TIMEDOUT;
    }
    return received == 0 ? UPNP_E_SOCKET_READ : static_cast<long>(received);
}
