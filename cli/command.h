// SPDX-License-Identifier: BSD-3-Clause
// The table of subcommands: what each one takes, says about itself, needs
// and runs.
#ifndef UPNPCLIENT_CLI_COMMAND_H
#define UPNPCLIENT_CLI_COMMAND_H

#include <netinet/in.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "failure.h"
#include "output.h"
#include "upnpclient-pcp.hpp"
#include "upnpclient.hpp"

namespace upnpclient::cli {

// The positional arguments of a subcommand. Every subcommand that takes
// any names a mapping by its external port and protocol.
enum class Arguments {
    kNone,
    kPortProtocol,              // PORT PROTOCOL
    kPortProtocolInternalPort,  // PORT PROTOCOL [INTERNAL_PORT]
    // One or more of PORT PROTOCOL [INTERNAL_PORT]: a number followed by a
    // protocol starts the next.
    kMappingGroups,
};

struct MappingArguments {
    int port = 0;
    Protocol protocol = Protocol::kTcp;
    int internalPort = 0;  // PORT unless given
};

// --protocol: how a mapping command reaches the gateway. kAuto: its UPnP
// IGD when that answers, else PCP, else NAT-PMP.
enum class Via { kAuto, kUpnp, kPcp, kNatPmp };

// The options of the command line; the last five belong to some commands
// only.
struct Options {
    Via via = Via::kAuto;  // --protocol
    bool json = false;
    // -v: what the tool does, step by step; -vv: also the library's lines.
    int verbosity = 0;
    std::optional<std::string> hostAddress;    // --host-ip
    std::optional<std::string> interfaceName;  // --interface
    std::optional<std::string> gateway;        // --gateway
    int hostPort = 0;                          // --host-port
    int timeoutSeconds = 6;                    // --timeout
    bool write = false;                        // doctor --write
    int intervalSeconds = 60;                  // keep --interval
    // add and keep --lease; 0 asks for no limit. Unless given, add asks for
    // none and keep for an hour.
    std::optional<int> leaseSeconds;
    bool replace = false;  // add --replace
    bool ipv6 = false;     // -6: this host's IPv6 pinholes
    // keep --on-change: run when the gateway assigned another port than the
    // one asked, or the port or external address changed.
    std::optional<std::string> onChange;
};

// What a handler works with.
struct Context {
    Client *client;  // ready; null for a command that needs no discovery
    std::string_view hostAddress;  // this host, as the gateway knows it
    const MappingArguments &mapping;
    Printer &printer;
    const Options &options;
    pcp::Client *pcp = nullptr;  // open and answering, for a PCP handler
    // Every mapping of the command line (kMappingGroups), the first of them
    // also in mapping.
    const std::vector<MappingArguments> *mappings = nullptr;
};

struct Command {
    std::string_view name;
    Arguments arguments;
    // The first line is the summary in the tool's help.
    std::string_view help;
    // The help of the options that only this command takes, or empty.
    std::string_view optionsHelp;
    // Whether the tool finds the gateway before the handler runs.
    bool needsDiscovery;
    // The exit status: 0 done, 1 failed (after a message on stderr).
    int (*handler)(const Context &context);
    // The same over PCP or NAT-PMP, or null when the command needs UPnP.
    int (*pcpHandler)(const Context &context) = nullptr;
    // Whether the handler reaches the gateway through the library's mapping
    // service, which finds it over every protocol by itself (IPv6 pinholes
    // aside): the tool then finds nothing first.
    bool viaService = false;
};

const std::vector<Command> &Commands();

// "PORT PROTOCOL [INTERNAL_PORT]" and the like.
std::string_view Synopsis(Arguments arguments);

// Writes "upnpclient: message" on standard error and returns 1, the exit
// status of a failure. After ReportErrorsAsJson(true) (--json) it writes
// {"error": {"code", "name", "message", "advice"}} instead, the failure's
// parts in it, null where it has none.
int Fail(std::string_view message, const Failure &failure = {});
void ReportErrorsAsJson(bool json);
// A warning on standard error, as text or as {"warning": {"message"}}.
void Warn(std::string_view message);
// With -v, one line on standard error that tells what the tool does.
void SetNarration(bool on);
void Narrate(std::string_view what);

// Why the client's last operation failed, in the vocabulary's words for
// the case, as the end of a message ("the gateway answered UPnP error 718
// (ConflictInMappingEntry): another mapping holds the port; ..."); an empty
// text when the library recorded no code.
Failure GatewayProblem(const Client &client, const Case &situation);
std::string GatewayFailure(const Client &client);

// Why the client's Init() on hostAddress failed: the UPnP stack's error
// with the vocabulary's advice when it failed before any search was sent
// ("the UPnP stack could not start on 10.0.0.5: -203 (socket bind failed):
// ..."), or else that no gateway answered.
std::string InitFailure(const Client &client, const std::string &hostAddress);

// Why a mapping holds without a time limit although a lease was asked for
// ("the gateway refused a lease of 3600 s with UPnP error 725
// (OnlyPermanentLeasesSupported)"); empty when it does not.
std::string UnlimitedLeaseReason(const Lease &lease);
// The same for a held mapping: the lease asked for, and the gateway's code
// that refused it (0 when it ignored it).
std::string UnlimitedLeaseReason(long long requestedSeconds, int fallbackCode);

// What a command that needs UPnP cannot do without it, for messages: "only
// UPnP can list the gateway's mappings".
std::string UpnpOnly(const Command &command);
// What works over the protocol that the gateway answers instead of UPnP:
// "the gateway answers PCP: use external-ip, add, add-random, delete or
// keep (--protocol pcp)".
std::string OtherProtocols(Via via);
// An external address as outputs give it, its kind as the library told
// it; or one that a PCP or NAT-PMP server gave, its kind from the address
// alone; nothing known for none.
ExternalAddress AddressValue(const std::optional<CheckedAddress> &address);
ExternalAddress AddressValue(const std::string &address);

// "TCP port 8080", for messages.
std::string PortName(int port, Protocol protocol);

// How every output names a mapping: "protocol" and "external_port", then,
// for one that points at a host, "internal_client" and "internal_port".
std::vector<Field> PortFields(Protocol protocol, int externalPort);
std::vector<Field> MappingFields(Protocol protocol, int externalPort,
                                 const std::string &internalClient,
                                 int internalPort);

// A mapping that add or add-random made, over any protocol. What is not
// known stays empty and is null in JSON.
struct MadeMapping {
    Protocol protocol = Protocol::kTcp;
    int externalPort = 0;
    std::string internalClient;
    int internalPort = 0;
    std::optional<long long> lease;      // granted seconds, 0 without a limit
    std::string leaseHolds = "unknown";  // limited, permanent or unknown
    long long leaseRequested = 0;        // 0: no limit asked for
    std::optional<long long> leaseFallback;  // the code of a refused lease
    std::optional<bool> replaced;            // add --replace only
    ExternalAddress externalIp;
    std::optional<std::string> reason;  // why PORT was left for another
};
// Every field of a mapping made, always in this order: the mapping's,
// lease, lease_holds, lease_requested, lease_fallback, replaced,
// external_ip, reason.
std::vector<Field> MadeFields(const MadeMapping &made);

// The way to the gateway that --interface and --gateway choose: the
// kernel's route leaving by that interface, to that gateway; the gateway
// given, else the route's, else its point-to-point peer (empty: none).
struct ChosenRoute {
    std::optional<QUVO_UPNP_ROUTE> route;
    std::string gateway;
    std::string why;  // "--interface eth1", for doctor
};
// Whether either option is given; without, the default gateway's rules
// hold as they are.
bool RouteChosen(const Options &options);
ChosenRoute RouteOf(const Options &options);
// Why the chosen route cannot be used (none leaves that way, or it has no
// gateway and none is given); empty when it can, or none is chosen.
std::string RefusedRoute(const Options &options);

// This host's address for the stack and the mappings: --host-ip, or else
// the address of the chosen route, or else the address that faces the
// default gateway (or, without a default route with a gateway, the
// kernel's route to the internet, a tunnel's); empty when there is none.
std::optional<std::string> HostAddress(const Options &options);

// Opens a PCP client towards the chosen gateway, or the library's own
// choice when none is chosen, each exchange bounded by --timeout.
bool OpenPcp(pcp::Client &client, const Options &options);

// The name of this host's interface that has the address (the last one,
// should several have it), empty when none has it; nothing when the host
// cannot list its interfaces.
std::optional<std::string> InterfaceWithAddress(in_addr address);

// The default gateway's address, from the host platform; empty when there
// is none.
std::optional<std::string> DefaultGateway();

// Starts the client and waits for the gateway, with the progress
// indicator on a terminal.
Status FindGateway(Client &client, const std::string &hostAddress,
                   const Options &options);
// Finds the gateway over --protocol, bounded by --timeout, with the
// indicator: auto races UPnP against PCP and NAT-PMP (UPnP wins when it
// answers within 250 ms of the others). The protocol that won, with
// client ready for UPnP or pcp open for PCP and NAT-PMP; nothing when none
// answered.
std::optional<Via> FindGatewayOver(Client &client, pcp::Client &pcp,
                                   const std::string &hostAddress,
                                   const Options &options);

// The subcommands that are more than one exchange, in files of their own.
int Doctor(const Context &context);
// The mapping commands over PCP and NAT-PMP (pcp_commands.cpp).
int PcpShowExternalIp(const Context &context);
int PcpAddMapping(const Context &context);
int PcpAddMappingOnAnyPort(const Context &context);
int PcpDeleteMapping(const Context &context);
// "what: why" of a failed PCP or NAT-PMP exchange, in the vocabulary's
// words for the case, with the failure's parts for --json.
int FailExchange(pcp::Version version, pcp::Result result,
                 const Case &situation, const std::string &what);
struct MappingRecord;
// A delete needs the nonce that made the mapping: the failure ("what:
// why, nothing was sent") when the tool has no record of its own to take
// it from, nothing when it has.
std::optional<int> RefuseWithoutRecord(const MappingRecord &record,
                                       const std::string &what);
// "PCP", "NAT-PMP" or "UPnP", as outputs name them.
const char *ViaName(Via via);
// The command's PCP handler over a client that answered, named after the
// version it speaks.
int RunOverPcp(const Command &command, const Context &base,
               pcp::Client &client);
// Why PCP and NAT-PMP did not serve in auto mode, as the end of a message:
// "nor does the default gateway answer PCP or NAT-PMP (NO_SERVER)".
std::string PcpSilence(const pcp::Client &client);
// On a route chosen with --interface or --gateway, which the race does not
// ask: --protocol pcp or natpmp runs the command's PCP handler after a
// probe of that version; auto probes PCP and NAT-PMP beside UPnP's
// discovery, and, when discovery found no gateway, runs the command over
// what the probe found (or fails, after upnpFailure).
int ProbeAndRunOverPcp(const Command &command, const Context &base);
void StartPcpProbe(const Options &options);
int RunAfterPcpProbe(const Command &command, const Context &base,
                     const std::string &upnpFailure);
// keep (keep.cpp): holds the mappings through the mapping service until a
// stop signal; Keep holds the command line's one mapping.
int KeepMappings(const Context &context,
                 const std::vector<MappingArguments> &mappings);
int Keep(const Context &context);

}  // namespace upnpclient::cli

#endif  // UPNPCLIENT_CLI_COMMAND_H
