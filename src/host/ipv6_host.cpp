// SPDX-License-Identifier: BSD-3-Clause
#include "host/ipv6_host.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "log.h"
#include "text.h"

namespace upnpclient {

namespace {

// Flags of an address in /proc/net/if_inet6 (IFA_F_* of the kernel).
constexpr unsigned kTemporary = 0x01;
constexpr unsigned kOptimistic = 0x04;
constexpr unsigned kFailedDad = 0x08;
constexpr unsigned kDeprecated = 0x20;
constexpr unsigned kTentative = 0x40;
constexpr unsigned kUnfit =
    kTemporary | kOptimistic | kFailedDad | kDeprecated | kTentative;
constexpr unsigned kGlobalScope = 0x00;
constexpr unsigned kRouteUp = 0x1;
constexpr unsigned kRouteGateway = 0x2;

// 32 hexadecimal digits, the kernel's way of writing an address.
bool ParseHexAddress(const char *hex, in6_addr *address) {
    if (std::strlen(hex) != 32 || std::strspn(hex, "0123456789abcdef") != 32)
        return false;
    for (int i = 0; i < 16; ++i) {
        unsigned byte = 0;
        if (std::sscanf(hex + 2 * i, "%2x", &byte) != 1) return false;
        address->s6_addr[i] = static_cast<std::uint8_t>(byte);
    }
    return true;
}

bool IsUniqueLocal(const in6_addr &address) {
    return (address.s6_addr[0] & 0xfe) == 0xfc;
}

std::FILE *OpenTable(const char *path) {
    std::FILE *file = std::fopen(path, "r");
    if (file == nullptr) {
        const int error = errno;
        char errorText[128];
        UPNPC_ERROR("failed to open %s, errno=[%s/%d]", path,
                    ErrnoText(error, errorText, sizeof errorText), error);
    }
    return file;
}

}  // namespace

bool FindIPv6DefaultRoute(std::FILE *table, in6_addr *gateway,
                          char (&interfaceName)[16]) {
    char line[256];
    bool found = false;
    unsigned long best = 0;
    while (std::fgets(line, sizeof line, table) != nullptr) {
        char destination[33] = {}, nextHop[33] = {}, name[16] = {};
        unsigned length = 0, flags = 0;
        unsigned long metric = 0;
        if (std::sscanf(line, "%32s %x %*32s %*x %32s %lx %*x %*x %x %15s",
                        destination, &length, nextHop, &metric, &flags,
                        name) != 6)
            continue;
        in6_addr route{}, hop{};
        if (!ParseHexAddress(destination, &route) ||
            !ParseHexAddress(nextHop, &hop) || length != 0 ||
            !IN6_IS_ADDR_UNSPECIFIED(&route) || IN6_IS_ADDR_UNSPECIFIED(&hop) ||
            (flags & (kRouteUp | kRouteGateway)) != (kRouteUp | kRouteGateway))
            continue;
        if (found && metric >= best) continue;
        found = true;
        best = metric;
        *gateway = hop;
        CopyText(interfaceName, name);
    }
    return found;
}

bool FindStableGlobalAddress(std::FILE *addresses, const char *interfaceName,
                             const in6_addr &preferred, in6_addr *address) {
    char line[256];
    bool found = false;
    while (std::fgets(line, sizeof line, addresses) != nullptr) {
        char hex[33] = {}, name[16] = {};
        unsigned index = 0, length = 0, scope = 0, flags = 0;
        if (std::sscanf(line, "%32s %x %x %x %x %15s", hex, &index, &length,
                        &scope, &flags, name) != 6)
            continue;
        in6_addr candidate{};
        if (!ParseHexAddress(hex, &candidate) || scope != kGlobalScope ||
            (flags & kUnfit) != 0 || std::strcmp(name, interfaceName) != 0 ||
            IsUniqueLocal(candidate) || IN6_IS_ADDR_V4MAPPED(&candidate))
            continue;
        if (IN6_ARE_ADDR_EQUAL(&candidate, &preferred)) {
            *address = candidate;
            return true;
        }
        if (!found) *address = candidate;
        found = true;
    }
    return found;
}

bool DefaultRoute(in6_addr *router, char (&interfaceName)[16]) {
    std::FILE *table = OpenTable("/proc/net/ipv6_route");
    if (table == nullptr) return false;
    const bool found = FindIPv6DefaultRoute(table, router, interfaceName);
    std::fclose(table);
    if (!found) UPNPC_ERROR_TEXT("this host has no IPv6 default route");
    return found;
}

bool StableAddressOn(const char *interfaceName, const in6_addr &preferred,
                     in6_addr *address) {
    std::FILE *addresses = OpenTable("/proc/net/if_inet6");
    if (addresses == nullptr) return false;
    const bool found =
        FindStableGlobalAddress(addresses, interfaceName, preferred, address);
    std::fclose(addresses);
    if (!found)
        UPNPC_ERROR("%s has no global, non-temporary IPv6 address",
                    interfaceName);
    return found;
}

}  // namespace upnpclient

using namespace upnpclient;

extern "C" int QUVOUpnpIIPv6PathGet(char *router, char *source,
                                    char *interfaceName) {
    in6_addr routerAddress{};
    char routeInterface[16] = {};
    if (!DefaultRoute(&routerAddress, routeInterface)) return -1;
    if (interfaceName != nullptr)
        CopyText(interfaceName, sizeof routeInterface, routeInterface);
    inet_ntop(AF_INET6, &routerAddress, router, INET6_ADDRSTRLEN);
    // A link-local router needs a zone in every URL and is answered from
    // this host's link-local address, which is no pinhole's.
    if (IN6_IS_ADDR_LINKLOCAL(&routerAddress)) {
        UPNPC_ERROR(
            "the IPv6 default route's gateway %s is link-local: the router "
            "is reached through one of its global addresses only",
            router);
        return -1;
    }
    // Connecting a UDP socket sends nothing; it makes the kernel choose
    // the source address that a connection to the router would leave
    // from, which the UPnP stack cannot choose itself.
    const int socketFd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socketFd < 0) {
        UPNPC_ERROR_TEXT("no IPv6 socket for the source address");
        return -1;
    }
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_addr = routerAddress;
    // Any port: the choice of a source depends on the address alone.
    to.sin6_port = htons(9);
    sockaddr_in6 from{};
    socklen_t fromLength = sizeof from;
    const bool chosen =
        connect(socketFd, reinterpret_cast<const sockaddr *>(&to), sizeof to) ==
            0 &&
        getsockname(socketFd, reinterpret_cast<sockaddr *>(&from),
                    &fromLength) == 0;
    const int error = errno;
    close(socketFd);
    if (!chosen) {
        char errorText[128];
        UPNPC_ERROR("no IPv6 path to the router %s, errno=[%s/%d]", router,
                    ErrnoText(error, errorText, sizeof errorText), error);
        return -1;
    }
    inet_ntop(AF_INET6, &from.sin6_addr, source, INET6_ADDRSTRLEN);
    return 0;
}

extern "C" UPNPCLIENT_API int QUVOUpnpPinholeAddressGet(char *szAddress,
                                                        int bufSize) {
    if (szAddress == nullptr || bufSize < 1) return -1;
    char router[INET6_ADDRSTRLEN] = {}, source[INET6_ADDRSTRLEN] = {};
    char interfaceName[16] = {};
    if (QUVOUpnpIIPv6PathGet(router, source, interfaceName) != 0) return -1;
    // Of several stable addresses, the one that requests leave from.
    in6_addr preferred{}, address{};
    inet_pton(AF_INET6, source, &preferred);
    if (!StableAddressOn(interfaceName, preferred, &address)) return -1;
    char text[INET6_ADDRSTRLEN];
    inet_ntop(AF_INET6, &address, text, sizeof text);
    // A part of an address could name another host's.
    if (std::strlen(text) >= static_cast<std::size_t>(bufSize)) {
        UPNPC_ERROR("the address %s needs %zu bytes, not %d", text,
                    std::strlen(text) + 1, bufSize);
        return -1;
    }
    CopyText(szAddress, static_cast<std::size_t>(bufSize), text);
    return 0;
}
