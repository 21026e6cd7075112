// SPDX-License-Identifier: BSD-3-Clause
// Finding the gateway before a command runs: this host's address, and the
// long wait of discovery with its indicator.
#include <ifaddrs.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "command.h"
#include "progress.h"
#include "route_hop.h"
#include "upnpclient-mapping.h"
#include "upnpclient-platform.h"

namespace upnpclient::cli {

namespace {

static_assert(static_cast<int>(Via::kAuto) == QUVO_MAPPING_VIA_AUTO &&
                  static_cast<int>(Via::kUpnp) == QUVO_MAPPING_VIA_UPNP &&
                  static_cast<int>(Via::kPcp) == QUVO_MAPPING_VIA_PCP &&
                  static_cast<int>(Via::kNatPmp) == QUVO_MAPPING_VIA_NATPMP,
              "--protocol names the library's protocols");

// The size that the library gives QUVONetDefaultGatewayGet().
constexpr int kGatewayAddressSize = 20;

// Whether lines go to standard error: the tool's by -v, the library's by
// -vv or because the caller asked for it in the environment that the
// platform reads.
bool LinesOnStderr(const Options &options) {
    const char *output = std::getenv("UPNPCLIENT_LOG");
    return options.verbosity > 0 ||
           (output != nullptr && std::strcmp(output, "stderr") == 0);
}

}  // namespace

bool RouteChosen(const Options &options) {
    return options.interfaceName || options.gateway;
}

ChosenRoute RouteOf(const Options &options) {
    ChosenRoute chosen;
    const std::string interfaceName = options.interfaceName.value_or("");
    chosen.route = RouteTo(options.gateway.value_or(""), interfaceName);
    chosen.why = options.interfaceName ? "--interface " + interfaceName : "";
    if (options.gateway)
        chosen.why += (chosen.why.empty() ? "--gateway " : " and --gateway ") +
                      *options.gateway;
    if (chosen.why.empty()) chosen.why = "the kernel's route to the internet";
    if (options.gateway)
        chosen.gateway = *options.gateway;
    else if (chosen.route)
        chosen.gateway = upnpclient::RouteHopText(*chosen.route);
    return chosen;
}

std::string RefusedRoute(const Options &options) {
    if (!RouteChosen(options)) return "";
    const ChosenRoute chosen = RouteOf(options);
    if (!chosen.route) return "no route for " + chosen.why;
    if (chosen.gateway.empty())
        return std::string("the route by ") + chosen.route->szInterface +
               " has no gateway and no point-to-point peer: give the "
               "router's address with --gateway ADDRESS";
    return "";
}

std::optional<std::string> HostAddress(const Options &options) {
    if (options.hostAddress) return *options.hostAddress;
    if (!RouteChosen(options))
        if (auto address = DefaultGatewayInterfaceAddress()) return address;
    const ChosenRoute chosen = RouteOf(options);
    if (!chosen.route) return std::nullopt;
    return std::string(chosen.route->szLocalIP);
}

bool OpenPcp(pcp::Client &client, const Options &options) {
    // --timeout bounds each PCP and NAT-PMP exchange, as it bounds UPnP's.
    client.SetTimeout(std::chrono::seconds(options.timeoutSeconds));
    if (!RouteChosen(options)) return client.Open();
    const ChosenRoute chosen = RouteOf(options);
    return !chosen.gateway.empty() &&
           client.Open(chosen.gateway, HostAddress(options).value_or(""));
}

std::optional<std::string> InterfaceWithAddress(in_addr address) {
    ifaddrs *interfaces = nullptr;
    if (getifaddrs(&interfaces) != 0) return std::nullopt;
    std::string name;
    for (const ifaddrs *entry = interfaces; entry != nullptr;
         entry = entry->ifa_next) {
        if (entry->ifa_addr != nullptr &&
            entry->ifa_addr->sa_family == AF_INET &&
            reinterpret_cast<const sockaddr_in *>(entry->ifa_addr)
                    ->sin_addr.s_addr == address.s_addr)
            name = entry->ifa_name;
    }
    freeifaddrs(interfaces);
    return name;
}

std::optional<std::string> DefaultGateway() {
    char gateway[kGatewayAddressSize] = {};
    if (QUVONetDefaultGatewayGet(gateway, sizeof gateway) < 0 ||
        gateway[0] == '\0')
        return std::nullopt;
    return std::string(gateway);
}

namespace {

// The indicator of the wait for the gateway, on a terminal only: log lines
// there would tear its line apart.
ProgressIndicator Progress(const std::string &hostAddress,
                           const Options &options) {
    return ProgressIndicator(
        "looking for the gateway from " + hostAddress,
        isatty(STDERR_FILENO) == 1 && !LinesOnStderr(options));
}

}  // namespace

Status FindGateway(Client &client, const std::string &hostAddress,
                   const Options &options) {
    const ProgressIndicator progress = Progress(hostAddress, options);
    return client.Init(hostAddress, options.hostPort,
                       std::chrono::seconds(options.timeoutSeconds),
                       RouteChosen(options) ? RouteOf(options).gateway : "");
}

std::optional<Via> FindGatewayOver(Client &client, pcp::Client &pcp,
                                   const std::string &hostAddress,
                                   const Options &options) {
    const ProgressIndicator progress = Progress(hostAddress, options);
    int won = -1;
    // --timeout bounds each later exchange too, as OpenPcp() sets it.
    pcp.SetTimeout(std::chrono::seconds(options.timeoutSeconds));
    client.InitWith([&](QUVO_UPNP *upnp) {
        pcp.OpenWith([&](QUVO_PCP *record) {
            won = QUVOMappingGatewayFind(
                static_cast<int>(options.via),
                static_cast<std::uint32_t>(options.timeoutSeconds) * 1000,
                hostAddress.c_str(),
                static_cast<std::uint16_t>(options.hostPort), upnp, record);
        });
    });
    if (won < 0) return std::nullopt;
    return static_cast<Via>(won);
}

}  // namespace upnpclient::cli
