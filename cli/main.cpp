// SPDX-License-Identifier: BSD-3-Clause
// upnpclient: the command-line tool over the library's public API.
#include <syslog.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>

#include "command_line.h"
#include "diagnosis.h"
#include "pinhole.h"

using namespace upnpclient;
using namespace upnpclient::cli;

namespace {

using Clock = std::chrono::steady_clock;

// "120 ms", for the narration of -v.
std::string Since(Clock::time_point start) {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                              Clock::now() - start)
                              .count()) +
           " ms";
}

void NarrateSearch(const std::string &hostAddress, const Options &options,
                   bool alsoPcp) {
    Narrate("this host is " + hostAddress +
            "; looking for the UPnP gateway for up to " +
            std::to_string(options.timeoutSeconds) + " s" +
            (alsoPcp ? ", and asking the default gateway for PCP and "
                       "NAT-PMP beside it"
                     : ""));
}

// The command over the UPnP gateway that the client found.
int RunOverUpnp(const Command &command, Context &context, Client &client,
                Clock::time_point start) {
    const Outcome<Gateway> gateway = client.gateway();
    Narrate("found the UPnP gateway after " + Since(start) +
            (gateway ? ": " + gateway->controlURL : std::string()));
    if (command.pcpHandler != nullptr)
        context.printer.SetVia(ViaName(Via::kUpnp));
    context.client = &client;
    const Clock::time_point asked = Clock::now();
    const int status = context.options.ipv6
                           ? RunPinholeCommand(command, context)
                           : command.handler(context);
    Narrate(std::string(status == 0 ? "done" : "failed") + " after " +
            Since(asked) + "; stopping the UPnP stack");
    return status;
}

// A route chosen with --interface or --gateway, which the race does not
// ask (it asks the default gateway): discovery asks the router, with PCP
// and NAT-PMP probed beside it in auto mode for the commands that they
// serve (IPv4 only: -6 there takes UPnP's pinholes).
int RunWithoutRace(const Command &command, Context &context) {
    const Options &options = context.options;
    const std::optional<std::string> hostAddress = HostAddress(options);
    if (!hostAddress) return Fail(DiagnoseHost("", "").hint);
    const bool mayFallBack = options.via == Via::kAuto &&
                             command.pcpHandler != nullptr && !options.ipv6;
    if (mayFallBack) StartPcpProbe(options);
    context.hostAddress = *hostAddress;
    NarrateSearch(*hostAddress, options, mayFallBack);
    const Clock::time_point start = Clock::now();
    Client client;
    if (FindGateway(client, *hostAddress, options) != Status::kOk) {
        const std::string failure = InitFailure(client, *hostAddress);
        Narrate("no UPnP gateway after " + Since(start));
        if (!mayFallBack) return Fail(failure);
        return RunAfterPcpProbe(command, context, failure);
    }
    return RunOverUpnp(command, context, client, start);
}

int RunCommand(const Invocation &invocation) {
    const Command &command = *invocation.command;
    const Options &options = invocation.options;
    Printer printer(std::cout, options.json);
    Context context{nullptr, {}, invocation.mapping, printer, options};
    context.mappings = &invocation.mappings;
    if (!command.needsDiscovery) return command.handler(context);
    if (command.viaService) return command.handler(context);
    if (const std::string refused = RefusedRoute(options); !refused.empty())
        return Fail(refused);
    // One protocol asked for needs no race: its probe alone (for -6, PCP's
    // of the IPv6 default router).
    if (options.via == Via::kPcp || options.via == Via::kNatPmp)
        return options.ipv6 ? RunOverPcp6(command, context)
                            : ProbeAndRunOverPcp(command, context);
    if (RouteChosen(options)) return RunWithoutRace(command, context);

    const std::optional<std::string> hostAddress = HostAddress(options);
    if (!hostAddress && options.ipv6 &&
        Pcp6AfterSearch(command.name, options.via, false)) {
        Narrate("no IPv4 route; asking the IPv6 default router by PCP");
        return RunOverPcp6(command, context);
    }
    if (!hostAddress) return Fail(DiagnoseHost("", "").hint);
    context.hostAddress = *hostAddress;
    if (options.via == Via::kAuto || options.via == Via::kUpnp)
        NarrateSearch(*hostAddress, options, options.via == Via::kAuto);
    const Clock::time_point start = Clock::now();
    Client client;
    pcp::Client pcp;
    const std::optional<Via> won =
        FindGatewayOver(client, pcp, *hostAddress, options);
    if (won == Via::kUpnp) return RunOverUpnp(command, context, client, start);
    if (options.via == Via::kAuto)
        Narrate("no UPnP gateway after " + Since(start));
    if (options.ipv6 &&
        Pcp6AfterSearch(command.name, options.via, won.has_value())) {
        Narrate(
            "no gateway answers over IPv4; asking the IPv6 default "
            "router by PCP");
        return RunOverPcp6(command, context);
    }
    if (won) {
        if (command.pcpHandler != nullptr) {
            Narrate(std::string("the default gateway answers ") +
                    ViaName(*won) + ", which serves the command" +
                    (options.ipv6 ? " over IPv6 as PCP" : ""));
            // NAT-PMP has no IPv6: its router is asked for PCP over IPv6.
            return options.ipv6 ? RunOverPcp6(command, context)
                                : RunOverPcp(command, context, pcp);
        }
        return Fail(InitFailure(client, *hostAddress) + "; " +
                    UpnpOnly(command) + "; " + OtherProtocols(*won));
    }
    const std::string failure = InitFailure(client, *hostAddress);
    if (options.via == Via::kUpnp || command.pcpHandler == nullptr)
        return Fail(failure);
    return Fail(failure + "; " + PcpSilence(pcp));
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
    // Without -vv the library's lines stay in the system log, where the
    // platform sends them by default, under this tool's name: the terminal
    // gets the one message of this tool, the log keeps the whole exchange.
    if (invocation.options.verbosity > 1) setenv("UPNPCLIENT_LOG", "stderr", 1);
    SetNarration(invocation.options.verbosity > 0);
    ReportErrorsAsJson(invocation.options.json);
    openlog("upnpclient", LOG_PID, LOG_USER);
    const int status = RunCommand(invocation);
    std::cout.flush();
    if (!std::cout)
        return Fail("could not write the result to standard output");
    return status;
}

}  // namespace

int main(int argc, char **argv) { return Run(argc, argv); }
