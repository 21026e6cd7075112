// SPDX-License-Identifier: BSD-3-Clause
// keep: holds a mapping for as long as the tool runs, puts it back when it
// goes missing, and deletes it when the tool is told to stop.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "change_hook.h"
#include "command.h"
#include "keep_driver.h"
#include "stop_signals.h"
#include "upnpclient-pcp.hpp"

namespace upnpclient::cli {

namespace {

// A keep that is killed leaves its mapping behind for at most this long.
constexpr int kDefaultLeaseSeconds = 3600;

// The UPnP gateway, through the client that the tool found it with.
class UpnpKeepGateway : public KeepGateway {
public:
    UpnpKeepGateway(const Context &context, int leaseSeconds)
        : context_(context),
          client_(*context.client),
          port_(context.mapping.port),
          internalPort_(context.mapping.internalPort),
          protocol_(context.mapping.protocol),
          leaseSeconds_(leaseSeconds) {}

    Answer Run(Exchange exchange) override {
        switch (exchange) {
            case Exchange::kAdd:
                return Add();
            case Exchange::kFind:
                return Find();
            case Exchange::kDelete:
                return Delete();
            case Exchange::kConnect:
                return Connect();
            case Exchange::kRenew:
                return Leased(client_.RenewMapping(context_.hostAddress, port_,
                                                   internalPort_, protocol_,
                                                   leaseSeconds_));
        }
        return Failed();
    }

private:
    Answer Failed() const {
        Answer answer;
        answer.reason = GatewayFailure(client_);
        answer.refused = client_.upnpError() > 0;
        return answer;
    }

    static Answer Of(Answer::Kind kind) {
        Answer answer;
        answer.kind = kind;
        return answer;
    }

    Answer Add() {
        return Leased(client_.AddMappingWithLease(context_.hostAddress, port_,
                                                  internalPort_, protocol_,
                                                  leaseSeconds_));
    }

    // An add or a renewal, with the lease that holds: what the gateway
    // reports, or what was asked for when the entry could not be read back.
    Answer Leased(const Outcome<Lease> &lease) const {
        switch (lease.status()) {
            case Status::kOk: {
                Answer answer = Of(Answer::Kind::kDone);
                answer.leaseSeconds = lease->holds == LeaseHolds::kUnknown
                                          ? lease->requestedSeconds
                                          : lease->grantedSeconds.value_or(0);
                answer.unlimitedReason = UnlimitedLeaseReason(*lease);
                return answer;
            }
            case Status::kOccupied:
                return Of(Answer::Kind::kOccupied);
            default:
                return Failed();
        }
    }

    Answer Find() {
        const Outcome<PortMapping> entry =
            client_.FindMapping(port_, protocol_);
        if (entry.status() == Status::kNotFound) {
            Answer gone = Of(Answer::Kind::kGone);
            gone.reason = GatewayFailure(client_);
            return gone;
        }
        if (!entry) return Failed();
        Answer answer;
        switch (HolderOf(*entry, context_.hostAddress)) {
            case Holder::kFree:
                return Of(Answer::Kind::kGone);
            case Holder::kThisHost:
                if (entry->internalPort == internalPort_)
                    return Of(Answer::Kind::kMine);
                answer.kind = Answer::Kind::kOtherPort;
                break;
            case Holder::kOtherDevice:
                answer.kind = Answer::Kind::kOther;
                break;
        }
        answer.holderClient = entry->internalClient;
        answer.holderPort = entry->internalPort;
        return answer;
    }

    Answer Delete() {
        switch (client_.DeleteMapping(context_.hostAddress, port_, protocol_)) {
            case Status::kOk:
                return Of(Answer::Kind::kDone);
            case Status::kNotFound:
                return Of(Answer::Kind::kGone);
            case Status::kOccupied:
                return Of(Answer::Kind::kOccupied);
            default:
                return Failed();
        }
    }

    // Starts over with a new search, bounded by --timeout: the library's
    // own wait for a router that does not answer would last a minute, deaf
    // to SIGTERM, and keep must stay quick to stop while the router is away.
    Answer Connect() {
        client_.Cleanup();
        const std::optional<std::string> found = DefaultGateway();
        if (!found) {
            Answer answer;
            answer.reason = "this host has no default gateway";
            return answer;
        }
        if (client_.Init(context_.hostAddress, context_.options.hostPort,
                         std::chrono::seconds(
                             context_.options.timeoutSeconds)) != Status::kOk) {
            Answer answer;
            answer.reason =
                client_.initStackError() != 0
                    ? InitFailure(client_, std::string(context_.hostAddress))
                    : "no UPnP gateway at the default gateway " + *found +
                          " answered the search";
            return answer;
        }
        return Of(Answer::Kind::kDone);
    }

    const Context &context_;
    Client &client_;
    const int port_;
    const int internalPort_;
    const Protocol protocol_;
    const int leaseSeconds_;
};

// A PCP or NAT-PMP server at the default gateway, through an open client
// that has answered. One mapping record all along: a PCP server renews and
// deletes a mapping only with the nonce that made it.
class PcpKeepGateway : public KeepGateway {
public:
    // With --on-change any port that the server assigns will do.
    PcpKeepGateway(pcp::Client &client, const Options &options,
                   const MappingArguments &mapping, int lifetimeSeconds)
        : client_(client),
          options_(options),
          version_(client.version()),
          mapping_(pcp::MakeMapping(
              mapping.protocol, mapping.internalPort, mapping.port,
              static_cast<std::uint32_t>(lifetimeSeconds), !options.onChange)),
          watch_(mapping.port) {}

    Answer Run(Exchange exchange) override {
        switch (exchange) {
            case Exchange::kAdd:
            case Exchange::kRenew:
                return Map();
            case Exchange::kDelete:
                return Outcome(client_.Delete(mapping_));
            case Exchange::kConnect:
                return Connect();
            case Exchange::kFind:
                break;
        }
        // PCP has no look-up; the machine asks for none.
        return Outcome(pcp::Result::kLocalFailure);
    }

    bool Announces() const override { return client_.hearsAnnouncements(); }

    bool NewsWithin(std::chrono::milliseconds time) override {
        const std::optional<pcp::Events> events = client_.WaitForEvents(time);
        return events && (events->restart || events->announcement);
    }

private:
    Answer Map() {
        // Asked for each time anew: a renewal asks for the same lifetime
        // as the first request, not for what was granted last.
        mapping_.lifetime = lifetime_;
        Answer answer = Outcome(client_.Map(mapping_));
        if (answer.kind != Answer::Kind::kDone) return answer;
        answer.leaseSeconds = mapping_.lifetime;
        MappingChange change{mapping_.protocol == QUVO_PCP_PROTOCOL_UDP
                                 ? Protocol::kUdp
                                 : Protocol::kTcp,
                             watch_.requestedPort(),
                             mapping_.internalPort,
                             mapping_.externalPort,
                             0,
                             mapping_.szExternalIP};
        if (options_.onChange &&
            watch_.Granted(change.externalPort, change.externalIp,
                           &change.previousPort))
            RunChangeHook(*options_.onChange, change);
        return answer;
    }

    Answer Connect() {
        if (!OpenPcp(client_, options_))
            return Outcome(pcp::Result::kLocalFailure);
        return Outcome(client_.Probe(version_));
    }

    Answer Outcome(pcp::Result result) const {
        Answer answer;
        if (result == pcp::Result::kSuccess) {
            answer.kind = Answer::Kind::kDone;
            return answer;
        }
        // A server's own result codes are answers, and so is a grant that
        // holds nothing; the library's other negative ones mean that none
        // came.
        answer.refused =
            static_cast<int>(result) > 0 || result == pcp::Result::kNotMapped;
        answer.reason =
            std::string(answer.refused ? "the gateway answered " : "") +
            PcpFailure(result, version_,
                       {Operation::kAdd, mapping_.externalPort})
                .text;
        return answer;
    }

    pcp::Client &client_;
    const Options &options_;
    const pcp::Version version_;
    pcp::Mapping mapping_;
    const std::uint32_t lifetime_ = mapping_.lifetime;
    ChangeWatch watch_;
};

// The steady and the wall clock, and the waits that a stop ends.
class SignalWaiter : public KeepWaiter {
public:
    Moment Now() override { return {KeepClock::now(), std::time(nullptr)}; }
    WaitEnd WaitFor(std::chrono::milliseconds time,
                    KeepGateway &gateway) override {
        if (!gateway.Announces())
            return stop_.WaitFor(time) ? WaitEnd::kStop : WaitEnd::kElapsed;
        // The gateway's news and the stop flag are looked at in turn, the
        // flag at least every slice.
        const KeepClock::time_point end = KeepClock::now() + time;
        while (!StopRequested()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(
                    end - KeepClock::now());
            if (left.count() <= 0) return WaitEnd::kElapsed;
            if (gateway.NewsWithin(std::min(left, kStopSlice)))
                return WaitEnd::kNews;
        }
        return WaitEnd::kStop;
    }
    bool StopRequested() override { return stop_.Requested(); }

private:
    static constexpr std::chrono::milliseconds kStopSlice{100};
    StopSignals stop_{StopSignals::Action::kRequestStop};
};

// Holds the mapping through the gateway until a stop, printing each
// event; the exit status.
int Hold(const Context &context, KeepGateway &gateway,
         const std::string &hostAddress, int leaseSeconds, bool canLookUp) {
    const MappingArguments &mapping = context.mapping;
    std::mt19937 generator{std::random_device{}()};
    std::uniform_real_distribution<double> fraction(0.0, 1.0);
    KeepMachine machine(
        {std::chrono::seconds(context.options.intervalSeconds),
         PortName(mapping.port, mapping.protocol),
         hostAddress + ":" + std::to_string(mapping.internalPort), leaseSeconds,
         [&] { return fraction(generator); }, canLookUp});
    SignalWaiter waiter;
    const KeepStep last =
        RunKeep(machine, gateway, waiter, context.printer,
                KeptMapping(mapping.protocol, mapping.port, hostAddress,
                            mapping.internalPort));
    if (!last.failure.empty()) return Fail(last.failure);
    return last.status;
}

}  // namespace

int KeepOverPcp(const Context &context) {
    // PCP and NAT-PMP know no mapping without a limit: lifetime 0 deletes.
    const int asked =
        context.options.leaseSeconds.value_or(kDefaultLeaseSeconds);
    const int lifetime = asked > 0 ? asked : kDefaultLeaseSeconds;
    PcpKeepGateway gateway(*context.pcp, context.options, context.mapping,
                           lifetime);
    return Hold(context, gateway, context.pcp->localAddress(), lifetime, false);
}

int Keep(const Context &context) {
    const int leaseSeconds =
        context.options.leaseSeconds.value_or(kDefaultLeaseSeconds);
    UpnpKeepGateway gateway(context, leaseSeconds);
    return Hold(context, gateway, std::string(context.hostAddress),
                leaseSeconds, true);
}

}  // namespace upnpclient::cli
