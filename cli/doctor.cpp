// SPDX-License-Identifier: BSD-3-Clause
// doctor: the way to a working gateway, step by step, and the first step
// that fails with a hint of why.
#include <chrono>
#include <iostream>
#include <random>
#include <thread>

#include "command.h"
#include "discovery_log.h"
#include "pcp_report.h"
#include "ssdp_search.h"
#include "upnpclient-platform-standin.h"

// The sink is the stand-in platform's own: with a host's platform library
// in its place the tool still loads, and doctor says what it lacks.
#pragma weak QUVOPFDLogSetSink

namespace upnpclient::cli {

namespace {

using Clock = std::chrono::steady_clock;

// The round trip maps a port of the dynamic range that nobody holds.
constexpr int kFirstDynamicPort = 49152;
constexpr int kFreePortTries = 5;

std::string_view VerdictName(Verdict verdict) {
    switch (verdict) {
        case Verdict::kAccepted:
            return "accepted";
        case Verdict::kNotDefaultGateway:
            return "not-default-gateway";
        case Verdict::kDescriptionFailed:
            return "description-failed";
        case Verdict::kNoControlURL:
            return "no-control-url";
        case Verdict::kUnfinished:
            return "unfinished";
        case Verdict::kNotExamined:
            return "not-examined";
    }
    return "";
}

std::string VerdictText(const Device &device) {
    switch (device.verdict) {
        case Verdict::kAccepted:
            return "accepted";
        case Verdict::kNotDefaultGateway:
            return "ignored, not the default gateway";
        case Verdict::kDescriptionFailed:
            return "description failed: " + device.error;
        case Verdict::kNoControlURL:
            return "no usable control URL";
        case Verdict::kUnfinished:
            return "not finished when discovery ended";
        case Verdict::kNotExamined:
            return "not looked at, it answered only doctor's own search";
    }
    return "";
}

extern "C" void ReadLogLine(void *cookie, int, const char *, int,
                            const char *message) {
    static_cast<DiscoveryLog *>(cookie)->Read(
        message, std::hash<std::thread::id>()(std::this_thread::get_id()));
}

// Reads the library's lines into log while it lives.
class LogSinkScope {
public:
    explicit LogSinkScope(DiscoveryLog *log) {
        if (&QUVOPFDLogSetSink != nullptr) QUVOPFDLogSetSink(ReadLogLine, log);
    }
    ~LogSinkScope() {
        if (&QUVOPFDLogSetSink != nullptr) QUVOPFDLogSetSink(nullptr, nullptr);
    }
    LogSinkScope(const LogSinkScope &) = delete;
    LogSinkScope &operator=(const LogSinkScope &) = delete;
};

long long MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() -
                                                                 start)
        .count();
}

class Examination {
public:
    explicit Examination(const Context &context)
        : context_(context), json_(context.options.json) {
        report_ = {{"host", nullptr},        {"devices", Json::array()},
                   {"gateway", nullptr},     {"external_ip", nullptr},
                   {"write", nullptr},       {"usable", false},
                   {"failed_step", nullptr}, {"hint", nullptr}};
    }

    int Run() {
        // PCP and NAT-PMP are asked beside UPnP's discovery.
        std::future<PcpReport> pcp = StartPcpReport();
        const bool usable = CheckHost() && Discover() && DescribeGateway() &&
                            CheckExternalAddress() && RoundTrip();
        ReportProtocols(pcp.get());
        report_["usable"] = usable;
        if (json_) WriteJson(std::cout, report_);
        if (!usable) return Fail(failure_);
        if (!json_) std::cout << "the gateway is usable\n";
        return 0;
    }

private:
    // Which of the three the default gateway answers, and the external
    // address each gives; a UPnP failure's message tells when the others
    // could serve.
    void ReportProtocols(const PcpReport &pcp) {
        // Without a default gateway there is no one to ask.
        if (defaultGateway_.empty()) return;
        ProtocolAnswer upnp;
        upnp.answers = !report_["gateway"].is_null();
        upnp.result = upnp.answers ? "answers" : "no answer";
        const Json &external = report_["external_ip"];
        if (external.is_object()) upnp.externalIp = external["address"];
        report_["protocols"] = {
            {"upnp",
             {{"answers", upnp.answers},
              {"external_ip",
               upnp.externalIp ? Json(*upnp.externalIp) : Json()}}},
            {"pcp", ProtocolJson(pcp.pcp)},
            {"natpmp", ProtocolJson(pcp.natPmp)}};
        Say(pcp.pcp.answers ? "ok" : "-", "PCP", ProtocolText(pcp.pcp));
        Say(pcp.natPmp.answers ? "ok" : "-", "NAT-PMP",
            ProtocolText(pcp.natPmp));
        if (upnp.answers || failure_.empty()) return;
        const char *other = pcp.pcp.answers      ? "PCP"
                            : pcp.natPmp.answers ? "NAT-PMP"
                                                 : nullptr;
        if (other != nullptr)
            failure_ += std::string("; the gateway answers ") + other +
                        ", over which external-ip, add, add-random and "
                        "delete work (--protocol auto)";
    }

    // A step's line in the text report: a mark, the step, what it found.
    void Say(std::string_view mark, std::string_view step,
             const std::string &text) {
        if (!json_)
            std::cout << mark << std::string(6 - mark.size(), ' ') << step
                      << ": " << Printable(text) << std::endl;
    }
    void Detail(const std::string &text) {
        if (!json_) std::cout << "        " << Printable(text) << '\n';
    }
    bool Failed(std::string_view step, const std::string &found,
                const std::string &hint) {
        Say("FAIL", step, found);
        report_["failed_step"] = step;
        report_["hint"] = hint;
        failure_ = std::string(step) + " failed: " + hint;
        return false;
    }

    bool CheckHost() {
        hostAddress_ = HostAddress(context_.options).value_or("");
        defaultGateway_ = DefaultGateway().value_or("");
        report_["host"] = {
            {"address", hostAddress_.empty() ? Json() : Json(hostAddress_)},
            {"default_gateway",
             defaultGateway_.empty() ? Json() : Json(defaultGateway_)}};
        if (hostAddress_.empty())
            return Failed("host", "no default route",
                          "this host has no default route, so no interface "
                          "faces a gateway; connect it to the router's "
                          "network or give its address with --host-ip");
        if (defaultGateway_.empty())
            return Failed("host", hostAddress_ + ", no default gateway",
                          "this host has no default gateway, and only the "
                          "default gateway is taken for the UPnP gateway");
        if (&QUVOPFDLogSetSink == nullptr)
            return Failed("host", hostAddress_,
                          "the platform library in use has no "
                          "QUVOPFDLogSetSink(), through which doctor sees "
                          "what discovery saw; run it with the project's "
                          "stand-in platform library");
        Say("ok", "host",
            hostAddress_ + ", default gateway " + defaultGateway_);
        return true;
    }

    bool Discover() {
        // Discovery stops looking once it has the gateway: a search of
        // doctor's own, alongside, hears the devices that answer later.
        SsdpSearch search(hostAddress_);
        const bool found =
            FindGateway(client_, hostAddress_, context_.options) == Status::kOk;
        const std::vector<std::string> &answered = search.Locations();
        const std::vector<Device> devices =
            WithOwnAnswers(log_.Devices(), answered, defaultGateway_);
        Json &listed = report_["devices"];
        for (const Device &device : devices) {
            Json entry = {{"location", device.location},
                          {"address", device.address},
                          {"verdict", VerdictName(device.verdict)}};
            if (!device.error.empty()) entry["error"] = device.error;
            listed.push_back(entry);
        }
        const std::string summary =
            std::to_string(devices.size()) +
            (devices.size() == 1 ? " device" : " devices") +
            " answered with a WAN connection service";
        if (found) {
            Say("ok", "discovery", summary);
        } else {
            Failed("discovery", summary + ", none accepted",
                   DiscoveryHint(devices));
        }
        for (const Device &device : devices)
            Detail(VerdictText(device) + ": " + device.location);
        return found;
    }

    // Why no gateway was accepted, from what became of each device.
    std::string DiscoveryHint(const std::vector<Device> &devices) const {
        for (const Device &device : devices) {
            if (device.address != defaultGateway_) continue;
            if (device.verdict == Verdict::kDescriptionFailed)
                return "the default gateway " + defaultGateway_ +
                       " answered, but its description failed: " + device.error;
            if (device.verdict == Verdict::kNoControlURL)
                return "the default gateway " + defaultGateway_ +
                       " describes no WAN connection service with a "
                       "control URL";
            if (device.verdict == Verdict::kUnfinished)
                return "the default gateway " + defaultGateway_ +
                       " answered, but its description was not read before "
                       "discovery ended";
            if (device.verdict == Verdict::kNotExamined)
                return "the default gateway " + defaultGateway_ +
                       " answered a search for its WAN connection service, "
                       "but not discovery's search for all devices";
        }
        for (const Device &device : devices) {
            if (device.verdict == Verdict::kNotDefaultGateway)
                return "the UPnP router at " + device.address +
                       " is not this host's default gateway " +
                       defaultGateway_ + " (double NAT?)";
        }
        return "no UPnP device with a WAN connection service answered the "
               "search; is UPnP enabled on the router at " +
               defaultGateway_ + "?";
    }

    bool DescribeGateway() {
        const Outcome<Gateway> gateway = client_.gateway();
        if (!gateway)
            return Failed("gateway", "no control URL",
                          "the gateway was found but gives no control URL");
        report_["gateway"] = {{"manufacturer", gateway->manufacturer},
                              {"model_name", gateway->modelName},
                              {"model_number", gateway->modelNumber},
                              {"service_type", gateway->serviceType},
                              {"control_url", gateway->controlURL}};
        Say("ok", "gateway",
            gateway->manufacturer + " " + gateway->modelName + " " +
                gateway->modelNumber);
        Detail("service: " + gateway->serviceType);
        Detail("control URL: " + gateway->controlURL);
        return true;
    }

    bool CheckExternalAddress() {
        const Outcome<std::string> address = client_.ExternalAddress();
        if (address) {
            report_["external_ip"] = {{"address", *address}, {"public", true}};
            Say("ok", "external address", *address + ", public");
            return true;
        }
        // The library refuses an address that is not public; its log line
        // tells which one the gateway gave.
        if (const std::optional<std::string> refused =
                log_.RefusedExternalAddress()) {
            report_["external_ip"] = {{"address", *refused}, {"public", false}};
            Say("warn", "external address",
                *refused +
                    ", not public: the gateway is itself behind another "
                    "router (double NAT?), so its mappings may not reach "
                    "the Internet");
            return true;
        }
        return Failed("external address", "no answer",
                      "the gateway does not tell its external address; is "
                      "its WAN connection up?");
    }

    // Adds a mapping of a free high port, finds it and deletes it.
    bool RoundTrip() {
        if (!context_.options.write) {
            Say("-", "write",
                "not tried (--write adds a mapping, finds it and deletes "
                "it)");
            return true;
        }
        std::mt19937 random(std::random_device{}());
        std::uniform_int_distribution<int> dynamicPorts(kFirstDynamicPort,
                                                        65535);
        int port = 0;
        for (int i = 0; i < kFreePortTries && port == 0; ++i) {
            const int candidate = dynamicPorts(random);
            const Outcome<Holder> holder =
                client_.HolderOfPort(hostAddress_, candidate, Protocol::kTcp);
            if (!holder)
                return Failed("write", "no answer",
                              "could not ask who holds " +
                                  PortName(candidate, Protocol::kTcp) +
                                  Reason());
            if (*holder == Holder::kFree) port = candidate;
        }
        if (port == 0)
            return Failed("write", "no free port",
                          std::to_string(kFreePortTries) +
                              " random high ports were all taken");
        const std::string name = PortName(port, Protocol::kTcp);

        Clock::time_point start = Clock::now();
        if (client_.AddMapping(hostAddress_, port, port, Protocol::kTcp) !=
            Status::kOk)
            return Failed("write", "add failed",
                          "the gateway did not map " + name + Reason());
        const long long added = MillisecondsSince(start);

        start = Clock::now();
        const Outcome<PortMapping> entry =
            client_.FindMapping(port, Protocol::kTcp);
        const long long foundIn = MillisecondsSince(start);
        const bool found = entry && hostAddress_ == entry->internalClient;

        start = Clock::now();
        const Status deleted =
            client_.DeleteMapping(hostAddress_, port, Protocol::kTcp);
        const long long deletedIn = MillisecondsSince(start);
        if (!found)
            return Failed("write", "find failed",
                          "the gateway accepted " + name +
                              " but does not list it for this host");
        if (deleted != Status::kOk)
            return Failed("write", "delete failed",
                          "the gateway did not delete " + name + Reason() +
                              "; delete it with 'upnpclient delete " +
                              std::to_string(port) + " tcp'");
        report_["write"] = {{"protocol", "TCP"},
                            {"external_port", port},
                            {"add_ms", added},
                            {"find_ms", foundIn},
                            {"delete_ms", deletedIn}};
        Say("ok", "write",
            name + " added in " + std::to_string(added) + " ms, found in " +
                std::to_string(foundIn) + " ms, deleted in " +
                std::to_string(deletedIn) + " ms");
        return true;
    }

    // ": why", when the library recorded why the last operation failed.
    std::string Reason() const {
        const std::string reason = GatewayFailure(client_);
        return reason.empty() ? "" : ": " + reason;
    }

    const Context &context_;
    const bool json_;
    Json report_;
    std::string failure_;
    std::string hostAddress_;
    std::string defaultGateway_;
    // The log outlives the sink, and the sink the client, whose clean-up
    // logs too.
    DiscoveryLog log_;
    LogSinkScope sink_{&log_};
    Client client_;
};

}  // namespace

int Doctor(const Context &context) { return Examination(context).Run(); }

}  // namespace upnpclient::cli
