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

// Whether the library's lines go to standard error: by -v, or because the
// caller asked for it in the environment that the platform reads.
bool LogLinesOnStderr(const Options &options) {
    const char *output = std::getenv("UPNPCLIENT_LOG");
    return options.verbose ||
           (output != nullptr && std::strcmp(output, "stderr") == 0);
}

}  // namespace

std::optional<std::string> HostAddress(const Options &options) {
    if (options.hostAddress) return *options.hostAddress;
    return DefaultGatewayInterfaceAddress();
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
        isatty(STDERR_FILENO) == 1 && !LogLinesOnStderr(options));
}

}  // namespace

Status FindGateway(Client &client, const std::string &hostAddress,
                   const Options &options) {
    const ProgressIndicator progress = Progress(hostAddress, options);
    return client.Init(hostAddress, options.hostPort,
                       std::chrono::seconds(options.timeoutSeconds));
}

std::optional<Via> FindGatewayOver(Client &client, pcp::Client &pcp,
                                   const std::string &hostAddress,
                                   const Options &options) {
    const ProgressIndicator progress = Progress(hostAddress, options);
    int won = -1;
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
