// SPDX-License-Identifier: BSD-3-Clause
// The route to a destination, asked of the kernel over a NETLINK_ROUTE
// socket: one RTM_GETROUTE request, answered with the route that the
// kernel's rules and tables pick (what /proc/net/route cannot show: policy
// rules, a VPN's own table, a default route without a gateway), and for a
// route without a gateway an RTM_GETADDR dump for the point-to-point peer.
//
// A raw socket with fixed buffers, rather than libmnl or libnl-3: the
// library allocates nothing of its own on the heap, and libmnl's
// mnl_socket_open() callocs its socket record while libnl-3 allocates an
// object for every socket, message and route. What either would add beyond
// the socket is a walk over lengths and attributes, which must be as
// careful here as anywhere the library reads outside input, and which the
// unit tests and the fuzzer reach as a pure function (route_answer.cpp).
// The request is one fixed message; nothing else is asked of the kernel.
#include "host/route_lookup.h"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "log.h"
#include "text.h"

namespace upnpclient {

namespace {

// What one datagram of the kernel may take: it sizes its answers to the
// reader's buffer, up to 8 KiB for a dump.
constexpr std::size_t kAnswerSize = 8192;
// Each wait for the kernel, and the datagrams of an address dump.
constexpr int kWaitMilliseconds = 2000;
constexpr int kMaxDumpDatagrams = 64;

std::atomic<std::uint32_t> gSequence{1};

void LogNetlinkError(const char *what) {
    const int error = errno;
    char errorText[128];
    UPNPC_ERROR("route lookup: %s failed, errno=[%s/%d]", what,
                ErrnoText(error, errorText, sizeof errorText), error);
}

// A netlink socket towards the kernel; closed when it goes.
class NetlinkSocket {
public:
    NetlinkSocket() {
        fd_ = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_ROUTE);
        if (fd_ < 0) {
            LogNetlinkError("socket");
            return;
        }
        const timeval wait{kWaitMilliseconds / 1000,
                           (kWaitMilliseconds % 1000) * 1000};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    ~NetlinkSocket() {
        if (fd_ >= 0) close(fd_);
    }
    NetlinkSocket(const NetlinkSocket &) = delete;
    NetlinkSocket &operator=(const NetlinkSocket &) = delete;

    bool Send(const void *request, std::size_t length) const {
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        if (fd_ >= 0 && sendto(fd_, request, length, 0,
                               reinterpret_cast<const sockaddr *>(&kernel),
                               sizeof kernel) == static_cast<ssize_t>(length))
            return true;
        LogNetlinkError("send");
        return false;
    }

    // One datagram from the kernel, whole; 0 on failure.
    std::size_t Receive(std::uint8_t (&buffer)[kAnswerSize]) const {
        for (int attempt = 0; attempt < 3; ++attempt) {
            sockaddr_nl sender{};
            iovec part{buffer, sizeof buffer};
            msghdr header{};
            header.msg_name = &sender;
            header.msg_namelen = sizeof sender;
            header.msg_iov = &part;
            header.msg_iovlen = 1;
            const ssize_t got = recvmsg(fd_, &header, 0);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                LogNetlinkError("receive");
                return 0;
            }
            // Only the kernel (port 0) answers; a cut datagram is no
            // answer.
            if (sender.nl_pid != 0 || (header.msg_flags & MSG_TRUNC) != 0) {
                UPNPC_ERROR_TEXT(
                    "route lookup: a datagram that is not the "
                    "kernel's whole answer");
                return 0;
            }
            return static_cast<std::size_t>(got);
        }
        return 0;
    }

private:
    int fd_ = -1;
};

void PutAttribute(std::uint8_t *message, std::size_t *length,
                  unsigned short type, const void *value) {
    rtattr attribute{};
    attribute.rta_len = RTA_LENGTH(4);
    attribute.rta_type = type;
    std::memcpy(message + *length, &attribute, sizeof attribute);
    std::memcpy(message + *length + sizeof attribute, value, 4);
    *length += RTA_SPACE(4);
}

bool AskRoute(const NetlinkSocket &kernel, in_addr destination,
              unsigned interfaceIndex, RouteFacts *facts) {
    // Header, route message, the destination and the interface.
    std::uint8_t request[NLMSG_SPACE(sizeof(rtmsg)) + 2 * RTA_SPACE(4)] = {};
    const std::uint32_t sequence = gSequence.fetch_add(1);
    rtmsg route{};
    route.rtm_family = AF_INET;
    route.rtm_dst_len = 32;
    // The table that held the route, not "main" for every answer.
    route.rtm_flags = RTM_F_LOOKUP_TABLE;
    std::memcpy(request + NLMSG_HDRLEN, &route, sizeof route);
    std::size_t length = NLMSG_SPACE(sizeof route);
    PutAttribute(request, &length, RTA_DST, &destination.s_addr);
    if (interfaceIndex != 0)
        PutAttribute(request, &length, RTA_OIF, &interfaceIndex);
    nlmsghdr header{};
    header.nlmsg_len = static_cast<std::uint32_t>(length);
    header.nlmsg_type = RTM_GETROUTE;
    header.nlmsg_flags = NLM_F_REQUEST;
    header.nlmsg_seq = sequence;
    std::memcpy(request, &header, sizeof header);
    if (!kernel.Send(request, length)) return false;

    std::uint8_t answer[kAnswerSize];
    const std::size_t size = kernel.Receive(answer);
    if (size == 0) return false;
    switch (ReadRouteAnswer(answer, size, sequence, facts)) {
        case RouteReading::kRoute:
            if (facts->hasSource) return true;
            UPNPC_ERROR_TEXT("route lookup: the route names no source address");
            return false;
        case RouteReading::kNoRoute:
            UPNPC_ERROR_TEXT("route lookup: the kernel has no route");
            return false;
        case RouteReading::kMalformed:
            break;
    }
    UPNPC_ERROR_TEXT("route lookup: the kernel's answer does not read");
    return false;
}

// The point-to-point peer of the route's source address, if it has one.
bool AskPeer(const NetlinkSocket &kernel, const RouteFacts &facts,
             in_addr *peer) {
    std::uint8_t request[NLMSG_SPACE(sizeof(ifaddrmsg))] = {};
    const std::uint32_t sequence = gSequence.fetch_add(1);
    ifaddrmsg address{};
    address.ifa_family = AF_INET;
    address.ifa_index = facts.interfaceIndex;
    std::memcpy(request + NLMSG_HDRLEN, &address, sizeof address);
    nlmsghdr header{};
    header.nlmsg_len = sizeof request;
    header.nlmsg_type = RTM_GETADDR;
    header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    header.nlmsg_seq = sequence;
    std::memcpy(request, &header, sizeof header);
    if (!kernel.Send(request, sizeof request)) return false;

    bool found = false;
    std::uint8_t answer[kAnswerSize];
    for (int datagram = 0; datagram < kMaxDumpDatagrams; ++datagram) {
        const std::size_t size = kernel.Receive(answer);
        if (size == 0) return false;
        switch (ReadAddressAnswer(answer, size, sequence, facts.interfaceIndex,
                                  facts.source, peer, &found)) {
            case AddressReading::kMore:
                continue;
            case AddressReading::kDone:
                return found;
            case AddressReading::kMalformed:
                UPNPC_ERROR_TEXT(
                    "route lookup: the kernel's address list does not read");
                return false;
        }
    }
    return false;
}

}  // namespace

bool LookUpRoute(in_addr destination, const char *interfaceName, Route *route) {
    *route = Route{};
    unsigned interfaceIndex = 0;
    if (interfaceName != nullptr && interfaceName[0] != '\0') {
        interfaceIndex = if_nametoindex(interfaceName);
        if (interfaceIndex == 0) {
            UPNPC_ERROR("route lookup: no interface %.15s", interfaceName);
            return false;
        }
    }
    const NetlinkSocket kernel;
    if (!AskRoute(kernel, destination, interfaceIndex, &route->facts))
        return false;
    if (if_indextoname(route->facts.interfaceIndex, route->interfaceName) ==
        nullptr) {
        UPNPC_ERROR("route lookup: no name for interface %u",
                    route->facts.interfaceIndex);
        return false;
    }
    // A tunnel's far end is the one server there is, when the link names it.
    if (!route->facts.hasGateway)
        route->hasPeer = AskPeer(kernel, route->facts, &route->peer);
    char source[INET_ADDRSTRLEN] = {};
    char gateway[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &route->facts.source, source, sizeof source);
    const in_addr *hop = NextHop(*route);
    if (hop != nullptr) inet_ntop(AF_INET, hop, gateway, sizeof gateway);
    UPNPC_INFO("[Flow] route: dev %s from %s, %s %s, table %u",
               route->interfaceName, source,
               route->facts.hasGateway ? "via"
               : route->hasPeer        ? "no gateway, peer"
                                       : "no gateway",
               gateway, route->facts.table);
    return true;
}

}  // namespace upnpclient

using namespace upnpclient;

namespace {

void FormatAddress(const in_addr &address, char (&text)[16]) {
    if (inet_ntop(AF_INET, &address, text, sizeof text) == nullptr)
        text[0] = '\0';
}

}  // namespace

extern "C" UPNPCLIENT_API int QUVOUpnpRouteGet(const char *szDestination,
                                               const char *szInterface,
                                               QUVO_UPNP_ROUTE *pRoute) {
    if (pRoute == nullptr) return -1;
    *pRoute = QUVO_UPNP_ROUTE{};
    const char *destinationText =
        szDestination == nullptr || szDestination[0] == '\0'
            ? kPublicDestination
            : szDestination;
    in_addr destination{};
    if (inet_pton(AF_INET, destinationText, &destination) != 1) {
        UPNPC_ERROR("route lookup: %.46s is not an IPv4 address",
                    destinationText);
        return -1;
    }
    Route route{};
    if (!LookUpRoute(destination, szInterface, &route)) return -1;
    CopyText(pRoute->szInterface, route.interfaceName);
    FormatAddress(route.facts.source, pRoute->szLocalIP);
    if (route.facts.hasGateway)
        FormatAddress(route.facts.gateway, pRoute->szGateway);
    if (route.hasPeer) FormatAddress(route.peer, pRoute->szPeer);
    pRoute->table = route.facts.table;
    return 0;
}
