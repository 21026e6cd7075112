// SPDX-License-Identifier: BSD-3-Clause
// The table of subcommands: what each one takes, says about itself, needs
// and runs.
#ifndef UPNPCLIENT_CLI_COMMAND_H
#define UPNPCLIENT_CLI_COMMAND_H

#include <optional>
#include <string_view>
#include <vector>

#include "output.h"
#include "upnpclient.hpp"

namespace upnpclient::cli {

// The positional arguments of a subcommand. Every subcommand that takes
// any names a mapping by its external port and protocol.
enum class Arguments {
    kNone,
    kPortProtocol,              // PORT PROTOCOL
    kPortProtocolInternalPort,  // PORT PROTOCOL [INTERNAL_PORT]
};

struct MappingArguments {
    int port = 0;
    Protocol protocol = Protocol::kTcp;
    int internalPort = 0;  // PORT unless given
};

// What a handler works with.
struct Context {
    Client *client;  // ready; null for a command that needs no discovery
    std::string_view hostAddress;  // this host, as the gateway knows it
    const MappingArguments &mapping;
    Printer &printer;
};

struct Command {
    std::string_view name;
    Arguments arguments;
    // The first line is the summary in the tool's help.
    std::string_view help;
    bool needsDiscovery;
    // The exit status: 0 done, 1 failed (after a message on stderr).
    int (*handler)(const Context &context);
};

const std::vector<Command> &Commands();

// "PORT PROTOCOL [INTERNAL_PORT]" and the like.
std::string_view Synopsis(Arguments arguments);

// Writes "upnpclient: message" on standard error and returns 1, the exit
// status of a failure.
int Fail(std::string_view message);

}  // namespace upnpclient::cli

#endif  // UPNPCLIENT_CLI_COMMAND_H
