// SPDX-License-Identifier: BSD-3-Clause
// The unicast search's socket, in a file of its own so that unit tests can
// replace it at link time and send nothing.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "discovery/unicast_search.h"
#include "log.h"

extern "C" int QUVOUpnpIUnicastSocketOpen(const char *hostIp) {
    using namespace upnpclient;
    in_addr host{};
    if (hostIp == nullptr || inet_pton(AF_INET, hostIp, &host) != 1) {
        UPNPC_INFO_TEXT("[Flow] unicast search not sent: no host address");
        return -1;
    }
    const int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr = host;
    if (socket >= 0 && bind(socket, reinterpret_cast<const sockaddr *>(&local),
                            sizeof local) == 0)
        return socket;
    char text[128];
    UPNPC_INFO("[Flow] unicast search not sent: %s",
               ErrnoText(errno, text, sizeof text));
    if (socket >= 0) close(socket);
    return -1;
}
