// SPDX-License-Identifier: BSD-3-Clause
// Finding the gateway before a command runs: this host's address, and the
// long wait of discovery with its indicator.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "command.h"
#include "progress.h"

namespace upnpclient::cli {

namespace {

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

Status FindGateway(Client &client, const std::string &hostAddress,
                   const Options &options) {
    // Log lines on the terminal would tear the indicator's line apart.
    const bool showProgress =
        isatty(STDERR_FILENO) == 1 && !LogLinesOnStderr(options);
    const ProgressIndicator progress(
        "looking for the gateway from " + hostAddress, showProgress);
    return client.Init(hostAddress, options.hostPort,
                       std::chrono::seconds(options.timeoutSeconds));
}

}  // namespace upnpclient::cli
