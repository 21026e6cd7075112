// SPDX-License-Identifier: BSD-3-Clause
// What the lab tells a test program that runs in its host namespace, and
// how the program steers the lab's gateways and second LAN device.
#ifndef UPNPCLIENT_TESTS_LAB_ENV_H
#define UPNPCLIENT_TESTS_LAB_ENV_H

#include <cstdio>
#include <cstdlib>
#include <string>

namespace lab {

inline std::string Env(const char *name) {
    const char *value = std::getenv(name);
    return value == nullptr ? "" : value;
}

inline std::string HostIP() { return Env("LAB_HOST_IP"); }
inline std::string GatewayIP() { return Env("LAB_GATEWAY_IP"); }
inline std::string WanIP() { return Env("LAB_WAN_IP"); }
inline std::string PeerIP() { return Env("LAB_PEER_IP"); }

// Runs "ctl.sh ARGS" and returns its standard output; *status gets its exit
// status.
inline std::string Ctl(const std::string &args, int *status = nullptr) {
    const std::string command = "'" + Env("LAB_CTL") + "' " + args;
    std::string output;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        if (status != nullptr) *status = -1;
        return output;
    }
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, got);
    const int result = pclose(pipe);
    if (status != nullptr)
        *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
    return output;
}

}  // namespace lab

#endif
