// SPDX-License-Identifier: BSD-3-Clause
#include <arpa/inet.h>
#include <dirent.h>

#include <algorithm>
#include <iostream>
#include <optional>
#include <vector>

#include "pcp_state.h"
#include "pinhole.h"

namespace upnpclient::cli {

namespace {

constexpr const char kRecordPrefix[] = "pinhole-";

// The router's codes of the firewall service, with their names and what
// they mean for the user; any other code takes the tool's UPnP vocabulary.
constexpr struct {
    int code;
    const char *name;
    const char *advice;
} kFirewallErrors[] = {
    {606, "Action not authorized",
     "the router refused the request as not from the pinhole's address"},
    {701, "PinholeSpaceExhausted",
     "the router has no room for another pinhole"},
    {702, "FirewallDisabled",
     "the router's IPv6 firewall is off: inbound IPv6 reaches this host "
     "without a pinhole"},
    {703, "InboundPinholeNotAllowed",
     "the router lets no device open inbound pinholes: enable it for this "
     "device in its settings"},
    {704, "NoSuchEntry", "the router holds no such pinhole"},
    {705, "ProtocolNotSupported", "the router does not take that protocol"},
    {706, "InternalPortWildcardingNotAllowed",
     "the router does not take a wildcard internal port"},
    {707, "ProtocolWildcardingNotAllowed",
     "the router does not take a wildcard protocol"},
};

int ProtocolNumber(Protocol protocol) {
    return protocol == Protocol::kTcp ? QUVO_UPNP_PINHOLE_TCP
                                      : QUVO_UPNP_PINHOLE_UDP;
}

std::string RecordName(Protocol protocol, int port) {
    return std::string(kRecordPrefix) +
           (protocol == Protocol::kTcp ? "tcp" : "udp") + "-" +
           std::to_string(port);
}

// What the tool keeps of a pinhole between its runs: the router chooses
// its identifier, and delete is a run of its own.
struct SavedPinhole {
    std::string internalClient;
    int uniqueID = 0;
};

std::string FormatPinhole(const SavedPinhole &saved) {
    return "internal_client " + saved.internalClient + "\nunique_id " +
           std::to_string(saved.uniqueID) + "\n";
}

std::optional<SavedPinhole> ParsePinhole(const std::string &text) {
    constexpr std::string_view kClient = "internal_client ";
    constexpr std::string_view kID = "\nunique_id ";
    const std::size_t id = text.find(kID);
    if (text.compare(0, kClient.size(), kClient) != 0 ||
        id == std::string::npos || text.back() != '\n')
        return std::nullopt;
    SavedPinhole saved;
    saved.internalClient = text.substr(kClient.size(), id - kClient.size());
    const std::string digits =
        text.substr(id + kID.size(), text.size() - id - kID.size() - 1);
    in6_addr address;
    if (inet_pton(AF_INET6, saved.internalClient.c_str(), &address) != 1 ||
        digits.empty() || digits.size() > 5 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    saved.uniqueID = std::stoi(digits);
    if (saved.uniqueID > 65535) return std::nullopt;
    return saved;
}

// The saved pinhole of a port, or why there is none.
std::optional<SavedPinhole> LoadPinhole(Protocol protocol, int port,
                                        std::string *problem) {
    const StateFile file = LoadStateFile(RecordName(protocol, port));
    if (file.state != MappingRecord::State::kSaved) {
        *problem = file.problem;
        return std::nullopt;
    }
    std::optional<SavedPinhole> saved = ParsePinhole(file.text);
    if (!saved) *problem = NotInFormat(file.path).problem;
    return saved;
}

QUVO_UPNP_PINHOLE PinholeOf(const MappingArguments &mapping, int lease) {
    QUVO_UPNP_PINHOLE pinhole{};
    pinhole.internalPort = mapping.port;
    pinhole.protocol = ProtocolNumber(mapping.protocol);
    pinhole.leaseSeconds = lease;
    return pinhole;
}

void Restore(const SavedPinhole &saved, QUVO_UPNP_PINHOLE *pinhole) {
    std::snprintf(pinhole->szInternalClient, sizeof pinhole->szInternalClient,
                  "%s", saved.internalClient.c_str());
    pinhole->uniqueID = saved.uniqueID;
}

// A request's failure, with its code, name and advice under --json.
int FailWith(const std::string &what, const QUVO_UPNP_PINHOLE &pinhole) {
    const Failure failure = PinholeFailure(pinhole);
    return Fail(what + ": " + failure.text, failure);
}

std::vector<Field> PinholeFields(const QUVO_UPNP_PINHOLE &pinhole) {
    return OpeningFields(pinhole.protocol == QUVO_UPNP_PINHOLE_TCP
                             ? Protocol::kTcp
                             : Protocol::kUdp,
                         pinhole.internalPort, pinhole.szInternalClient,
                         Number(pinhole.uniqueID));
}

// What the router says of its firewall: its status, or why there is
// none (a gateway without the service sends nothing and sets no code).
struct Firewall {
    int result = -1;
    QUVO_UPNP_FIREWALL status{};
    bool offered() const { return result == 0 || status.upnpErrno != 0; }
};

Firewall ReadFirewall(const Context &context) {
    Firewall firewall;
    firewall.result =
        QUVOUpnpFirewallStatusGet(context.client->record(), &firewall.status);
    return firewall;
}

// Opens the pinhole and keeps its record; 0, or 1 after the message. The
// firewall's status comes first, so that a router that lets no device in
// is told in its own words.
int Open(const Context &context, const Firewall &firewall,
         QUVO_UPNP_PINHOLE *pinhole) {
    const std::string what =
        "could not open " +
        PinholeName(context.mapping.protocol, context.mapping.port);
    if (firewall.result == 0) {
        const std::string hint = FirewallHint(firewall.status);
        if (!hint.empty()) return Fail(what + ": " + hint);
    } else if (!firewall.offered()) {
        return Fail(what +
                    ": the gateway offers no IPv6 firewall control "
                    "(WANIPv6FirewallControl)");
    }
    if (QUVOUpnpPinholeAdd(pinhole, context.client->record()) != 0) {
        if (pinhole->szInternalClient[0] == '\0')
            return Fail(what + ": " + PinholeHostFailure(0));
        return FailWith(what, *pinhole);
    }
    RememberPinhole(context.mapping.protocol, context.mapping.port,
                    pinhole->szInternalClient, pinhole->uniqueID);
    return 0;
}

int AddPinhole(const Context &context, const Firewall &firewall) {
    QUVO_UPNP_PINHOLE pinhole = PinholeOf(
        context.mapping,
        context.options.leaseSeconds.value_or(kIpv6DefaultLeaseSeconds));
    const int status = Open(context, firewall, &pinhole);
    if (status != 0) return status;
    std::vector<Field> fields = PinholeFields(pinhole);
    fields.push_back({"lease", Number(pinhole.leaseSeconds)});
    context.printer.Fields(fields);
    return 0;
}

int DeletePinhole(const Context &context) {
    const MappingArguments &mapping = context.mapping;
    std::string problem;
    const std::optional<SavedPinhole> saved =
        LoadPinhole(mapping.protocol, mapping.port, &problem);
    if (!saved)
        return Fail("no record of " +
                    PinholeName(mapping.protocol, mapping.port) +
                    " that this tool opened, nothing was sent: " + problem);
    QUVO_UPNP_PINHOLE pinhole = PinholeOf(mapping, kIpv6DefaultLeaseSeconds);
    Restore(*saved, &pinhole);
    const int result =
        QUVOUpnpPinholeDelete(&pinhole, context.client->record());
    // A pinhole that the router no longer holds is closed all the same.
    if (result != 0 && pinhole.upnpErrno != 704)
        return FailWith(
            "could not close " + PinholeName(mapping.protocol, mapping.port),
            pinhole);
    ForgetPinhole(mapping.protocol, mapping.port);
    std::vector<Field> fields = PinholeFields(pinhole);
    fields.push_back({"deleted", true});
    context.printer.Fields(fields);
    return 0;
}

// The records in the state folder that name pinholes, by protocol and port.
std::vector<std::pair<Protocol, int>> SavedPinholes() {
    std::vector<std::pair<Protocol, int>> found;
    DIR *folder = opendir(StateDirectory().c_str());
    if (folder == nullptr) return found;
    while (const dirent *entry = readdir(folder)) {
        const std::string name = entry->d_name;
        for (const Protocol protocol : {Protocol::kTcp, Protocol::kUdp}) {
            // Only a name that RecordName() writes: "pinhole-tcp-8080".
            const std::string start = RecordName(protocol, 1);
            const std::size_t digits = start.size() - 1;
            if (name.compare(0, digits, start, 0, digits) != 0 ||
                name.size() > digits + 5 ||
                name.find_first_not_of("0123456789", digits) !=
                    std::string::npos)
                continue;
            const int port = std::stoi(name.substr(digits));
            if (port <= 65535 && name == RecordName(protocol, port))
                found.emplace_back(protocol, port);
        }
    }
    closedir(folder);
    std::sort(found.begin(), found.end());
    return found;
}

// Every pinhole that this tool opened and keeps a record of, with what the
// router says of it now.
int ListPinholes(const Context &context) {
    std::vector<std::vector<Value>> rows;
    for (const auto &[protocol, port] : SavedPinholes()) {
        std::string problem;
        const std::optional<SavedPinhole> saved =
            LoadPinhole(protocol, port, &problem);
        if (!saved) continue;
        MappingArguments mapping;
        mapping.port = port;
        mapping.protocol = protocol;
        QUVO_UPNP_PINHOLE pinhole =
            PinholeOf(mapping, kIpv6DefaultLeaseSeconds);
        Restore(*saved, &pinhole);
        const int working =
            QUVOUpnpPinholeCheck(&pinhole, context.client->record());
        const char *state = working == 1               ? "open, traffic seen"
                            : working == 0             ? "open"
                            : pinhole.upnpErrno == 704 ? "gone"
                                                       : "unknown";
        rows.push_back({std::string(ProtocolName(protocol)), Number(port),
                        saved->internalClient, Number(saved->uniqueID),
                        std::string(state)});
    }
    context.printer.Table(
        "pinholes",
        {"protocol", "port", "internal_client", "unique_id", "state"}, rows);
    return 0;
}

}  // namespace

bool ServesPinholes(std::string_view command) {
    return command == "add" || command == "delete" || command == "keep" ||
           command == "list";
}

int RunPinholeCommand(const Command &command, const Context &context) {
    // In auto mode a UPnP gateway without pinholes leaves add and delete
    // to PCP over IPv6; add reads the firewall's status anyway.
    const bool mayTakePcp =
        context.options.via == Via::kAuto && Pcp6Serves(command.name);
    const Firewall firewall = mayTakePcp || command.name == "add"
                                  ? ReadFirewall(context)
                                  : Firewall{};
    if (mayTakePcp && !firewall.offered()) {
        Narrate(
            "the UPnP gateway offers no IPv6 firewall control; asking the "
            "IPv6 default router by PCP");
        return RunOverPcp6(command, context);
    }
    context.printer.SetVia("UPnP");
    if (command.name == "add") return AddPinhole(context, firewall);
    if (command.name == "delete") return DeletePinhole(context);
    return ListPinholes(context);
}

std::string PinholeName(Protocol protocol, int port) {
    return "the IPv6 pinhole of " + PortName(port, protocol);
}

void RememberPinhole(Protocol protocol, int port,
                     const std::string &internalClient, int uniqueID) {
    const std::string problem = SaveStateFile(
        RecordName(protocol, port), FormatPinhole({internalClient, uniqueID}));
    if (!problem.empty())
        std::cerr << "upnpclient: warning: could not keep the pinhole's "
                     "identifier, so delete cannot find it: "
                  << problem << "\n";
}

void ForgetPinhole(Protocol protocol, int port) {
    ForgetStateFile(RecordName(protocol, port));
}

std::string PinholeHostFailure(int result) {
    if (result == QUVO_UPNP_PINHOLE_WRONG_SOURCE)
        return "nothing was sent: this host would send it from another "
               "address than the pinhole's, and the router takes a pinhole "
               "request only from the address it opens (else 606)";
    return "this host has no global, non-temporary IPv6 address on the "
           "interface of its IPv6 default route";
}

std::vector<Field> OpeningFields(Protocol protocol, int port,
                                 const std::string &internalClient,
                                 Value uniqueID) {
    return {{"protocol", std::string(ProtocolName(protocol))},
            {"port", Number(port)},
            {"internal_client", internalClient},
            {"unique_id", std::move(uniqueID)}};
}

std::string FirewallHint(const QUVO_UPNP_FIREWALL &status) {
    if (status.isEnabled == 0)
        return "the router's IPv6 firewall is off: inbound IPv6 reaches this "
               "host without a pinhole";
    if (status.isInboundPinholeAllowed == 0)
        return "the router lets no device open inbound pinholes: enable it "
               "for this device in its settings";
    return "";
}

Failure PinholeFailure(const QUVO_UPNP_PINHOLE &pinhole) {
    Failure failure;
    if (pinhole.szSourceIP[0] != '\0' && pinhole.szInternalClient[0] != '\0') {
        in6_addr source, internal;
        if (inet_pton(AF_INET6, pinhole.szSourceIP, &source) == 1 &&
            inet_pton(AF_INET6, pinhole.szInternalClient, &internal) == 1 &&
            !IN6_ARE_ADDR_EQUAL(&source, &internal)) {
            failure.advice =
                std::string("nothing was sent: this host would send it from ") +
                pinhole.szSourceIP + ", not from " + pinhole.szInternalClient +
                ", and the router takes a pinhole request only from the "
                "address it opens (else 606)";
            failure.text = failure.advice;
            return failure;
        }
    }
    if (pinhole.upnpErrno == 0) {
        failure.text = "see the system log (upnpclient -vv shows it)";
        return failure;
    }
    for (const auto &error : kFirewallErrors)
        if (error.code == pinhole.upnpErrno) {
            failure.code = error.code;
            failure.name = error.name;
            failure.advice = error.advice;
            if (error.code == 606 && pinhole.szSourceIP[0] != '\0')
                failure.advice += std::string(", although it left from ") +
                                  pinhole.szSourceIP;
            failure.text = "UPnP error " + std::to_string(error.code) + " (" +
                           failure.name + "): " + failure.advice;
            return failure;
        }
    return UpnpFailure(pinhole.upnpErrno, {});
}

}  // namespace upnpclient::cli
