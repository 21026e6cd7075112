// SPDX-License-Identifier: BSD-3-Clause
// The subcommands: one handler each, over the C++ layer of the public API.
#include <iostream>
#include <string>

#include "command.h"
#include "diagnosis.h"

namespace upnpclient::cli {

namespace {

std::string PortName(const MappingArguments &mapping) {
    return cli::PortName(mapping.port, mapping.protocol);
}

// "what: why", with the code that the library recorded when it has one.
int FailAtGateway(const Context &context, const std::string &what) {
    const std::string reason = GatewayFailure(*context.client);
    return Fail(reason.empty() ? what : what + ": " + reason);
}

std::string_view HolderName(Holder holder) {
    switch (holder) {
        case Holder::kFree:
            return "free";
        case Holder::kOtherDevice:
            return "other-device";
        case Holder::kThisHost:
            return "this-host";
    }
    return "";
}

// The columns of a port-mapping entry, for both list and find, and an
// entry's values in them.
const std::vector<std::string_view> kMappingColumns = {
    "protocol", "external_port", "internal_client", "internal_port",
    "enabled",  "lease",         "holder",          "description"};

std::vector<Value> MappingValues(const PortMapping &entry,
                                 std::string_view hostAddress) {
    return {std::string(entry.protocol),
            Number(entry.externalPort),
            std::string(entry.internalClient),
            Number(entry.internalPort),
            entry.enabled != 0,
            Number(entry.leaseDuration),
            std::string(HolderName(HolderOf(entry, hostAddress))),
            std::string(entry.description)};
}

// The fields of a mapping that this host asked for.
std::vector<Field> RequestedMapping(const Context &context, int externalPort) {
    return MappingFields(context.mapping.protocol, externalPort,
                         std::string(context.hostAddress),
                         context.mapping.internalPort);
}

int ShowGateway(const Context &context) {
    const Outcome<Gateway> found = context.client->gateway();
    if (!found) return Fail("the gateway has no WAN connection service");
    const Gateway gateway =
        WithVersion2Identity(*found, context.client->version2Identity());
    // A description that gives no make or model in either form leaves
    // them empty; the text says so instead of a blank.
    const auto identity = [&context](const std::string &value) -> Value {
        if (value.empty() && !context.options.json)
            return std::string(kIdentityNotGiven);
        return value;
    };
    context.printer.Fields({{"manufacturer", identity(gateway.manufacturer)},
                            {"model_name", identity(gateway.modelName)},
                            {"model_number", identity(gateway.modelNumber)},
                            {"service_type", gateway.serviceType},
                            {"control_url", gateway.controlURL}});
    return 0;
}

int ShowExternalIp(const Context &context) {
    const Outcome<CheckedAddress> address =
        context.client->CheckExternalAddress();
    if (!address)
        return FailAtGateway(
            context, "could not read a valid external address of the gateway");
    if (address->kind == AddressKind::kPublic) {
        context.printer.Single({"external_ip", address->address});
        return 0;
    }
    // The address that the gateway gave is shown all the same, and the
    // status says that it is of no use from the internet.
    if (context.options.json) {
        context.printer.Fields(
            {{"external_ip", address->address}, {"public", false}});
    } else if (!address->address.empty()) {
        context.printer.Single({"external_ip", address->address});
    }
    return Fail(DiagnoseExternalAddress(*address, "").hint);
}

int ListMappings(const Context &context) {
    const Outcome<std::vector<PortMapping>> entries =
        context.client->Mappings();
    if (!entries)
        return FailAtGateway(context, "could not read the port-mapping table");
    std::vector<std::string_view> columns = {"index"};
    columns.insert(columns.end(), kMappingColumns.begin(),
                   kMappingColumns.end());
    std::vector<std::vector<Value>> rows;
    for (const PortMapping &entry : *entries) {
        std::vector<Value> &row = rows.emplace_back();
        row.push_back(Number(static_cast<int>(rows.size() - 1)));
        for (Value &value : MappingValues(entry, context.hostAddress))
            row.push_back(std::move(value));
    }
    context.printer.Table("mappings", columns, rows);
    return 0;
}

int FindMapping(const Context &context) {
    const Outcome<PortMapping> entry = context.client->FindMapping(
        context.mapping.port, context.mapping.protocol);
    if (entry.status() == Status::kNotFound)
        return Fail("the gateway has no mapping of " +
                    PortName(context.mapping));
    if (!entry)
        return FailAtGateway(context,
                             "could not look up " + PortName(context.mapping));
    const std::vector<Value> values =
        MappingValues(*entry, context.hostAddress);
    std::vector<Field> fields;
    for (std::size_t i = 0; i < values.size(); ++i)
        fields.push_back({kMappingColumns[i], values[i]});
    context.printer.Fields(fields);
    return 0;
}

int ShowHolder(const Context &context) {
    const Outcome<Holder> holder = context.client->HolderOfPort(
        context.hostAddress, context.mapping.port, context.mapping.protocol);
    if (!holder)
        return FailAtGateway(
            context, "could not tell who holds " + PortName(context.mapping));
    context.printer.Single({"holder", std::string(HolderName(*holder))});
    return 0;
}

std::string_view LeaseHoldsName(LeaseHolds holds) {
    switch (holds) {
        case LeaseHolds::kLimited:
            return "limited";
        case LeaseHolds::kPermanent:
            return "permanent";
        case LeaseHolds::kUnknown:
            return "unknown";
    }
    return "";
}

// The lease of a mapping just made: what the gateway granted as read back
// (no "lease" when that is not known; 0 without a limit), which lease
// holds, what was asked for, and the code of a refusal of the lease that
// made the mapping fall back to one without a limit.
void AppendLease(const Lease &lease, std::vector<Field> *fields) {
    if (lease.grantedSeconds)
        fields->push_back({"lease", Number(*lease.grantedSeconds)});
    fields->push_back(
        {"lease_holds", std::string(LeaseHoldsName(lease.holds))});
    fields->push_back({"lease_requested", Number(lease.requestedSeconds)});
    if (lease.fallbackCode != 0)
        fields->push_back({"lease_fallback", Number(lease.fallbackCode)});
}

// A mapping that holds without a limit although a lease was asked for
// stays open after this host is gone: that is told on standard error too.
void WarnOfAPermanentMapping(const Lease &lease) {
    const std::string why = UnlimitedLeaseReason(lease);
    if (why.empty()) return;
    std::cerr << "upnpclient: " << why
              << "; the mapping holds without a time limit, delete it when "
                 "it is no longer needed\n";
}

int AddMapping(const Context &context) {
    const MappingArguments &mapping = context.mapping;
    const Options &options = context.options;
    const Outcome<Lease> lease =
        options.replace
            ? context.client->RenewMapping(
                  context.hostAddress, mapping.port, mapping.internalPort,
                  mapping.protocol, options.leaseSeconds.value_or(0))
            : context.client->AddMappingWithLease(
                  context.hostAddress, mapping.port, mapping.internalPort,
                  mapping.protocol, options.leaseSeconds.value_or(0));
    switch (lease.status()) {
        case Status::kOk: {
            std::vector<Field> fields = RequestedMapping(context, mapping.port);
            AppendLease(*lease, &fields);
            if (options.replace) fields.push_back({"replaced", lease->renewed});
            context.printer.Fields(fields);
            WarnOfAPermanentMapping(*lease);
            return 0;
        }
        case Status::kOccupied:
            return Fail(PortName(mapping) +
                        (options.replace
                             ? " is mapped to another device; nothing was sent"
                             : " is already mapped; nothing was sent"));
        default:
            return FailAtGateway(context, "could not map " + PortName(mapping));
    }
}

int AddMappingOnAnyPort(const Context &context) {
    const MappingArguments &mapping = context.mapping;
    Client &client = *context.client;
    // The requested port first, on its own, so that the tool can tell why
    // it was left for a random one.
    std::string reason;
    switch (client.AddMapping(context.hostAddress, mapping.port,
                              mapping.internalPort, mapping.protocol)) {
        case Status::kOk:
            context.printer.Fields(RequestedMapping(context, mapping.port));
            return 0;
        case Status::kOccupied:
            reason = PortName(mapping) + " is already mapped";
            break;
        default:
            reason = GatewayFailure(client);
            reason = "the gateway did not map " + PortName(mapping) +
                     (reason.empty() ? "" : ": " + reason);
    }
    const Outcome<int> port =
        client.AddMappingOnAnyPort(context.hostAddress, mapping.port,
                                   mapping.internalPort, mapping.protocol);
    if (!port) return FailAtGateway(context, reason + ", nor two random ports");
    std::vector<Field> fields = RequestedMapping(context, *port);
    if (*port != mapping.port) fields.push_back({"reason", reason});
    context.printer.Fields(fields);
    return 0;
}

int DisableMapping(const Context &context) {
    const MappingArguments &mapping = context.mapping;
    Client &client = *context.client;
    // The library's disable maps the port to this host, whoever held it: a
    // permissive gateway would hand another device's port over.
    const Outcome<PortMapping> before =
        client.FindMapping(mapping.port, mapping.protocol);
    if (before &&
        HolderOf(*before, context.hostAddress) == Holder::kOtherDevice)
        return Fail(PortName(mapping) + " is mapped to another device (" +
                    before->internalClient + ":" +
                    std::to_string(before->internalPort) +
                    "); nothing was sent");
    if (!before && before.status() != Status::kNotFound)
        return FailAtGateway(context,
                             "could not tell who holds " + PortName(mapping));
    if (client.DisableMapping(context.hostAddress, mapping.port,
                              mapping.protocol) != Status::kOk)
        return FailAtGateway(context, "could not disable " + PortName(mapping));
    const Outcome<PortMapping> after =
        client.FindMapping(mapping.port, mapping.protocol);
    if (!after)
        return FailAtGateway(
            context,
            "could not read back " + PortName(mapping) + " after disabling it");
    if (after->enabled != 0)
        return Fail("the gateway still reports " + PortName(mapping) +
                    " enabled: it ignores the disabled state");
    std::vector<Field> fields = RequestedMapping(context, mapping.port);
    fields.push_back({"enabled", false});
    context.printer.Fields(fields);
    return 0;
}

int DeleteMapping(const Context &context) {
    const MappingArguments &mapping = context.mapping;
    switch (context.client->DeleteMapping(context.hostAddress, mapping.port,
                                          mapping.protocol)) {
        case Status::kOk:
            context.printer.Fields(PortFields(mapping.protocol, mapping.port));
            return 0;
        case Status::kOccupied:
            return Fail(PortName(mapping) +
                        " is mapped to another device; nothing was sent");
        case Status::kNotFound:
            return Fail("the gateway has no mapping of " + PortName(mapping));
        default:
            return FailAtGateway(context,
                                 "could not delete " + PortName(mapping));
    }
}

int ShowOtherDevicePorts(const Context &context) {
    const Outcome<std::vector<ExternalPort>> ports =
        context.client->OtherDevicePorts();
    if (!ports)
        return Fail(
            "could not list the ports of other devices: this host has no "
            "default route");
    std::vector<std::vector<Value>> rows;
    for (const ExternalPort &port : *ports)
        rows.push_back(
            {std::string(ProtocolName(port.protocol)), Number(port.port)});
    context.printer.Table("ports", {"protocol", "external_port"}, rows);
    return 0;
}

int ShowLocalIp(const Context &context) {
    const std::optional<std::string> address =
        RouteChosen(context.options) ? HostAddress(context.options)
                                     : DefaultGatewayInterfaceAddress();
    if (!address)
        return Fail(
            "this host has no default route, so no interface faces a default "
            "gateway");
    context.printer.Single({"local_ip", *address});
    return 0;
}

int ShowReportServer(const Context &context) {
    context.printer.Single({"report_server", ReportServer()});
    return 0;
}

}  // namespace

int Fail(std::string_view message) {
    // Messages carry texts from the network: a device's address, a
    // gateway's error description.
    std::cerr << "upnpclient: " << Printable(message) << '\n';
    return 1;
}

std::string GatewayFailure(const Client &client) {
    const int code = client.upnpError();
    if (code > 0) return "the gateway answered " + ErrorText(code);
    return ErrorText(code);
}

std::string InitFailure(const Client &client, const std::string &hostAddress) {
    const int code = client.initStackError();
    if (code != 0)
        return "the UPnP stack could not start on " + hostAddress + ": " +
               ErrorCodeText(code);
    return "no UPnP Internet gateway device that is this host's default "
           "gateway answered from " +
           hostAddress;
}

std::string UnlimitedLeaseReason(const Lease &lease) {
    if (lease.holds != LeaseHolds::kPermanent || lease.requestedSeconds == 0)
        return "";
    if (lease.fallbackCode == 0)
        return "the gateway ignored the lease of " +
               std::to_string(lease.requestedSeconds) + " s";
    std::string why = "the gateway refused a lease of " +
                      std::to_string(lease.requestedSeconds) +
                      " s with UPnP error " +
                      std::to_string(lease.fallbackCode);
    if (const ErrorDescription *error = DescribeError(lease.fallbackCode))
        why += " (" + std::string(error->name) + ")";
    return why;
}

std::string UpnpOnly(const Command &command) {
    const std::string_view name = command.name;
    const char *what =
        name == "list"                       ? "list the gateway's mappings"
        : name == "other-ports"              ? "list the ports of other devices"
        : name == "find" || name == "holder" ? "look up a mapping"
        : name == "disable"                  ? "disable a mapping"
                                             : "describe the gateway";
    return std::string("only UPnP can ") + what;
}

std::string OtherProtocols(Via via) {
    return std::string("the gateway answers ") + ViaName(via) +
           ": use external-ip, add, add-random, delete or keep (--protocol " +
           (via == Via::kNatPmp ? "natpmp" : "pcp") + ")";
}

std::string PortName(int port, Protocol protocol) {
    return std::string(ProtocolName(protocol)) + " port " +
           std::to_string(port);
}

std::vector<Field> PortFields(Protocol protocol, int externalPort) {
    return {{"protocol", std::string(ProtocolName(protocol))},
            {"external_port", Number(externalPort)}};
}

std::vector<Field> MappingFields(Protocol protocol, int externalPort,
                                 const std::string &internalClient,
                                 int internalPort) {
    std::vector<Field> fields = PortFields(protocol, externalPort);
    fields.push_back({"internal_client", internalClient});
    fields.push_back({"internal_port", Number(internalPort)});
    return fields;
}

std::string_view Synopsis(Arguments arguments) {
    switch (arguments) {
        case Arguments::kNone:
            return "";
        case Arguments::kPortProtocol:
            return "PORT PROTOCOL";
        case Arguments::kPortProtocolInternalPort:
            return "PORT PROTOCOL [INTERNAL_PORT]";
    }
    return "";
}

const std::vector<Command> &Commands() {
    static const std::vector<Command> commands = {
        {"gateway", Arguments::kNone,
         "show the gateway's make, model, service type and control URL\n"
         "The gateway is the UPnP Internet gateway device that is this host's\n"
         "default gateway; its description names the WANIPConnection or\n"
         "WANPPPConnection service that every action is sent to.",
         "", true, ShowGateway},
        {"external-ip", Arguments::kNone,
         "show the gateway's external IPv4 address\n"
         "An address that is not public (none at all, carrier-grade NAT, a\n"
         "private block) is shown all the same and counts as a failure, with\n"
         "what it means: port forwarding from the internet cannot work.",
         "", true, ShowExternalIp, PcpShowExternalIp},
        {"list", Arguments::kNone,
         "list the gateway's port-mapping table\n"
         "A gateway that offers WANIPConnection:2 lists its table in a few\n"
         "exchanges, TCP then UDP; from any other (or one that refuses the\n"
         "listing) the entries are read from position 0 on until it answers\n"
         "no more (at most 65536). The index is the entry's place in what was\n"
         "read. The holder column tells whose each mapping is: free\n"
         "(disabled or without a client), this-host or other-device.",
         "", true, ListMappings},
        {"find", Arguments::kPortProtocol,
         "show the mapping of one external port\n"
         "Fails when the gateway has no mapping of PORT and PROTOCOL.",
         "", true, FindMapping},
        {"holder", Arguments::kPortProtocol,
         "tell who holds a port: free, this-host or other-device\n"
         "A disabled mapping counts as free, as it does for adding.",
         "", true, ShowHolder},
        {"add", Arguments::kPortProtocolInternalPort,
         "map an external port to this host\n"
         "Maps PORT and PROTOCOL on the gateway to INTERNAL_PORT (default "
         "PORT)\n"
         "of this host. A port that anyone holds, this host included, is\n"
         "refused and nothing is sent. Then reads the mapping back and shows "
         "the\n"
         "lease that the gateway granted (lease, in seconds, 0 without a "
         "limit)\n"
         "and which holds (lease_holds: limited, permanent or unknown). A\n"
         "gateway that refuses the lease asked for (725, or 402 while the "
         "port\n"
         "is free) is asked again without one: lease_fallback names its "
         "code,\n"
         "and a warning on standard error says that the mapping holds\n"
         "without a time limit.",
         "  --lease SECONDS    ask for a lease of 0 to 604800 seconds "
         "(default 0:\n"
         "                     no limit, which many gateways cut to a week)\n"
         "  --replace          renew this host's own mapping of PORT in "
         "place, or\n"
         "                     replace it when INTERNAL_PORT differs, instead "
         "of\n"
         "                     refusing it; only another device's is "
         "refused\n",
         true, AddMapping, PcpAddMapping},
        {"add-random", Arguments::kPortProtocolInternalPort,
         "map PORT, or else a random port, to this host\n"
         "Like add, but when PORT cannot be mapped, tries up to two random "
         "ports\n"
         "from 32768 to 65534, a second apart, and shows the one it mapped\n"
         "with the reason why PORT was left.",
         "", true, AddMappingOnAnyPort, PcpAddMappingOnAnyPort},
        {"disable", Arguments::kPortProtocol,
         "keep the mapping of a port to this host but switch it off\n"
         "Maps PORT and PROTOCOL to the same port of this host, disabled, and\n"
         "reads it back. A port that another device holds is refused and\n"
         "nothing is sent; a gateway that keeps it enabled is a failure.",
         "", true, DisableMapping},
        {"delete", Arguments::kPortProtocol,
         "delete the mapping of an external port\n"
         "A port that another device holds is refused and nothing is sent.",
         "", true, DeleteMapping, PcpDeleteMapping},
        {"other-ports", Arguments::kNone,
         "list the external ports that the gateway maps to other devices\n"
         "Every entry of the table whose client is not the address of this\n"
         "host's interface to the default gateway, in table order.",
         "", true, ShowOtherDevicePorts},
        {"keep", Arguments::kPortProtocolInternalPort,
         "hold a mapping to this host for as long as the tool runs\n"
         "Maps PORT and PROTOCOL to INTERNAL_PORT (default PORT) of this "
         "host,\n"
         "or takes over this host's own mapping of it, with a lease of an "
         "hour\n"
         "that it renews at a random point between 1/2 and 5/8 of the lease\n"
         "granted (again at 3/4 and 7/8 when that fails), so that a keep that\n"
         "is killed leaves nothing behind for longer. It checks the mapping\n"
         "every interval: a mapping that is gone (the router restarted, "
         "someone\n"
         "deleted it) is added again, and a port that another device has\n"
         "taken is told and left alone. A check that fails starts over with a\n"
         "new search, after 2, 4, 8 ... seconds up to the interval, so that a\n"
         "router that comes back on another port is found again. Over PCP or\n"
         "NAT-PMP the renewals alone hold it, and a router that announces a\n"
         "restart gets it mapped again at once. SIGINT or\n"
         "SIGTERM deletes the mapping and ends with status 0; a mapping that\n"
         "cannot be added at the start, or deleted at the end, ends with 1.\n"
         "One timestamped line per event on standard output\n"
         "(added, present, renewed, unlimited, gone, restored, taken, failed,\n"
         "deleted, stopped),\n"
         "a JSON object per line with --json.",
         "  --interval SECONDS the time between checks, 1 to 86400 (default "
         "60)\n"
         "  --lease SECONDS    the lease to ask for, 0 to 604800 (default "
         "3600; "
         "0:\n"
         "                     no time limit)\n"
         "  --on-change COMMAND\n"
         "                     over PCP or NAT-PMP take the port that the "
         "server\n"
         "                     assigns (VPN servers pick it), and run COMMAND "
         "with\n"
         "                     /bin/sh when it is another than PORT and "
         "whenever\n"
         "                     the port or the external address changes; it "
         "finds\n"
         "                     UPNPCLIENT_EXTERNAL_PORT, "
         "UPNPCLIENT_EXTERNAL_IP,\n"
         "                     UPNPCLIENT_PROTOCOL and "
         "UPNPCLIENT_PREVIOUS_PORT "
         "in\n"
         "                     its environment\n",
         true, Keep, KeepOverPcp},
        {"doctor", Arguments::kNone,
         "explain, step by step, the way to a working gateway\n"
         "Shows this host's address and default gateway; every device that\n"
         "answered the search with a WAN connection service, with its\n"
         "location and what became of it (accepted; ignored, not the default\n"
         "gateway; description failed; no usable control URL; answered too\n"
         "late), also those that answer in the seconds after the gateway was\n"
         "found; the accepted gateway; and its external address, which must\n"
         "be public. Then whether the default gateway answers PCP and\n"
         "NAT-PMP and map, in PCP's words, and the external address each\n"
         "gives.\n"
         "Exit status 0 when the gateway is usable from the internet over any\n"
         "of the three (the last line names them), else 1, with the first\n"
         "step that failed and a hint on standard error.",
         "  --write            also add a mapping on a free high TCP port, "
         "find it\n"
         "                     and delete it, and time each step\n",
         false, Doctor},
        {"local-ip", Arguments::kNone,
         "show this host's address that faces the default gateway\n"
         "Reads the routing table; sends nothing.",
         "", false, ShowLocalIp},
        {"report-server", Arguments::kNone,
         "show the URL that UPnP results are to be uploaded to\n"
         "The host's setting, or the built-in default; sends nothing.",
         "", false, ShowReportServer},
    };
    return commands;
}

}  // namespace upnpclient::cli
