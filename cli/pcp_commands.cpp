// SPDX-License-Identifier: BSD-3-Clause
// The mapping commands over PCP and NAT-PMP, which the tool uses when they
// are asked for with --protocol, or in auto mode when they won the race
// for the gateway (on a chosen route: after a probe beside UPnP's
// discovery).
#include <sys/random.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "command.h"
#include "pcp_state.h"
#include "upnpclient-platform.h"

namespace upnpclient::cli {

namespace {

// PCP and NAT-PMP mappings always expire; without --lease the tool asks
// for the lifetime that RFC 6886 recommends.
constexpr std::uint32_t kDefaultLifetime = 7200;

constexpr const char kOnlyItsNonce[] =
    "since the gateway deletes a mapping only for the nonce and internal "
    "port that made it";

const char *ViaOf(const pcp::Client &client) {
    return client.version() == pcp::Version::kNatPmp ? "NAT-PMP" : "PCP";
}

int FailExchange(const pcp::Client &client, pcp::Result result,
                 const Case &situation, const std::string &what) {
    return FailExchange(client.version(), result, situation, what);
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
    // A record in a folder that others could write is no one's to trust,
    // and no place for a new one.
    const MappingRecord record =
        LoadMapping(client.gateway(), arguments.protocol, arguments.port);
    if (record.state == MappingRecord::State::kUnsafeFolder)
        return Fail("could not map " + port + ": " + record.problem +
                    "; nothing was sent");
    const bool saved = record.state == MappingRecord::State::kSaved;
    const bool replace = context.options.replace;
    std::string reason;
    int suggested = arguments.port;
    if (saved && !replace) {
        if (portRequired)
            return Fail(port +
                        " is already mapped to this host, as upnpclient's "
                        "record of it says; nothing was sent; to renew it, or "
                        "point it at another INTERNAL_PORT, add it with "
                        "--replace");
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
            arguments.protocol, record.saved.internalPort, arguments.port, 0);
        std::memcpy(old.nonce, record.saved.nonce, sizeof old.nonce);
        if (record.saved.internalPort == arguments.internalPort) {
            mapping = old;
            mapping.lifetime = Lifetime(context.options);
            mapping.isPortRequired = 1;
        } else if (const pcp::Result deleted = client.Delete(old);
                   deleted != pcp::Result::kSuccess) {
            return FailExchange(client, deleted,
                                {Operation::kDelete, arguments.port},
                                "could not replace " + port);
        } else {
            ForgetMapping(client.gateway(), arguments.protocol, arguments.port);
        }
    }
    // The nonce is drawn here rather than by the library's Map(), so that
    // the record that holds it (with the internal port) can be written and
    // flushed to disk on a thread of its own while the server sets the
    // mapping up, which takes a firewall rule milliseconds; it is named after
    // the external port once that is granted.
    const std::uint8_t none[sizeof mapping.nonce] = {};
    if (std::memcmp(mapping.nonce, none, sizeof none) == 0 &&
        getrandom(mapping.nonce, sizeof mapping.nonce, 0) !=
            static_cast<ssize_t>(sizeof mapping.nonce))
        return Fail("could not map " + port +
                    ": no random bytes for its nonce (" + std::strerror(errno) +
                    "); nothing was sent");
    std::optional<PendingStateFile> pending;
    const std::string text = MappingText(mapping);
    std::thread writer;
    try {
        writer = std::thread([&pending, &text] { pending.emplace(text); });
    } catch (const std::system_error &) {
        // Without a thread to spare the record is written before the
        // request instead.
        pending.emplace(text);
    }
    const pcp::Result result = client.Map(mapping);
    if (writer.joinable()) writer.join();
    if (result != pcp::Result::kSuccess)
        return FailExchange(client, result, {Operation::kAdd, arguments.port},
                            "could not map " + port);
    if (const std::string problem =
            SaveMapping(*pending, client.gateway(), arguments.protocol,
                        mapping.externalPort);
        !problem.empty())
        Warn("warning: could not keep the mapping's nonce (" + problem +
             "); delete will need the gateway to forget it");
    MadeMapping made;
    made.protocol = arguments.protocol;
    made.externalPort = mapping.externalPort;
    made.internalClient = client.localAddress();
    made.internalPort = mapping.internalPort;
    // Every PCP and NAT-PMP mapping expires: the lifetime granted holds.
    made.lease = mapping.lifetime;
    made.leaseHolds = "limited";
    made.leaseRequested = context.options.leaseSeconds.value_or(0);
    if (replace) made.replaced = saved;
    made.externalIp = AddressValue(std::string(mapping.szExternalIP));
    // A server may pick the port itself, as VPN servers do.
    if (reason.empty() && mapping.externalPort != arguments.port)
        reason = std::string("the gateway's ") + ViaOf(client) +
                 " server assigned it instead of port " +
                 std::to_string(arguments.port);
    if (!reason.empty()) made.reason = reason;
    context.printer.Fields(MadeFields(made));
    return 0;
}

// The probe of auto mode: opens a client and asks for PCP, then NAT-PMP,
// on a thread of its own while discovery looks for the UPnP gateway. The
// thread holds its own share, so a probe that is no longer wanted may run
// out after the command ended.
class PcpProbe {
public:
    static std::shared_ptr<PcpProbe> Start(const Options &options) {
        auto probe = std::make_shared<PcpProbe>();
        std::thread([probe, options] { probe->Run(options); }).detach();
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
    void Run(const Options &options) {
        const pcp::Result result = OpenPcp(client_, options)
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

}  // namespace

int FailExchange(pcp::Version version, pcp::Result result,
                 const Case &situation, const std::string &what) {
    Failure failure = PcpFailure(result, version, situation);
    if (static_cast<int>(result) > 0)
        failure.text = "the gateway answered " + failure.text;
    return Fail(what + ": " + failure.text, failure);
}

std::optional<int> RefuseWithoutRecord(const MappingRecord &record,
                                       const std::string &what) {
    const std::string failure = what + ": ";
    switch (record.state) {
        case MappingRecord::State::kSaved:
            break;
        case MappingRecord::State::kUnsafeFolder:
            return Fail(failure + record.problem + "; nothing was sent");
        case MappingRecord::State::kNotOurs:
            return Fail(failure + record.problem + "; nothing was sent, " +
                        kOnlyItsNonce +
                        ": remove that file, then delete the mapping in the "
                        "router's settings or let its lease run out");
        case MappingRecord::State::kNone:
            return Fail(failure + "upnpclient has no record of making it (" +
                        record.problem + "); nothing was sent, " +
                        kOnlyItsNonce +
                        ": delete it with the program that made it or in the "
                        "router's settings, or let its lease run out");
    }
    return std::nullopt;
}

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

std::string PcpSilence(const pcp::Client &client) {
    return std::string("nor does the default gateway answer PCP or NAT-PMP (") +
           pcp::ResultText(client.lastResult()) + ")";
}

void StartPcpProbe(const Options &options) {
    gProbe = PcpProbe::Start(options);
}

int RunAfterPcpProbe(const Command &command, const Context &base,
                     const std::string &upnpFailure) {
    pcp::Client *client = gProbe ? gProbe->Wait() : nullptr;
    if (client == nullptr)
        return Fail(upnpFailure +
                    "; nor does the default gateway answer PCP or NAT-PMP (" +
                    (gProbe ? pcp::ResultText(gProbe->result()) : "not asked") +
                    ")");
    Narrate(std::string("the default gateway answers ") + ViaOf(*client) +
            ", which serves the command");
    return RunOverPcp(command, base, *client);
}

int ProbeAndRunOverPcp(const Command &command, const Context &base) {
    const Via via = base.options.via;
    pcp::Client client;
    if (!OpenPcp(client, base.options))
        return Fail("could not open a socket towards the gateway");
    Narrate("asking the gateway " + client.gateway() + " for " + ViaName(via));
    const pcp::Result result = client.Probe(
        via == Via::kPcp ? pcp::Version::kPcp : pcp::Version::kNatPmp);
    if (result != pcp::Result::kSuccess)
        return FailExchange(client, result, {},
                            "the default gateway " + client.gateway() +
                                " does not answer " + ViaName(via));
    return RunOverPcp(command, base, client);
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
    const std::string what =
        "could not delete " + PortName(arguments.port, arguments.protocol);
    // Without the nonce and internal port that made the mapping a delete
    // names another one, which the server deletes by answering SUCCESS
    // for nothing, and the mapping stays: only this host's own record
    // makes a delete that the answer confirms.
    const MappingRecord record =
        LoadMapping(client.gateway(), arguments.protocol, arguments.port);
    if (const std::optional<int> refused = RefuseWithoutRecord(record, what))
        return *refused;
    pcp::Mapping mapping = pcp::MakeMapping(
        arguments.protocol, record.saved.internalPort, arguments.port, 0);
    std::memcpy(mapping.nonce, record.saved.nonce, sizeof mapping.nonce);
    const pcp::Result result = client.Delete(mapping);
    if (result != pcp::Result::kSuccess)
        return FailExchange(client, result,
                            {Operation::kDelete, arguments.port}, what);
    ForgetMapping(client.gateway(), arguments.protocol, arguments.port);
    context.printer.Fields(PortFields(arguments.protocol, arguments.port));
    return 0;
}

}  // namespace upnpclient::cli
