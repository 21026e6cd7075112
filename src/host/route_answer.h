// SPDX-License-Identifier: BSD-3-Clause
// Readers of the kernel's routing answers (NETLINK_ROUTE), over bytes only:
// what the route lookup (route_lookup.cpp) receives goes through here, and
// so do the unit tests' recorded answers and the fuzzer's inputs.
#ifndef UPNPCLIENT_HOST_ROUTE_ANSWER_H
#define UPNPCLIENT_HOST_ROUTE_ANSWER_H

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

namespace upnpclient {

// One IPv4 route as the kernel tells it. Addresses in network byte order.
struct RouteFacts {
    std::uint32_t interfaceIndex;  // the route's output interface
    in_addr source;                // the address the kernel sends from
    bool hasSource;
    in_addr gateway;  // the next hop
    bool hasGateway;  // false: on-link, the destination is a neighbour
    std::uint32_t table;
};

enum class RouteReading {
    kRoute,      // *route holds the chosen route
    kNoRoute,    // the kernel has none (or only unreachable, blackhole ...)
    kMalformed,  // not an answer to our request that the kernel could give
};

// Reads the datagram that answers lookup request `sequence`: one
// RTM_NEWROUTE message, the route the kernel chose (its rules, tables and
// metrics applied), or one error message, which means no route. A unicast
// IPv4 route with an output interface is a route; any other kind (local,
// broadcast, unreachable, prohibit, blackhole) is none. Every length is
// checked against the datagram and every attribute that is read against
// its size; an attribute twice, a second message, another sequence or a
// message that runs past the end makes the datagram malformed, so that a
// partial answer never passes for a route.
RouteReading ReadRouteAnswer(const std::uint8_t *data, std::size_t size,
                             std::uint32_t sequence, RouteFacts *route);

enum class AddressReading {
    kMore,       // the dump goes on in the next datagram
    kDone,       // the dump ended (NLMSG_DONE)
    kMalformed,  // as for routes; the kernel's error ends the dump here too
};

// Reads one datagram of an RTM_GETADDR dump of request `sequence`, looking
// for the point-to-point peer of the address `local` on interface
// `interfaceIndex`: an IPv4 address whose IFA_LOCAL is `local` and whose
// IFA_ADDRESS is another single address (prefix length 32). *peer and
// *found are set when the datagram holds it and left alone otherwise.
AddressReading ReadAddressAnswer(const std::uint8_t *data, std::size_t size,
                                 std::uint32_t sequence,
                                 std::uint32_t interfaceIndex, in_addr local,
                                 in_addr *peer, bool *found);

}  // namespace upnpclient

#endif
