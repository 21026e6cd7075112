// SPDX-License-Identifier: BSD-3-Clause
// upnpclient: the command-line tool over the library's public API.
#include <syslog.h>

#include <cstdlib>
#include <iostream>

#include "command_line.h"
#include "diagnosis.h"

using namespace upnpclient;
using namespace upnpclient::cli;

namespace {

// A route chosen with --interface or --gateway: the race asks the default
// gateway only, so discovery asks the chosen router, with PCP and NAT-PMP
// probed beside it in auto mode.
int RunOverChosenRoute(const Command &command, Context &context) {
    const Options &options = context.options;
    if (options.via == Via::kPcp || options.via == Via::kNatPmp)
        return ProbeAndRunOverPcp(command, context);
    const std::optional<std::string> hostAddress = HostAddress(options);
    if (!hostAddress) return Fail(DiagnoseHost("", "").hint);
    const bool mayFallBack =
        options.via == Via::kAuto && command.pcpHandler != nullptr;
    if (mayFallBack) StartPcpProbe(options);
    context.hostAddress = *hostAddress;
    Client client;
    if (FindGateway(client, *hostAddress, options) != Status::kOk) {
        const std::string failure = InitFailure(client, *hostAddress);
        if (!mayFallBack) return Fail(failure);
        return RunAfterPcpProbe(command, context, failure);
    }
    if (command.pcpHandler != nullptr)
        context.printer.SetVia(ViaName(Via::kUpnp));
    context.client = &client;
    return command.handler(context);
}

int RunCommand(const Invocation &invocation) {
    const Command &command = *invocation.command;
    const Options &options = invocation.options;
    Printer printer(std::cout, options.json);
    Context context{nullptr, {}, invocation.mapping, printer, options};
    if (!command.needsDiscovery) return command.handler(context);
    if (const std::string refused = RefusedRoute(options); !refused.empty())
        return Fail(refused);
    if (RouteChosen(options)) return RunOverChosenRoute(command, context);

    const std::optional<std::string> hostAddress = HostAddress(options);
    if (!hostAddress) return Fail(DiagnoseHost("", "").hint);
    context.hostAddress = *hostAddress;
    Client client;
    pcp::Client pcp;
    const std::optional<Via> won =
        FindGatewayOver(client, pcp, *hostAddress, options);
    if (won == Via::kUpnp) {
        if (command.pcpHandler != nullptr) printer.SetVia(ViaName(Via::kUpnp));
        context.client = &client;
        return command.handler(context);
    }
    if (won) {
        if (command.pcpHandler != nullptr)
            return RunOverPcp(command, context, pcp);
        return Fail(InitFailure(client, *hostAddress) + "; " +
                    UpnpOnly(command) + "; " + OtherProtocols(*won));
    }
    if (options.via == Via::kPcp || options.via == Via::kNatPmp)
        return Fail(PcpSilence(pcp, options.via));
    const std::string failure = InitFailure(client, *hostAddress);
    if (options.via == Via::kUpnp || command.pcpHandler == nullptr)
        return Fail(failure);
    return Fail(failure + "; " + PcpSilence(pcp, options.via));
}

int Run(int argc, char **argv) {
    const auto parsed = ParseCommandLine(argc, argv);
    if (const auto *error = std::get_if<UsageError>(&parsed)) {
        std::cerr << "upnpclient: " << error->message << "\nTry 'upnpclient "
                  << (error->command ? std::string(error->command->name) + " "
                                     : "")
                  << "--help'.\n";
        return 2;
    }
    const Invocation &invocation = std::get<Invocation>(parsed);
    switch (invocation.request) {
        case Request::kVersion:
            std::cout << "upnpclient " UPNPCLIENT_VERSION "\n";
            return 0;
        case Request::kToolHelp:
            PrintToolHelp(std::cout);
            return 0;
        case Request::kCommandHelp:
            PrintCommandHelp(std::cout, *invocation.command);
            return 0;
        case Request::kRun:
            break;
    }
    // Without -v the library's lines stay in the system log, where the
    // platform sends them by default, under this tool's name: the terminal
    // gets the one message of this tool, the log keeps the whole exchange.
    if (invocation.options.verbose) setenv("UPNPCLIENT_LOG", "stderr", 1);
    openlog("upnpclient", LOG_PID, LOG_USER);
    const int status = RunCommand(invocation);
    std::cout.flush();
    if (!std::cout)
        return Fail("could not write the result to standard output");
    return status;
}

}  // namespace

int main(int argc, char **argv) { return Run(argc, argv); }
