// SPDX-License-Identifier: BSD-3-Clause
// This host's IPv6 facts that a pinhole needs: the IPv6 default route's
// gateway and interface (the kernel's /proc/net/ipv6_route), the host's
// global, non-temporary address on that interface (/proc/net/if_inet6),
// and the address that the kernel sends from towards the router.
#ifndef UPNPCLIENT_HOST_IPV6_HOST_H
#define UPNPCLIENT_HOST_IPV6_HOST_H

#include <netinet/in.h>

#include <cstddef>
#include <cstdio>

namespace upnpclient {

// The gateway and interface of the IPv6 default route with the lowest
// metric in the kernel's text form (one route a line: destination, its
// length, source, its length, next hop, metric, counters, flags, name).
// false when there is none.
bool FindIPv6DefaultRoute(std::FILE *table, in6_addr *gateway,
                          char (&interfaceName)[16]);

// A global address of the interface in the kernel's address list
// (address, index, prefix length, scope, flags, name a line) that is
// neither temporary, deprecated, tentative, optimistic nor failed, and not
// unique local: preferred when it is one of them, else the first. false
// when there is none.
bool FindStableGlobalAddress(std::FILE *addresses, const char *interfaceName,
                             const in6_addr &preferred, in6_addr *address);

// The same read from the kernel's tables, with a log line when there is
// none. A link-local router is given as it is: its interface scopes it.
bool DefaultRoute(in6_addr *router, char (&interfaceName)[16]);
bool StableAddressOn(const char *interfaceName, const in6_addr &preferred,
                     in6_addr *address);

}  // namespace upnpclient

// The router's IPv6 address (the default route's gateway) and the address
// the kernel chooses to send from towards it, as texts of 46 bytes (and
// the interface of the route, when interfaceName is not null); 0, or -1
// after a log line. Unit tests replace it at link time: the real one
// reads the kernel's tables and asks the kernel (a UDP socket connected to
// the router, which sends nothing).
extern "C" int QUVOUpnpIIPv6PathGet(char *router, char *source,
                                    char *interfaceName);

#endif
