// SPDX-License-Identifier: BSD-3-Clause
// The stack's server thread, stopped ahead of the stack's own stop.
#include "discovery/stack_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "internal.h"

namespace upnpclient {

namespace {

// The stack opens its sockets among the lowest free descriptors.
constexpr int kDescriptorsLooked = 1024;
constexpr int kStopSteps = 1000;
constexpr long kStepNanoseconds = 1000000L;
// What the stack's server thread takes for its stop.
constexpr char kStopWord[] = "ShutDown";

// The server's stop socket, as the stack's start left it; one stack in the
// process, and only initialisation and clean-up touch it.
struct Noted {
    int fd;
    ino_t inode;
    in_port_t port;
};
Noted gNoted{-1, 0, 0};

// A datagram socket bound to 127.0.0.1: its inode and port.
bool IsLoopbackDatagram(int fd, ino_t *inode, in_port_t *port) {
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISSOCK(status.st_mode)) return false;
    int type = 0;
    socklen_t typeSize = sizeof type;
    sockaddr_in address{};
    socklen_t addressSize = sizeof address;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeSize) != 0 ||
        type != SOCK_DGRAM ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &addressSize) !=
            0 ||
        addressSize != sizeof address || address.sin_family != AF_INET ||
        address.sin_addr.s_addr != htonl(INADDR_LOOPBACK))
        return false;
    *inode = status.st_ino;
    *port = address.sin_port;
    return true;
}

bool Known(const LoopbackSockets &sockets, int fd, ino_t inode) {
    for (int i = 0; i < sockets.count; ++i)
        if (sockets.fd[i] == fd && sockets.inode[i] == inode) return true;
    return false;
}

// Whether the noted socket is still open as itself.
bool StillOpen(const Noted &noted) {
    struct stat status;
    return fstat(noted.fd, &status) == 0 && status.st_ino == noted.inode;
}

}  // namespace

void LoopbackSocketsNow(LoopbackSockets *found) {
    found->count = 0;
    for (int fd = 0; fd < kDescriptorsLooked; ++fd) {
        ino_t inode = 0;
        in_port_t port = 0;
        if (!IsLoopbackDatagram(fd, &inode, &port)) continue;
        if (found->count == LoopbackSockets::kMost) return;
        found->fd[found->count] = fd;
        found->inode[found->count++] = inode;
    }
}

void StackServerNote(const LoopbackSockets &before) {
    gNoted = {-1, 0, 0};
    // A program that opened loopback sockets of its own meanwhile leaves
    // more than one candidate, and then none is taken.
    int candidates = 0;
    for (int fd = 0; fd < kDescriptorsLooked; ++fd) {
        ino_t inode = 0;
        in_port_t port = 0;
        if (!IsLoopbackDatagram(fd, &inode, &port) || Known(before, fd, inode))
            continue;
        if (++candidates > 1) {
            gNoted = {-1, 0, 0};
            return;
        }
        gNoted = {fd, inode, port};
    }
}

void StackServerStop() {
    const Noted noted = gNoted;
    gNoted = {-1, 0, 0};
    if (noted.fd < 0 || !StillOpen(noted)) return;
    const int sender = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sender < 0) return;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = noted.port;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const ssize_t sent =
        sendto(sender, kStopWord, sizeof kStopWord - 1, 0,
               reinterpret_cast<const sockaddr *>(&to), sizeof to);
    close(sender);
    if (sent != static_cast<ssize_t>(sizeof kStopWord - 1)) return;
    // The thread closes its stop socket as it ends.
    const timespec step = {0, kStepNanoseconds};
    for (int i = 0; i < kStopSteps && StillOpen(noted); ++i)
        nanosleep(&step, nullptr);
}

}  // namespace upnpclient
