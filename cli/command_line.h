// SPDX-License-Identifier: BSD-3-Clause
// The one argument parser: options anywhere on the line, a subcommand from
// the table and its arguments, all checked before anything is sent.
#ifndef UPNPCLIENT_CLI_COMMAND_LINE_H
#define UPNPCLIENT_CLI_COMMAND_LINE_H

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>

#include "command.h"

namespace upnpclient::cli {

enum class Request { kRun, kToolHelp, kCommandHelp, kVersion };

struct Invocation {
    Request request = Request::kRun;
    const Command *command = nullptr;  // set for kRun and kCommandHelp
    Options options;
    MappingArguments mapping;
};

struct UsageError {
    std::string message;
    const Command *command;  // whose help to point at; null for the tool's
};

std::variant<Invocation, UsageError> ParseCommandLine(int argc,
                                                      const char *const *argv);

// A decimal number from 0 to 65535, digits only (the stack's port; a
// mapping's ports start at 1).
std::optional<int> ParsePort(std::string_view text);
// auto, upnp, pcp or natpmp.
std::optional<Via> ParseVia(std::string_view text);
// tcp or udp, in any letter case.
std::optional<Protocol> ParseProtocol(std::string_view text);
// A dotted IPv4 address: four decimal parts from 0 to 255.
bool IsIPv4Address(std::string_view text);
// Whether a dotted IPv4 address is the address of one of this host's
// interfaces.
bool IsAddressOfThisHost(std::string_view text);

void PrintToolHelp(std::ostream &out);
void PrintCommandHelp(std::ostream &out, const Command &command);

}  // namespace upnpclient::cli

#endif  // UPNPCLIENT_CLI_COMMAND_LINE_H
