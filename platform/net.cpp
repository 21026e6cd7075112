// SPDX-License-Identifier: BSD-3-Clause
// Network facts of the stand-in platform: the default gateway from the
// kernel's routing table, an interface's addresses, and the test for a
// globally routable IPv4 address.
#include <arpa/inet.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform_internal.h"
#include "route_rows.h"

namespace upnpclient::platform {
namespace {

struct Ipv4Range {
    std::uint32_t network;  // host byte order
    int prefixLength;
};

constexpr std::uint32_t Ipv4(std::uint32_t a, std::uint32_t b, std::uint32_t c,
                             std::uint32_t d) {
    return a << 24 | b << 16 | c << 8 | d;
}

// Special-purpose blocks whose addresses cannot stand as a public address:
// "this network", private, shared (carrier-grade NAT), loopback,
// link-local, protocol assignments, documentation, benchmarking,
// multicast, and reserved up to and including limited broadcast.
constexpr Ipv4Range kNonPublicRanges[] = {
    {Ipv4(0, 0, 0, 0), 8},       {Ipv4(10, 0, 0, 0), 8},
    {Ipv4(100, 64, 0, 0), 10},   {Ipv4(127, 0, 0, 0), 8},
    {Ipv4(169, 254, 0, 0), 16},  {Ipv4(172, 16, 0, 0), 12},
    {Ipv4(192, 0, 0, 0), 24},    {Ipv4(192, 0, 2, 0), 24},
    {Ipv4(192, 168, 0, 0), 16},  {Ipv4(198, 18, 0, 0), 15},
    {Ipv4(198, 51, 100, 0), 24}, {Ipv4(203, 0, 113, 0), 24},
    {Ipv4(224, 0, 0, 0), 4},     {Ipv4(240, 0, 0, 0), 4},
};

bool InRange(std::uint32_t address, const Ipv4Range &range) {
    const std::uint32_t mask = ~std::uint32_t{0} << (32 - range.prefixLength);
    return (address & mask) == range.network;
}

// Dotted text of the IPv4 socket address that an interface query filled
// in; copied out because ifreq only holds it as a generic sockaddr.
void AddressText(const sockaddr &address, char (&text)[16]) {
    sockaddr_in inet;
    std::memcpy(&inet, &address, sizeof inet);
    inet_ntop(AF_INET, &inet.sin_addr, text, sizeof text);
}

// Closes the socket on every path out of the interface query.
class Socket {
public:
    Socket() : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
    ~Socket() {
        if (fd_ >= 0) close(fd_);
    }
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Fills info for the named interface; 0, or the errno of the step that
// failed. The kernel answers these queries on any AF_INET socket.
int Describe(const char *name, QUVO_NET_IFINFO *info) {
    const Socket sock;
    if (sock.fd() < 0) return errno;
    ifreq request{};
    std::snprintf(request.ifr_name, sizeof request.ifr_name, "%s", name);
    std::snprintf(info->szIfName, sizeof info->szIfName, "%s", name);
    if (ioctl(sock.fd(), SIOCGIFINDEX, &request) != 0) return errno;
    info->ifIndex = request.ifr_ifindex;
    if (ioctl(sock.fd(), SIOCGIFHWADDR, &request) != 0) return errno;
    std::memcpy(info->hwAddr, request.ifr_hwaddr.sa_data, sizeof info->hwAddr);
    if (ioctl(sock.fd(), SIOCGIFADDR, &request) != 0) return errno;
    AddressText(request.ifr_addr, info->szAddress);
    if (ioctl(sock.fd(), SIOCGIFNETMASK, &request) != 0) return errno;
    AddressText(request.ifr_netmask, info->szNetmask);
    return 0;
}

}  // namespace

int DefaultGatewayFromRouteTable(std::FILE *table, char *gateway, int size) {
    route_table::Row row;
    // The first line holds the column headings.
    const bool headings =
        route_table::ReadRow(table, &row) != route_table::Line::kEnd;
    route_table::Line line;
    while (headings && (line = route_table::ReadRow(table, &row)) !=
                           route_table::Line::kEnd) {
        if (line != route_table::Line::kRow ||
            (row.flags & (RTF_UP | RTF_GATEWAY)) != (RTF_UP | RTF_GATEWAY) ||
            row.destination != 0 || row.mask != 0) {
            continue;
        }
        const in_addr raw{row.gateway};
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &raw, text, sizeof text);
        if (std::strlen(text) >= static_cast<std::size_t>(size)) {
            return UPNPCLIENT_PLATFORM_FAIL(QUVO_ERR_BUFFER_TOO_SMALL);
        }
        std::snprintf(gateway, static_cast<std::size_t>(size), "%s", text);
        return 0;
    }
    return UPNPCLIENT_PLATFORM_FAIL(std::ferror(table) != 0
                                        ? QUVO_ERR_FILE_UNREADABLE
                                        : QUVO_ERR_NO_DEFAULT_GATEWAY);
}

}  // namespace upnpclient::platform

namespace platform = upnpclient::platform;

extern "C" {

int QUVONetDefaultGatewayGet(char *szGateway, int bufSize) {
    if (szGateway == nullptr || bufSize <= 0) {
        return UPNPCLIENT_PLATFORM_FAIL(QUVO_ERR_BAD_PARAMETERS);
    }
    std::FILE *table = std::fopen("/proc/net/route", "re");
    if (table == nullptr) {
        return UPNPCLIENT_PLATFORM_FAIL(QUVO_ERR_FILE_UNREADABLE);
    }
    const int result =
        platform::DefaultGatewayFromRouteTable(table, szGateway, bufSize);
    std::fclose(table);
    return result;
}

int QUVONetIFGetInfoEx(const char *szIfName, int flags,
                       QUVO_NET_IFINFO *pInfo) {
    if (szIfName == nullptr || szIfName[0] == '\0' ||
        strnlen(szIfName, IFNAMSIZ) == IFNAMSIZ || flags != 0 ||
        pInfo == nullptr) {
        return UPNPCLIENT_PLATFORM_FAIL(QUVO_ERR_BAD_PARAMETERS);
    }
    // Filled aside so that a failure leaves the caller's record as it was.
    QUVO_NET_IFINFO info{};
    const int error = platform::Describe(szIfName, &info);
    if (error == ENODEV || error == EADDRNOTAVAIL) {
        return UPNPCLIENT_PLATFORM_FAIL(QUVO_ERR_NO_SUCH_INTERFACE);
    }
    if (error != 0) return UPNPCLIENT_PLATFORM_FAIL(QUVO_ERR_SYSTEM);
    *pInfo = info;
    return 0;
}

int QUVOIsExternalIP(const char *szIP) {
    in_addr address;
    if (szIP == nullptr || inet_pton(AF_INET, szIP, &address) != 1) return 0;
    const std::uint32_t host = ntohl(address.s_addr);
    for (const platform::Ipv4Range &range : platform::kNonPublicRanges) {
        if (platform::InRange(host, range)) return 0;
    }
    return 1;
}

}  // extern "C"
