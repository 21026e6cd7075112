// SPDX-License-Identifier: BSD-3-Clause
// The mapping commands over PCP and NAT-PMP, and how the tool comes to use
// them: asked for with --protocol, or in auto mode when the default
// gateway's UPnP IGD does not answer, after a probe that ran beside UPnP's
// discovery.
#include <condition_variable>
#include <cstring>
#include <iostream>
#include <mutex>
#include <thread>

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

// Why an exchange failed, in the vocabulary's words for the case.
Failure ExchangeFailure(const pcp::Client &client, pcp::Result result,
                        const Case &situation) {
    Failure failure = PcpFailure(result, client.version(), situation);
    if (static_cast<int>(result) > 0)
        failure.text = "the gateway answered " + failure.text;
    return failure;
}

// "what: why", with the failure's parts for --json.
int FailExchange(const pcp::Client &client, pcp::Result result,
                 const Case &situation, const std::string &what) {
    const Failure failure = ExchangeFailure(client, result, situation);
    return Fail(what + ": " + failure.text, failure);
}

std::uint32_t Lifetime(const Options &options) {
    const int seconds = options.leaseSeconds.value_or(0);
    return seconds > 0 ? static_cast<std::uint32_t>(seconds) : kDefaultLifetime;
}

int Map(const Context &context, bool portRequired) {
    const MappingArguments &arguments = context.mapping;
    pcp::Client &client = *context.pcp;
    if (arguments.internalPort == 0)
        return Fail("PCP and NAT-PMP cannot map to internal port 0");
    pcp::Mapping mapping = pcp::MakeMapping(
        arguments.protocol, arguments.internalPort, arguments.port,
        Lifetime(context.options), portRequired);
    // The nonce of this host's own mapping of the port, so that the server
    // renews it instead of refusing a stranger.
    if (const auto saved =
            LoadMapping(client.gateway(), arguments.protocol, arguments.port);
        saved && saved->internalPort == arguments.internalPort)
        std::memcpy(mapping.nonce, saved->nonce, sizeof mapping.nonce);
    const pcp::Result result = client.Map(mapping);
    if (result != pcp::Result::kSuccess)
        return FailExchange(
            client, result, {Operation::kAdd, arguments.port},
            "could not map " + PortName(arguments.port, arguments.protocol));
    if (!SaveMapping(client.gateway(), arguments.protocol, mapping))
        Warn("warning: could not keep the mapping's nonce in " +
             (StateDirectory().empty() ? std::string("a state folder")
                                       : StateDirectory()) +
             "; delete will need the gateway to forget it");
    MadeMapping made;
    made.protocol = arguments.protocol;
    made.externalPort = mapping.externalPort;
    made.internalClient = client.localAddress();
    made.internalPort = mapping.internalPort;
    // Every PCP and NAT-PMP mapping expires: the lifetime granted holds.
    made.lease = mapping.lifetime;
    made.leaseHolds = "limited";
    made.leaseRequested = context.options.leaseSeconds.value_or(0);
    made.externalIp = AddressValue(std::string(mapping.szExternalIP));
    if (!portRequired && mapping.externalPort != arguments.port)
        made.reason = "the gateway gave another port than " +
                      PortName(arguments.port, arguments.protocol);
    context.printer.Fields(MadeFields(made));
    return 0;
}

// The probe of auto mode: opens a client and asks for PCP, then NAT-PMP,
// on a thread of its own while discovery looks for the UPnP gateway. The
// thread holds its own share, so a probe that is no longer wanted may run
// out after the command ended.
class PcpProbe {
public:
    static std::shared_ptr<PcpProbe> Start() {
        auto probe = std::make_shared<PcpProbe>();
        std::thread([probe] { probe->Run(); }).detach();
        return probe;
    }

    // Waits for the end of the probe; the client when the gateway answered.
    pcp::Client *Wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        ended_.wait(lock, [this] { return done_; });
        return result_ == pcp::Result::kSuccess ? &client_ : nullptr;
    }
    pcp::Result result() const { return result_; }

private:
    void Run() {
        const pcp::Result result = client_.Open()
                                       ? client_.Probe(pcp::Version::kAny)
                                       : pcp::Result::kLocalFailure;
        std::lock_guard<std::mutex> lock(mutex_);
        result_ = result;
        done_ = true;
        ended_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable ended_;
    bool done_ = false;
    pcp::Result result_ = pcp::Result::kLocalFailure;
    pcp::Client client_;
};

std::shared_ptr<PcpProbe> gProbe;

// The command's PCP handler over a client that answered, named via.
int RunPcpHandler(const Command &command, const Context &base,
                  pcp::Client &client, const char *via) {
    base.printer.SetVia(via);
    Context context = base;
    context.pcp = &client;
    return command.pcpHandler(context);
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

void StartPcpProbe() { gProbe = PcpProbe::Start(); }

int RunAfterPcpProbe(const Command &command, const Context &base,
                     const std::string &upnpFailure) {
    pcp::Client *client = gProbe ? gProbe->Wait() : nullptr;
    if (client == nullptr)
        return Fail(upnpFailure +
                    "; nor does the default gateway answer PCP or NAT-PMP (" +
                    (gProbe ? pcp::ResultName(gProbe->result()) : "not asked") +
                    ")");
    Narrate(std::string("the default gateway answers ") + ViaOf(*client) +
            ", which serves the command");
    return RunPcpHandler(command, base, *client, ViaOf(*client));
}

int RunOverPcp(const Command &command, const Context &base) {
    const Via via = base.options.via;
    pcp::Client client;
    if (!client.Open())
        return Fail("could not open a socket towards the default gateway");
    Narrate("asking the default gateway " + client.gateway() + " for " +
            ViaName(via));
    const pcp::Result result = client.Probe(
        via == Via::kPcp ? pcp::Version::kPcp : pcp::Version::kNatPmp);
    if (result != pcp::Result::kSuccess)
        return FailExchange(client, result, {},
                            "the default gateway " + client.gateway() +
                                " does not answer " + ViaName(via));
    return RunPcpHandler(command, base, client, ViaName(via));
}

int PcpShowExternalIp(const Context &context) {
    pcp::Client &client = *context.pcp;
    // A NAT-PMP server's answer to the probe that found it is its external
    // address: asked again only over PCP, whose probe gives none.
    const bool probed = client.version() == pcp::Version::kNatPmp &&
                        client.lastResult() == pcp::Result::kSuccess &&
                        client.record().szExternalIP[0] != '\0';
    const std::optional<std::string> address =
        probed ? std::optional<std::string>(client.record().szExternalIP)
               : client.ExternalAddress();
    if (!address)
        return FailExchange(client, client.lastResult(), {},
                            "could not read the gateway's external address");
    const ExternalAddress shown = AddressValue(*address);
    // Shown all the same when it is not public, as over UPnP.
    if (!address->empty() || context.options.json)
        context.printer.Single({"external_ip", shown});
    if (shown.kind == "public") return 0;
    return Fail("the gateway's external address " + *address +
                " is not a public one");
}

int PcpAddMapping(const Context &context) { return Map(context, true); }

int PcpAddMappingOnAnyPort(const Context &context) {
    return Map(context, false);
}

int PcpDeleteMapping(const Context &context) {
    const MappingArguments &arguments = context.mapping;
    pcp::Client &client = *context.pcp;
    const auto saved =
        LoadMapping(client.gateway(), arguments.protocol, arguments.port);
    pcp::Mapping mapping = pcp::MakeMapping(
        arguments.protocol, saved ? saved->internalPort : arguments.port,
        arguments.port, 0);
    if (saved) std::memcpy(mapping.nonce, saved->nonce, sizeof mapping.nonce);
    const pcp::Result result = client.Delete(mapping);
    if (result != pcp::Result::kSuccess) {
        Failure failure = ExchangeFailure(client, result,
                                          {Operation::kDelete, arguments.port});
        std::string message = "could not delete " +
                              PortName(arguments.port, arguments.protocol) +
                              ": " + failure.text;
        if (!saved && result == pcp::Result::kNotAuthorized)
            message +=
                " (this host kept no nonce for it: another program or user "
                "made it)";
        return Fail(message, failure);
    }
    ForgetMapping(client.gateway(), arguments.protocol, arguments.port);
    context.printer.Fields(PortFields(arguments.protocol, arguments.port));
    return 0;
}

}  // namespace upnpclient::cli
