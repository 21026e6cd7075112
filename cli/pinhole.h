// SPDX-License-Identifier: BSD-3-Clause
// -6: add, delete, keep and list on this host's IPv6 pinholes, through the
// gateway's WANIPv6FirewallControl service; and the words for what its
// firewall says, for doctor too.
#ifndef UPNPCLIENT_CLI_PINHOLE_H
#define UPNPCLIENT_CLI_PINHOLE_H

#include <string>
#include <string_view>

#include "command.h"
#include "failure.h"
#include "upnpclient-pinhole.h"

namespace upnpclient::cli {

// The commands that -6 serves.
bool ServesPinholes(std::string_view command);
// Runs one of them on the ready client.
int RunPinholeCommand(const Command &command, const Context &context);

// What the router's firewall status means for this host, in words; empty
// when pinholes can be opened.
std::string FirewallHint(const QUVO_UPNP_FIREWALL &status);
// Why a pinhole request failed, from its record's result, in the tool's
// vocabulary.
Failure PinholeFailure(const QUVO_UPNP_PINHOLE &pinhole);

}  // namespace upnpclient::cli

#endif  // UPNPCLIENT_CLI_PINHOLE_H
