// SPDX-License-Identifier: BSD-3-Clause
// The subcommands: one handler each, over the C++ layer of the public API.
#include <arpa/inet.h>

#include <iostream>
#include <string>

#include "command.h"
#include "diagnosis.h"
#include "upnpclient-platform.h"

namespace upnpclient::cli {

namespace {

std::string PortName(const MappingArguments &mapping) {
    return cli::PortName(mapping.port, mapping.protocol);
}

// "what: why", with the code that the library recorded when it has one,
// and the advice for what was asked.
int FailAtGateway(const Context &context, const std::string &what,
                  Operation operation = Operation::kOther) {
    const Failure failure =
        GatewayProblem(*context.client, {operation, context.mapping.port});
    return Fail(failure.text.empty() ? what : what + ": " + failure.text,
                failure);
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

// An entry as fields, in the columns' names.
std::vector<Field> EntryFields(const PortMapping &entry,
                               std::string_view hostAddress) {
    const std::vector<Value> values = MappingValues(entry, hostAddress);
    std::vector<Field> fields;
    for (std::size_t i = 0; i < values.size(); ++i)
        fields.push_back({kMappingColumns[i], values[i]});
    return fields;
}

// A mapping that this host asked for, as the command made it.
MadeMapping Requested(const Context &context, int externalPort) {
    MadeMapping made;
    made.protocol = context.mapping.protocol;
    made.externalPort = externalPort;
    made.internalClient = std::string(context.hostAddress);
    made.internalPort = context.mapping.internalPort;
    return made;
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
    // The address that the gateway gave is shown all the same when it is
    // not public, and the status says that it is of no use from the
    // internet.
    if (!address->address.empty() || context.options.json)
        context.printer.Single({"external_ip", AddressValue(*address)});
    if (address->kind == AddressKind::kPublic) return 0;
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
    context.printer.Fields(EntryFields(*entry, context.hostAddress));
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
// (not known when it could not be read; 0 without a limit), which lease
// holds, what was asked for, and the code of a refusal of the lease that
// made the mapping fall back to one without a limit.
void SetLease(const Lease &lease, MadeMapping *made) {
    if (lease.grantedSeconds) made->lease = *lease.grantedSeconds;
    made->leaseHolds = LeaseHoldsName(lease.holds);
    made->leaseRequested = lease.requestedSeconds;
    if (lease.fallbackCode != 0) made->leaseFallback = lease.fallbackCode;
}

// A mapping that holds without a limit although a lease was asked for
// stays open after this host is gone: that is told on standard error too.
void WarnOfAPermanentMapping(const Lease &lease) {
    const std::string why = UnlimitedLeaseReason(lease);
    if (why.empty()) return;
    Warn(why +
         "; the mapping holds without a time limit, delete it when it is no "
         "longer needed");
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
            MadeMapping made = Requested(context, mapping.port);
            SetLease(*lease, &made);
            if (options.replace) made.replaced = lease->renewed;
            context.printer.Fields(MadeFields(made));
            WarnOfAPermanentMapping(*lease);
            return 0;
        }
        case Status::kOccupied:
            break;
        default:
            return FailAtGateway(context, "could not map " + PortName(mapping),
                                 Operation::kAdd);
    }
    if (options.replace)
        return Fail(PortName(mapping) +
                    " is mapped to another device; nothing was sent");
    // Whose it is is asked only now, for the advice: this host's own is
    // renewed with --replace.
    const Outcome<Holder> holder = context.client->HolderOfPort(
        context.hostAddress, mapping.port, mapping.protocol);
    if (holder && *holder == Holder::kThisHost)
        return Fail(PortName(mapping) +
                    " is already mapped to this host; nothing was sent; to "
                    "renew it, or point it at another INTERNAL_PORT, add it "
                    "with --replace");
    return Fail(PortName(mapping) +
                " is already mapped; nothing was sent; choose another port, "
                "or let add-random find one");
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
            context.printer.Fields(
                MadeFields(Requested(context, mapping.port)));
            return 0;
        case Status::kOccupied:
            reason = PortName(mapping) + " is already mapped";
            break;
        default:
            reason =
                GatewayProblem(client, {Operation::kAdd, mapping.port}).text;
            reason = "the gateway did not map " + PortName(mapping) +
                     (reason.empty() ? "" : ": " + reason);
    }
    const Outcome<int> port =
        client.AddMappingOnAnyPort(context.hostAddress, mapping.port,
                                   mapping.internalPort, mapping.protocol);
    if (!port)
        return FailAtGateway(context, reason + ", nor two random ports",
                             Operation::kAdd);
    MadeMapping made = Requested(context, *port);
    if (*port != mapping.port) made.reason = reason;
    context.printer.Fields(MadeFields(made));
    return 0;
}

// Switches this host's mapping off or on, read back to show what the
// gateway holds: everything but the switch stays as it was.
int SwitchMapping(const Context &context, bool enabled) {
    const MappingArguments &mapping = context.mapping;
    Client &client = *context.client;
    const char *verb = enabled ? "enable" : "disable";
    switch (client.SetMappingEnabled(context.hostAddress, mapping.port,
                                     mapping.protocol, enabled)) {
        case Status::kOk:
            break;
        case Status::kOccupied: {
            // Who holds it is read again only for the message.
            const Outcome<PortMapping> holder =
                client.FindMapping(mapping.port, mapping.protocol);
            return Fail(PortName(mapping) + " is mapped to another device" +
                        (holder ? " (" + std::string(holder->internalClient) +
                                      ":" +
                                      std::to_string(holder->internalPort) + ")"
                                : std::string()) +
                        "; nothing was sent");
        }
        case Status::kNotFound:
            return Fail("the gateway has no mapping of " + PortName(mapping) +
                        "; nothing was sent");
        default:
            return FailAtGateway(context, std::string("could not ") + verb +
                                              " " + PortName(mapping));
    }
    const Outcome<PortMapping> after =
        client.FindMapping(mapping.port, mapping.protocol);
    if (!after)
        return FailAtGateway(
            context, "could not read back " + PortName(mapping) + " after " +
                         (enabled ? "enabling" : "disabling") + " it");
    if ((after->enabled != 0) != enabled)
        return Fail("the gateway still reports " + PortName(mapping) +
                    (enabled ? " disabled: it ignores the enabled state"
                             : " enabled: it ignores the disabled state"));
    context.printer.Fields(EntryFields(*after, context.hostAddress));
    return 0;
}

int DisableMapping(const Context &context) {
    return SwitchMapping(context, false);
}

int EnableMapping(const Context &context) {
    return SwitchMapping(context, true);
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
                                 "could not delete " + PortName(mapping),
                                 Operation::kDelete);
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

namespace {
bool gJsonErrors = false;
bool gNarration = false;

// Text: "upnpclient: message". JSON: {"error": {...}}, every field there,
// null when not known.
void Report(std::string_view message, const Failure &failure) {
    if (!gJsonErrors) {
        // Messages carry texts from the network: a device's address, a
        // gateway's error description.
        std::cerr << "upnpclient: " << Printable(message) << '\n';
        return;
    }
    const auto textOrNull = [](const std::string &text) {
        return text.empty() ? Json(nullptr) : Json(text);
    };
    WriteJson(std::cerr,
              {{"error",
                {{"code", failure.code ? Json(*failure.code) : Json(nullptr)},
                 {"name", textOrNull(failure.name)},
                 {"message", std::string(message)},
                 {"advice", textOrNull(failure.advice)}}}});
}
}  // namespace

void ReportErrorsAsJson(bool json) { gJsonErrors = json; }

int Fail(std::string_view message, const Failure &failure) {
    Report(message, failure);
    return 1;
}

void Warn(std::string_view message) {
    if (gJsonErrors) {
        WriteJson(std::cerr,
                  {{"warning", {{"message", std::string(message)}}}});
    } else {
        std::cerr << "upnpclient: " << Printable(message) << '\n';
    }
}

void SetNarration(bool on) { gNarration = on; }

void Narrate(std::string_view what) {
    if (gNarration) std::cerr << "upnpclient: " << Printable(what) << '\n';
}

Failure GatewayProblem(const Client &client, const Case &situation) {
    Failure failure = UpnpFailure(client.upnpError(), situation);
    if (client.upnpError() > 0)
        failure.text = "the gateway answered " + failure.text;
    return failure;
}

std::string GatewayFailure(const Client &client) {
    return GatewayProblem(client, {}).text;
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
    return UnlimitedLeaseReason(lease.requestedSeconds, lease.fallbackCode);
}

std::string UnlimitedLeaseReason(long long requestedSeconds, int fallbackCode) {
    if (fallbackCode == 0)
        return "the gateway ignored the lease of " +
               std::to_string(requestedSeconds) + " s";
    const Failure failure = UpnpFailure(fallbackCode, {});
    std::string why = "the gateway refused a lease of " +
                      std::to_string(requestedSeconds) + " s with UPnP error " +
                      std::to_string(fallbackCode);
    if (!failure.name.empty()) why += " (" + failure.name + ")";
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

ExternalAddress AddressValue(const std::optional<CheckedAddress> &address) {
    if (!address) return {};
    switch (address->kind) {
        case AddressKind::kPublic:
            return {address->address, "public"};
        case AddressKind::kNone:
            return {address->address, "none"};
        case AddressKind::kCarrierGradeNat:
            return {address->address, "carrier-grade-nat"};
        case AddressKind::kPrivate:
            return {address->address, "private"};
    }
    return {address->address, std::nullopt};
}

ExternalAddress AddressValue(const std::string &address) {
    // The same kinds as the library tells of a UPnP gateway's address.
    in_addr parsed{};
    AddressKind kind = AddressKind::kPrivate;
    if (address.empty() || address == "0.0.0.0") {
        kind = AddressKind::kNone;
    } else if (QUVOIsExternalIP(address.c_str()) != 0) {
        kind = AddressKind::kPublic;
    } else if (inet_pton(AF_INET, address.c_str(), &parsed) == 1 &&
               (ntohl(parsed.s_addr) & 0xFFC00000u) == 0x64400000u) {
        kind = AddressKind::kCarrierGradeNat;  // 100.64.0.0/10
    }
    return AddressValue(CheckedAddress{address, kind});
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

std::vector<Field> MadeFields(const MadeMapping &made) {
    const auto numberOrNull = [](const std::optional<long long> &number) {
        return number ? Number(*number) : Value(nullptr);
    };
    std::vector<Field> fields =
        MappingFields(made.protocol, made.externalPort, made.internalClient,
                      made.internalPort);
    fields.push_back({"lease", numberOrNull(made.lease)});
    fields.push_back({"lease_holds", made.leaseHolds});
    fields.push_back({"lease_requested", Number(made.leaseRequested)});
    fields.push_back({"lease_fallback", numberOrNull(made.leaseFallback)});
    fields.push_back(
        {"replaced", made.replaced ? Value(*made.replaced) : Value(nullptr)});
    fields.push_back({"external_ip", made.externalIp});
    fields.push_back(
        {"reason", made.reason ? Value(*made.reason) : Value(nullptr)});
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
        case Arguments::kMappingGroups:
            return "PORT PROTOCOL [INTERNAL_PORT] ...";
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
         "Reads this host's mapping of PORT and PROTOCOL and sends it back\n"
         "disabled, with its internal port, description and the lease left,\n"
         "then reads it back and shows it. A port that another device holds,\n"
         "or that is not mapped, is refused and nothing is sent; a gateway\n"
         "that keeps it enabled is a failure.",
         "", true, DisableMapping},
        {"enable", Arguments::kPortProtocol,
         "switch this host's disabled mapping of a port on again\n"
         "Like disable, with the mapping sent back enabled: its internal "
         "port,\n"
         "description and the lease left stay as they are.",
         "", true, EnableMapping},
        {"delete", Arguments::kPortProtocol,
         "delete the mapping of an external port\n"
         "A port that another device holds is refused and nothing is sent.",
         "", true, DeleteMapping, PcpDeleteMapping},
        {"other-ports", Arguments::kNone,
         "list the external ports that the gateway maps to other devices\n"
         "Every entry of the table whose client is not the address of this\n"
         "host's interface to the default gateway, in table order.",
         "", true, ShowOtherDevicePorts},
        {"keep", Arguments::kMappingGroups,
         "hold mappings to this host for as long as the tool runs\n"
         "Maps PORT and PROTOCOL to INTERNAL_PORT (default PORT) of this "
         "host,\n"
         "or takes over this host's own mapping of it, for each group of "
         "them\n"
         "(keep 8080 tcp 80 9000 udp: a number followed by a protocol starts\n"
         "the next), with a lease of an hour\n"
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
         "restart gets it mapped again at once. A new address of this host\n"
         "or a new default gateway moves the mappings there. SIGINT or\n"
         "SIGTERM deletes the mappings and ends with status 0; a mapping "
         "that\n"
         "cannot be added at the start, or deleted at the end, ends with 1.\n"
         "One timestamped line per event on standard output, naming its\n"
         "mapping (added, present, renewed, unlimited, gone, restored, "
         "taken,\n"
         "failed, moved, external-address-changed, host-address-changed,\n"
         "gateway-changed, deleted, stopped),\n"
         "a JSON object per line with --json.",
         "  --interval SECONDS\n"
         "                     the time between checks, 1 to 86400 (default "
         "60)\n"
         "  --lease SECONDS    the lease to ask for, 0 to 604800 (default "
         "3600; 0:\n"
         "                     no time limit, an hour over PCP or NAT-PMP)\n"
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
         true, Keep, Keep, true},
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
         "Programs built on this library may upload what they found out about\n"
         "the gateway to a report server; this shows its URL: the key\n"
         "upnpresultserver of /etc.defaults/quvoinfo.conf, or else the\n"
         "built-in default. The tool itself uploads nothing and sends "
         "nothing.",
         "", false, ShowReportServer},
    };
    return commands;
}

}  // namespace upnpclient::cli
