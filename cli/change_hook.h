// SPDX-License-Identifier: BSD-3-Clause
// keep --on-change: the user's command, told the mapping's port and
// address in its environment when the gateway assigned another port than
// the one asked (VPN servers pick the port themselves) or when the port or
// the external address changed since.
#ifndef UPNPCLIENT_CLI_CHANGE_HOOK_H
#define UPNPCLIENT_CLI_CHANGE_HOOK_H

#include <string>
#include <vector>

#include "upnpclient.hpp"

namespace upnpclient::cli {

// What the hook is told.
struct MappingChange {
    Protocol protocol = Protocol::kTcp;
    int requestedPort = 0;
    int internalPort = 0;
    int externalPort = 0;
    int previousPort = 0;  // 0 for the first grant
    std::string externalIp;
};

// Decides when a grant calls for the hook: the first one on another port
// than asked, and every later one with another port or address than the
// grant before.
class ChangeWatch {
public:
    explicit ChangeWatch(int requestedPort)
        : requestedPort_(requestedPort), lastPort_(requestedPort) {}
    // A grant of externalPort at externalIp; true when it is a change, and
    // then *previousPort is the port before (0 for the first grant).
    bool Granted(int externalPort, const std::string &externalIp,
                 int *previousPort);
    int requestedPort() const { return requestedPort_; }

private:
    const int requestedPort_;
    bool granted_ = false;
    int lastPort_;
    std::string lastIp_;
};

// The hook's environment: UPNPCLIENT_EXTERNAL_PORT, UPNPCLIENT_EXTERNAL_IP,
// UPNPCLIENT_PROTOCOL, UPNPCLIENT_INTERNAL_PORT, UPNPCLIENT_REQUESTED_PORT
// and UPNPCLIENT_PREVIOUS_PORT (empty for the first grant), as NAME=VALUE.
std::vector<std::string> ChangeEnvironment(const MappingChange &change);

// Starts command with /bin/sh -c in this environment and those variables,
// standard input from /dev/null and its output on standard error (standard
// output carries keep's events). It does not wait for it: a thread of its
// own reaps it, ending it after a minute. false when it could not start.
bool RunChangeHook(const std::string &command, const MappingChange &change);

}  // namespace upnpclient::cli

#endif  // UPNPCLIENT_CLI_CHANGE_HOOK_H
