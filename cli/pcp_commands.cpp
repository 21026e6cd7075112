// SPDX-License-Identifier: BSD-3-Clause
// The mapping commands over PCP and NAT-PMP, which the tool uses when they
// are asked for with --protocol, or in auto mode when they won the race
// for the gateway.
#include <cstring>
#include <iostream>

#include "command.h"
#include "pcp_state.h"
#include "upnpclient-platform.h"

namespace upnpclient::cli {

namespace {

// PCP and NAT-PMP mappings always expire; without --lease the tool asks
// for the lifetime that RFC 6886 recommends.
constexpr std::uint32_t kDefaultLifetime = 7200;

const char *ViaOf(const pcp::Client &client) {
    return client.version() == pcp::Version::kNatPmp ? "NAT-PMP" : "PCP";
}

// Why an exchange failed, as the end of a message.
std::string PcpFailure(const pcp::Client &client, pcp::Result result) {
    const std::string word = pcp::ResultName(result);
    switch (result) {
        case pcp::Result::kNoAnswer:
            return std::string("no valid answer from the gateway's ") +
                   ViaOf(client) + " server (" + word + ")";
        case pcp::Result::kNoServer:
            return "nothing listens on the gateway's port 5351 (" + word + ")";
        case pcp::Result::kLocalFailure:
            return "a failure on this host (" + word + ")";
        default:
            return std::string("the gateway answered ") + ViaOf(client) + " " +
                   word;
    }
}

std::uint32_t Lifetime(const Options &options) {
    const int seconds = options.leaseSeconds.value_or(0);
    return seconds > 0 ? static_cast<std::uint32_t>(seconds) : kDefaultLifetime;
}

// add and add-random. A port that this host holds already (the tool kept
// its nonce) is refused as over UPnP, and nothing is sent; with --replace,
// add renews it in place, or replaces it when INTERNAL_PORT differs, and
// add-random leaves it for a port that the server picks.
int Map(const Context &context, bool portRequired) {
    const MappingArguments &arguments = context.mapping;
    pcp::Client &client = *context.pcp;
    if (arguments.internalPort == 0)
        return Fail("PCP and NAT-PMP cannot map to internal port 0");
    const std::string port = PortName(arguments.port, arguments.protocol);
    const std::optional<SavedMapping> saved =
        LoadMapping(client.gateway(), arguments.protocol, arguments.port);
    const bool replace = context.options.replace;
    std::string reason;
    int suggested = arguments.port;
    if (saved && !replace) {
        if (portRequired)
            return Fail(port + " is already mapped; nothing was sent");
        reason = port + " is already mapped";
        suggested = 0;
    }
    pcp::Mapping mapping =
        pcp::MakeMapping(arguments.protocol, arguments.internalPort, suggested,
                         Lifetime(context.options), portRequired);
    if (saved && replace) {
        // The server renews a mapping only for the nonce that made it, and
        // a mapping of another internal port is another mapping.
        pcp::Mapping old = pcp::MakeMapping(
            arguments.protocol, saved->internalPort, arguments.port, 0);
        std::memcpy(old.nonce, saved->nonce, sizeof old.nonce);
        if (saved->internalPort == arguments.internalPort) {
            mapping = old;
            mapping.lifetime = Lifetime(context.options);
            mapping.isPortRequired = 1;
        } else if (const pcp::Result deleted = client.Delete(old);
                   deleted != pcp::Result::kSuccess) {
            return Fail("could not replace " + port + ": " +
                        PcpFailure(client, deleted));
        } else {
            ForgetMapping(client.gateway(), arguments.protocol, arguments.port);
        }
    }
    const pcp::Result result = client.Map(mapping);
    if (result != pcp::Result::kSuccess)
        return Fail("could not map " + port + ": " +
                    PcpFailure(client, result));
    if (!SaveMapping(client.gateway(), arguments.protocol, mapping))
        std::cerr << "upnpclient: warning: could not keep the mapping's nonce "
                     "in "
                  << (StateDirectory().empty() ? "a state folder"
                                               : StateDirectory())
                  << "; delete will need the gateway to forget it\n";
    std::vector<Field> fields =
        MappingFields(arguments.protocol, mapping.externalPort,
                      client.localAddress(), mapping.internalPort);
    fields.push_back({"lease", Number(mapping.lifetime)});
    fields.push_back({"external_ip", std::string(mapping.szExternalIP)});
    if (replace) fields.push_back({"replaced", saved.has_value()});
    if (!reason.empty()) fields.push_back({"reason", reason});
    context.printer.Fields(fields);
    return 0;
}

}  // namespace

const char *ViaName(Via via) {
    switch (via) {
        case Via::kPcp:
            return "PCP";
        case Via::kNatPmp:
            return "NAT-PMP";
        default:
            return "UPnP";
    }
}

int RunOverPcp(const Command &command, const Context &base,
               pcp::Client &client) {
    base.printer.SetVia(ViaOf(client));
    Context context = base;
    context.pcp = &client;
    return command.pcpHandler(context);
}

std::string PcpSilence(const pcp::Client &client, Via via) {
    if (via == Via::kAuto)
        return std::string(
                   "nor does the default gateway answer PCP or "
                   "NAT-PMP (") +
               pcp::ResultName(client.lastResult()) + ")";
    return "the default gateway " +
           (client.gateway().empty() ? std::string() : client.gateway() + " ") +
           "does not answer " + ViaName(via) + ": " +
           PcpFailure(client, client.lastResult());
}

int PcpShowExternalIp(const Context &context) {
    pcp::Client &client = *context.pcp;
    const std::optional<std::string> address = client.ExternalAddress();
    if (!address)
        return Fail("could not read the gateway's external address: " +
                    PcpFailure(client, client.lastResult()));
    if (QUVOIsExternalIP(address->c_str()) == 0)
        return Fail("the gateway's external address " + *address +
                    " is not a public one");
    context.printer.Single({"external_ip", *address});
    return 0;
}

int PcpAddMapping(const Context &context) { return Map(context, true); }

int PcpAddMappingOnAnyPort(const Context &context) {
    return Map(context, false);
}

int PcpDeleteMapping(const Context &context) {
    const MappingArguments &arguments = context.mapping;
    pcp::Client &client = *context.pcp;
    const std::string port = PortName(arguments.port, arguments.protocol);
    // Only the kept record tells that this host made a mapping: a PCP
    // server deletes one only for its nonce, and neither its answer to
    // another nonce nor NAT-PMP's answer tells whether there was any.
    const auto saved =
        LoadMapping(client.gateway(), arguments.protocol, arguments.port);
    if (!saved)
        return Fail("the gateway has no mapping of " + port +
                    " that this host made; nothing was sent");
    pcp::Mapping mapping = pcp::MakeMapping(
        arguments.protocol, saved->internalPort, arguments.port, 0);
    std::memcpy(mapping.nonce, saved->nonce, sizeof mapping.nonce);
    const pcp::Result result = client.Delete(mapping);
    if (result != pcp::Result::kSuccess)
        return Fail("could not delete " + port + ": " +
                    PcpFailure(client, result));
    ForgetMapping(client.gateway(), arguments.protocol, arguments.port);
    context.printer.Fields(PortFields(arguments.protocol, arguments.port));
    return 0;
}

}  // namespace upnpclient::cli
