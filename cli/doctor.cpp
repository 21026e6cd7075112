// SPDX-License-Identifier: BSD-3-Clause
// doctor: the way to a working gateway, step by step, and the first step
// that fails with a hint of why. The facts come from the library (its
// discovery observer, the gateway's answers) and this host's routes; what
// they mean is decided in diagnosis.cpp.
#include <arpa/inet.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "command.h"
#include "diagnosis.h"
#include "pcp_report.h"
#include "pinhole.h"
#include "upnpclient-platform.h"

namespace upnpclient::cli {

namespace {

using Clock = std::chrono::steady_clock;

// The round trip maps a port of the dynamic range that nobody holds.
constexpr int kFirstDynamicPort = 49152;
constexpr int kFreePortTries = 5;
// Discovery stops looking once it has the gateway; the stack keeps running
// until this long after the search, so that devices that answer later are
// heard too (miniupnpd spreads its answers over a few seconds).
constexpr auto kListenTime = std::chrono::seconds(3);

// The interface, and this host's address on it, by which the kernel would
// reach address, when that is not the default route's (whose address is
// routeAddress); empty otherwise. A datagram socket's connect() only picks
// the route: nothing is sent.
std::string OtherInterfaceTowards(const std::string &address,
                                  const std::string &routeAddress) {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(1900);
    if (inet_pton(AF_INET, address.c_str(), &target.sin_addr) != 1) return "";
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return "";
    sockaddr_in local{};
    socklen_t length = sizeof local;
    const bool routed =
        connect(fd, reinterpret_cast<const sockaddr *>(&target),
                sizeof target) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length) == 0;
    close(fd);
    char text[INET_ADDRSTRLEN] = {};
    if (!routed ||
        inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) == nullptr ||
        routeAddress == text)
        return "";
    const std::string name = InterfaceWithAddress(local.sin_addr).value_or("");
    return name.empty() ? text : name + ", " + text;
}

// The route that doctor used, and why: the options that chose it, or the
// kernel's own choice.
Json RouteJson(const ChosenRoute &chosen) {
    // Every member is there, null when the kernel knows no such route.
    if (!chosen.route)
        return {{"interface", nullptr}, {"local_ip", nullptr},
                {"gateway", nullptr},   {"peer", nullptr},
                {"table", nullptr},     {"chosen_by", chosen.why}};
    const QUVO_UPNP_ROUTE &route = *chosen.route;
    const auto text = [](const char *value) {
        return value[0] == '\0' ? Json() : Json(value);
    };
    return {{"interface", route.szInterface},
            {"local_ip", route.szLocalIP},
            {"gateway", text(route.szGateway)},
            {"peer", text(route.szPeer)},
            {"table", route.table},
            {"chosen_by", chosen.why}};
}

std::string RouteText(const ChosenRoute &chosen) {
    const QUVO_UPNP_ROUTE &route = *chosen.route;
    std::string text =
        std::string("dev ") + route.szInterface + " from " + route.szLocalIP;
    text += route.szGateway[0] != '\0' ? std::string(" via ") + route.szGateway
            : route.szPeer[0] != '\0'
                ? std::string(", no gateway, peer ") + route.szPeer
                : std::string(", no gateway");
    text += route.table == RT_TABLE_MAIN
                ? std::string(", main table")
                : ", table " + std::to_string(route.table);
    return text + " (" + chosen.why + ")";
}

long long MillisecondsNow() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               Clock::now().time_since_epoch())
        .count();
}

class Examination {
public:
    explicit Examination(const Context &context)
        : context_(context), printer_(context.printer) {
        report_ = {
            {"host", nullptr},      {"devices", Json::array()},
            {"gateway", nullptr},   {"external_ip", ToJson(ExternalAddress{})},
            {"write", nullptr},     {"usable", false},
            {"reachable", nullptr}, {"failed_step", nullptr},
            {"hint", nullptr},      {"protocols", nullptr},
            {"route", nullptr},     {"ipv6_firewall", nullptr}};
    }

    int Run() {
        // PCP and NAT-PMP are asked beside UPnP's discovery.
        std::future<PcpReport> pcp = StartPcpReport(context_.options);
        const bool upnpUsable = CheckHost() && Discover() &&
                                DescribeGateway() && CheckExternalAddress() &&
                                Write();
        const PcpReport protocols = pcp.get();
        const Usability usability = DiagnoseUsability(
            upnpUsable ? "" : failure_, protocols.pcp, protocols.natPmp);
        ReportProtocols(protocols, usability);
        report_["usable"] = usability.usable;
        printer_.Document(report_);
        if (!usability.usable) return Fail(usability.failure);
        printer_.Line(usability.line);
        return 0;
    }

private:
    // Which of the three the default gateway answers, whether each maps,
    // and the external address each gives.
    void ReportProtocols(const PcpReport &pcp, const Usability &usability) {
        // Without a default gateway there is no one to ask.
        if (defaultGateway_.empty()) return;
        const bool upnpAnswers = !report_["gateway"].is_null();
        report_["protocols"] = {{"upnp",
                                 {{"answers", upnpAnswers},
                                  // Over UPnP the write step tells it.
                                  {"maps", nullptr},
                                  {"usable", usability.upnp},
                                  {"result", nullptr},
                                  {"external_ip", report_["external_ip"]}}},
                                {"pcp", ProtocolJson(pcp.pcp)},
                                {"natpmp", ProtocolJson(pcp.natPmp)}};
        report_["protocols"]["pcp"]["usable"] = usability.pcp;
        report_["protocols"]["natpmp"]["usable"] = usability.natPmp;
        // The external address is the gateway's, whichever protocol told it.
        if (report_["external_ip"]["address"].is_null()) {
            for (const ProtocolAnswer *answer : {&pcp.pcp, &pcp.natPmp}) {
                if (!answer->externalIp) continue;
                report_["external_ip"] =
                    ToJson(AddressValue(*answer->externalIp));
                break;
            }
        }
        printer_.Step(pcp.pcp.maps ? "ok" : "-", "PCP", ProtocolText(pcp.pcp));
        printer_.Step(pcp.natPmp.maps ? "ok" : "-", "NAT-PMP",
                      ProtocolText(pcp.natPmp));
    }

    // Shows a step's finding; true when it passed.
    bool Show(std::string_view step, const Finding &finding) {
        if (finding.passed) {
            printer_.Step("ok", step, finding.found);
            return true;
        }
        printer_.Step("FAIL", step, finding.found);
        report_["failed_step"] = step;
        report_["hint"] = finding.hint;
        failure_ = std::string(step) + " failed: " + finding.hint;
        return false;
    }

    bool CheckHost() {
        hostAddress_ = HostAddress(context_.options).value_or("");
        const ChosenRoute chosen = RouteOf(context_.options);
        defaultGateway_ = RouteChosen(context_.options)
                              ? chosen.gateway
                              : DefaultGateway().value_or("");
        report_["host"] = {
            {"address", hostAddress_.empty() ? Json() : Json(hostAddress_)},
            {"default_gateway",
             defaultGateway_.empty() ? Json() : Json(defaultGateway_)}};
        report_["route"] = RouteJson(chosen);
        const std::string refused = RefusedRoute(context_.options);
        const bool passed =
            Show("host", refused.empty()
                             ? DiagnoseHost(hostAddress_, defaultGateway_)
                             : Finding{false, refused, refused});
        if (chosen.route) printer_.Detail("route: " + RouteText(chosen));
        return passed;
    }

    bool Discover() {
        const Clock::time_point start = Clock::now();
        const bool found =
            FindGateway(client_, hostAddress_, context_.options) == Status::kOk;
        // Without a gateway the stack has stopped again: nothing more comes.
        if (found) std::this_thread::sleep_until(start + kListenTime);
        std::vector<Device> devices = DevicesOf(recorder_.reports());
        // --host-ip may put the stack on another interface than the
        // default route's; a router heard there is told apart all the same.
        const std::string routeAddress =
            DefaultGatewayInterfaceAddress().value_or("");
        Json &listed = report_["devices"];
        for (Device &device : devices) {
            if (device.verdict == DeviceVerdict::kNotDefaultGateway)
                device.otherInterface =
                    OtherInterfaceTowards(device.address, routeAddress);
            Json entry = {{"location", device.location},
                          {"address", device.address},
                          {"verdict", VerdictName(device.verdict)}};
            if (device.verdict == DeviceVerdict::kDescriptionFailed)
                entry["error"] = device.error;
            if (!device.otherInterface.empty())
                entry["other_interface"] = device.otherInterface;
            listed.push_back(entry);
        }
        // A stack that did not start searched for nothing: its error is the
        // finding, not the devices that did not answer.
        const std::string stackFailure =
            found || client_.initStackError() == 0
                ? ""
                : InitFailure(client_, hostAddress_);
        const bool passed =
            Show("discovery",
                 stackFailure.empty()
                     ? DiagnoseDiscovery(found, devices, defaultGateway_)
                     : Finding{false, stackFailure, stackFailure});
        for (const Device &device : devices)
            printer_.Detail(VerdictText(device) + ": " + device.location);
        return passed;
    }

    bool DescribeGateway() {
        const Outcome<Gateway> found = client_.gateway();
        if (!found)
            return Show("gateway",
                        {false, "no control URL",
                         "the gateway was found but gives no control URL"});
        const Gateway gateway =
            WithVersion2Identity(*found, client_.version2Identity());
        report_["gateway"] = {{"manufacturer", gateway.manufacturer},
                              {"model_name", gateway.modelName},
                              {"model_number", gateway.modelNumber},
                              {"service_type", gateway.serviceType},
                              {"control_url", gateway.controlURL}};
        Show("gateway", {true, IdentityText(gateway), ""});
        printer_.Detail("service: " + gateway.serviceType);
        printer_.Detail("control URL: " + gateway.controlURL);
        CheckFirewall();
        return true;
    }

    // What the router's IPv6 firewall lets this host open; a fact beside
    // the verdict on mappings, which it does not change.
    void CheckFirewall() {
        constexpr std::string_view kStep = "IPv6 firewall";
        QUVO_UPNP_FIREWALL status{};
        Json &entry = report_["ipv6_firewall"];
        // One shape whatever the answer: what is not known is null.
        entry = {{"offered", false},
                 {"enabled", nullptr},
                 {"inbound_pinholes_allowed", nullptr},
                 {"hint", nullptr},
                 {"error", nullptr}};
        if (QUVOUpnpFirewallStatusGet(client_.record(), &status) != 0) {
            entry["offered"] = status.upnpErrno != 0;
            if (status.upnpErrno != 0) entry["error"] = status.upnpErrno;
            printer_.Step("-", kStep,
                          status.upnpErrno == 0
                              ? "the gateway offers no IPv6 firewall control"
                              : "the gateway did not answer GetFirewallStatus "
                                "(" +
                                    std::to_string(status.upnpErrno) + ")");
            return;
        }
        const std::string hint = FirewallHint(status);
        entry["offered"] = true;
        entry["enabled"] = status.isEnabled == 1;
        entry["inbound_pinholes_allowed"] = status.isInboundPinholeAllowed == 1;
        if (!hint.empty()) entry["hint"] = hint;
        printer_.Step(hint.empty() ? "ok" : "-", kStep,
                      hint.empty() ? "on; this host may open inbound pinholes "
                                     "(upnpclient -6 add)"
                                   : hint);
    }

    bool CheckExternalAddress() {
        const Outcome<CheckedAddress> address = client_.CheckExternalAddress();
        std::optional<CheckedAddress> checked;
        if (address) {
            checked = *address;
            report_["external_ip"] = ToJson(AddressValue(*address));
            report_["reachable"] = address->kind == AddressKind::kPublic;
        }
        return Show("external address",
                    DiagnoseExternalAddress(checked, GatewayFailure(client_)));
    }

    bool Write() {
        if (!context_.options.write) {
            printer_.Step("-", "write",
                          "not tried (--write adds a mapping, finds it and "
                          "deletes it)");
            return true;
        }
        std::mt19937 random(std::random_device{}());
        std::uniform_int_distribution<int> dynamicPorts(kFirstDynamicPort,
                                                        65535);
        std::vector<int> candidates;
        for (int i = 0; i < kFreePortTries; ++i)
            candidates.push_back(dynamicPorts(random));
        const std::string &host = hostAddress_;
        const WriteOperations operations = {
            [&](int port) {
                return client_.HolderOfPort(host, port, Protocol::kTcp);
            },
            [&](int port) {
                return client_.AddMapping(host, port, port, Protocol::kTcp);
            },
            [&](int port) { return client_.FindMapping(port, Protocol::kTcp); },
            [&](int port) {
                return client_.DeleteMapping(host, port, Protocol::kTcp);
            },
            // Every candidate is a high port: the advice for one.
            [&] {
                return GatewayProblem(client_,
                                      {Operation::kAdd, kFirstDynamicPort})
                    .text;
            },
            MillisecondsNow};
        const WriteResult result = RoundTrip(operations, candidates, host);
        if (result.finding.passed)
            report_["write"] = {{"protocol", "TCP"},
                                {"external_port", result.port},
                                {"add_ms", result.addMilliseconds},
                                {"find_ms", result.findMilliseconds},
                                {"delete_ms", result.deleteMilliseconds}};
        return Show("write", result.finding);
    }

    const Context &context_;
    Printer &printer_;
    Json report_;
    std::string failure_;
    std::string hostAddress_;
    std::string defaultGateway_;
    // The recorder outlives the client, whose clean-up stops the stack.
    DiscoveryRecorder recorder_;
    Client client_;
};

}  // namespace

int Doctor(const Context &context) { return Examination(context).Run(); }

}  // namespace upnpclient::cli
