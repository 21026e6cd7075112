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
#include <vector>

#include "command.h"

namespace upnpclient::cli {

enum class Request { kRun, kToolHelp, kCommandHelp, kVersion };

struct Invocation {
    Request request = Request::kRun;
    const Command *command = nullptr;  // set for kRun and kCommandHelp
    Options options;
    MappingArguments mapping;  // the first of mappings
    std::vector<MappingArguments> mappings;
};

struct UsageError {
    std::string message;
    const Command *command;  // whose help to point at; null for the tool's
};

std::variant<Invocation, UsageError> ParseCommandLine(int argc,
                                                      const char *const *argv);

void PrintToolHelp(std::ostream &out);
void PrintCommandHelp(std::ostream &out, const Command &command);

}  // namespace upnpclient::cli

#endif  // UPNPCLIENT_CLI_COMMAND_LINE_H
