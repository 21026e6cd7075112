// SPDX-License-Identifier: BSD-3-Clause
// -6: add, delete and list on this host's IPv6 pinholes, through the
// gateway's WANIPv6FirewallControl service (keep holds one through the
// mapping service); the record of each; and the words for what its
// firewall says, for doctor and keep too.
#ifndef UPNPCLIENT_CLI_PINHOLE_H
#define UPNPCLIENT_CLI_PINHOLE_H

#include <string>
#include <string_view>
#include <vector>

#include "command.h"
#include "failure.h"
#include "upnpclient-pinhole.h"

namespace upnpclient::cli {

// Unless --lease says otherwise, -6 asks for an hour, renewed by keep.
inline constexpr int kIpv6DefaultLeaseSeconds = 3600;

// The commands that -6 serves.
bool ServesPinholes(std::string_view command);
// Runs one of them on the ready client.
int RunPinholeCommand(const Command &command, const Context &context);
// add and delete of -6 over PCP (pcp6_commands.cpp): a PCP MAP for this
// host's stable global address, asked of the IPv6 default router, when
// --protocol pcp asks for it or the gateway answered PCP or NAT-PMP and
// not UPnP. The other commands fail, saying why.
int RunOverPcp6(const Command &command, const Context &context);
// The commands that -6 runs over PCP: add and delete.
bool Pcp6Serves(std::string_view command);
// Whether -6 in auto mode asks the IPv6 default router for PCP once the
// search over IPv4 found no gateway (or this host has no IPv4 route): a
// router may answer PCP over IPv6 alone.
bool Pcp6AfterSearch(std::string_view command, Via via, bool foundOverIpv4);

// What -6 add and delete tell of an IPv6 opening, whichever protocol made
// it (the router's UniqueID over UPnP, null over PCP); add then adds the
// lease, delete "deleted".
std::vector<Field> OpeningFields(Protocol protocol, int port,
                                 const std::string &internalClient,
                                 Value uniqueID);

// How the lines name a port's pinhole: "the IPv6 pinhole of TCP port 8080".
std::string PinholeName(Protocol protocol, int port);

// Keeps the router's identifier of an opened pinhole in the state folder,
// for -6 delete and list (a warning where it cannot); and forgets it once
// the pinhole is closed.
void RememberPinhole(Protocol protocol, int port,
                     const std::string &internalClient, int uniqueID);
void ForgetPinhole(Protocol protocol, int port);

// Why a pinhole could not be asked for on this host, from the request's
// result (QUVO_UPNP_PINHOLE_WRONG_SOURCE, or 0 for no address to open).
std::string PinholeHostFailure(int result);

// What the router's firewall status means for this host, in words; empty
// when pinholes can be opened.
std::string FirewallHint(const QUVO_UPNP_FIREWALL &status);
// Why a pinhole request failed, from its record's result, in the tool's
// vocabulary.
Failure PinholeFailure(const QUVO_UPNP_PINHOLE &pinhole);

}  // namespace upnpclient::cli

#endif  // UPNPCLIENT_CLI_PINHOLE_H
