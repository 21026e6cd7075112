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
#include "upnpclient-platform.h"

namespace upnpclient::cli {

namespace {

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

Status FindGateway(Client &client, const std::string &hostAddress,
                   const Options &options) {
    // Log lines on the terminal would tear the indicator's line apart.
    const bool showProgress =
        isatty(STDERR_FILENO) == 1 && !LinesOnStderr(options);
    const ProgressIndicator progress(
        "looking for the gateway from " + hostAddress, showProgress);
    return client.Init(hostAddress, options.hostPort,
                       std::chrono::seconds(options.timeoutSeconds));
}

}  // namespace upnpclient::cli
