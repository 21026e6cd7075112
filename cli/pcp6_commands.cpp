// SPDX-License-Identifier: BSD-3-Clause
// -6 over PCP: this host's IPv6 port opened by a PCP MAP for its stable
// global address, asked of the IPv6 default router (RFC 6887), and closed
// by the same MAP with lifetime 0. The tool keeps the mapping's nonce as
// for IPv4, under the router's address: a router deletes (and renews) a
// mapping only for the nonce that made it.
#include <cstring>
#include <iostream>

#include "pcp_state.h"
#include "pinhole.h"

namespace upnpclient::cli {

namespace {

// Closes the record's socket on every path.
struct Router {
    QUVO_PCP6 record{};
    ~Router() { QUVOPcp6Close(&record); }
};

QUVO_PCP6_MAPPING MappingOf(Protocol protocol, int internalPort, int port,
                            std::uint32_t lifetime) {
    QUVO_PCP6_MAPPING mapping{};
    mapping.protocol = protocol == Protocol::kTcp ? QUVO_PCP_PROTOCOL_TCP
                                                  : QUVO_PCP_PROTOCOL_UDP;
    mapping.internalPort = internalPort;
    mapping.externalPort = port;
    mapping.lifetime = lifetime;
    return mapping;
}

std::string OpeningName(const MappingArguments &arguments) {
    return "the IPv6 opening of " +
           PortName(arguments.port, arguments.protocol);
}

int Open(const Context &context, QUVO_PCP6 *router) {
    const MappingArguments &arguments = context.mapping;
    const std::string what = "could not open " + OpeningName(arguments);
    const MappingRecord record =
        LoadMapping(router->szGateway, arguments.protocol, arguments.port);
    if (record.state == MappingRecord::State::kUnsafeFolder)
        return Fail(what + ": " + record.problem + "; nothing was sent");
    QUVO_PCP6_MAPPING mapping = MappingOf(
        arguments.protocol, arguments.port, arguments.port,
        static_cast<std::uint32_t>(
            context.options.leaseSeconds.value_or(kIpv6DefaultLeaseSeconds)));
    // Asked again under the nonce that made it, it is renewed: another
    // nonce for the same port is another client's, which the router
    // refuses.
    if (record.state == MappingRecord::State::kSaved &&
        record.saved.internalPort == arguments.port)
        std::memcpy(mapping.nonce, record.saved.nonce, sizeof mapping.nonce);
    if (QUVOPcp6PortMappingAdd(&mapping, router) != 0)
        return FailExchange(pcp::Version::kPcp,
                            static_cast<pcp::Result>(mapping.resultCode),
                            {Operation::kAdd, arguments.port}, what);
    pcp::Mapping kept =
        pcp::MakeMapping(arguments.protocol, arguments.port, arguments.port, 0);
    std::memcpy(kept.nonce, mapping.nonce, sizeof kept.nonce);
    if (const std::string problem =
            SaveMapping(router->szGateway, arguments.protocol, kept);
        !problem.empty())
        Warn("warning: could not keep the mapping's nonce (" + problem +
             "); delete will need the router to forget it");
    // A router that translates may open another address or port for it
    // (the library wrote the address from the answer's bytes).
    if (std::strcmp(mapping.szExternalIP, router->szLocalIP) != 0 ||
        mapping.externalPort != arguments.port)
        Warn(std::string("the router opened it at [") + mapping.szExternalIP +
             "]:" + std::to_string(mapping.externalPort));
    std::vector<Field> fields = OpeningFields(
        arguments.protocol, arguments.port, router->szLocalIP, nullptr);
    fields.push_back({"lease", Number(mapping.lifetime)});
    context.printer.Fields(fields);
    return 0;
}

int Close(const Context &context, QUVO_PCP6 *router) {
    const MappingArguments &arguments = context.mapping;
    const std::string what = "could not close " + OpeningName(arguments);
    const MappingRecord record =
        LoadMapping(router->szGateway, arguments.protocol, arguments.port);
    if (const std::optional<int> refused = RefuseWithoutRecord(record, what))
        return *refused;
    QUVO_PCP6_MAPPING mapping = MappingOf(
        arguments.protocol, record.saved.internalPort, arguments.port, 0);
    std::memcpy(mapping.nonce, record.saved.nonce, sizeof mapping.nonce);
    if (QUVOPcp6PortMappingDelete(&mapping, router) != 0) {
        const Case situation{Operation::kDelete, arguments.port};
        if (mapping.resultCode != QUVO_PCP_RESULT_NOT_AUTHORIZED)
            return FailExchange(pcp::Version::kPcp,
                                static_cast<pcp::Result>(mapping.resultCode),
                                situation, what);
        // This host made it, with the nonce that it kept: the refusal is
        // the router's own rule (miniupnpd's after a renewal replaced the
        // opening), and the opening stays until its lease runs out.
        Failure failure = PcpFailure(pcp::Result::kNotAuthorized,
                                     pcp::Version::kPcp, situation);
        failure.advice =
            "the router refused the delete although this host made the "
            "opening with the nonce kept for it; a router may refuse it once "
            "a renewal replaced the opening, which then closes when its "
            "lease runs out";
        failure.text = "PCP result NOT_AUTHORIZED: " + failure.advice;
        return Fail(what + ": the gateway answered " + failure.text, failure);
    }
    ForgetMapping(router->szGateway, arguments.protocol, arguments.port);
    std::vector<Field> fields = OpeningFields(
        arguments.protocol, arguments.port, router->szLocalIP, nullptr);
    fields.push_back({"deleted", true});
    context.printer.Fields(fields);
    return 0;
}

}  // namespace

bool Pcp6Serves(std::string_view command) {
    return command == "add" || command == "delete";
}

bool Pcp6AfterSearch(std::string_view command, Via via, bool foundOverIpv4) {
    return via == Via::kAuto && !foundOverIpv4 && Pcp6Serves(command);
}

int RunOverPcp6(const Command &command, const Context &context) {
    context.printer.SetVia("PCP");
    const std::string_view name = command.name;
    if (!Pcp6Serves(name))
        return Fail(std::string(command.name) +
                    " -6 works over UPnP only; over PCP, -6 serves add, "
                    "delete and keep");
    Router router;
    if (QUVOPcp6Open(&router.record) != 0)
        return Fail(
            "PCP over IPv6 needs an IPv6 default route and a global, "
            "non-temporary IPv6 address on its interface; see the system "
            "log (upnpclient -vv shows it)");
    QUVOPcp6TimeoutSet(context.options.timeoutSeconds * 1000, &router.record);
    Narrate(std::string("asking the IPv6 default router ") +
            router.record.szGateway + " for PCP from " +
            router.record.szLocalIP);
    if (QUVOPcp6Probe(&router.record) != 0)
        return FailExchange(
            pcp::Version::kPcp,
            static_cast<pcp::Result>(router.record.lastResult), {},
            std::string("the IPv6 default router ") + router.record.szGateway +
                " does not answer PCP");
    return name == "add" ? Open(context, &router.record)
                         : Close(context, &router.record);
}

}  // namespace upnpclient::cli
