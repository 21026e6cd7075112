// SPDX-License-Identifier: BSD-3-Clause
// What the port-mapping tests share: a gateway scripted per action, the log,
// and answers shaped like a mapping table entry.
#ifndef UPNPCLIENT_TESTS_GATEWAY_SCRIPT_H
#define UPNPCLIENT_TESTS_GATEWAY_SCRIPT_H

#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "fake_platform.h"
#include "fake_stack.h"

namespace script {

inline constexpr const char kControlURL[] =
    "http://192.168.1.1:5000/ctl/IPConn";
inline constexpr const char kIPService[] =
    "urn:schemas-upnp-org:service:WANIPConnection:1";
inline constexpr const char kPPPService[] =
    "urn:schemas-upnp-org:service:WANPPPConnection:1";
inline constexpr const char kThisHost[] = "192.168.1.20";
inline constexpr const char kOtherHost[] = "192.168.1.30";

using Args = std::vector<std::pair<std::string, std::string>>;

// Lets the scripted gateway answer each action as the test decides.
inline void Gateway(std::function<fake::Answer(const fake::SentAction &)> f) {
    std::lock_guard<std::mutex> lock(fake::stackMutex());
    fake::stack().gateway = std::move(f);
}

using fake::Line;
using fake::Log;

// The formats of the log lines, in order.
inline std::vector<std::string> LogFormats() {
    std::lock_guard<std::mutex> lock(fake::platformMutex());
    std::vector<std::string> formats;
    for (const auto &line : fake::platform().log)
        formats.push_back(line.format);
    return formats;
}

// The names of the actions sent, in order.
inline std::vector<std::string> SentNames() {
    std::lock_guard<std::mutex> lock(fake::stackMutex());
    std::vector<std::string> names;
    for (const auto &action : fake::stack().sent) names.push_back(action.name);
    return names;
}

// The answer to a specific-entry query for a mapping of internalClient.
inline fake::Answer Mapping(const std::string &internalClient,
                            const std::string &enabled,
                            const std::string &internalPort = "80") {
    return fake::Response({{"NewInternalPort", internalPort},
                           {"NewInternalClient", internalClient},
                           {"NewEnabled", enabled},
                           {"NewPortMappingDescription", "someone's"},
                           {"NewLeaseDuration", "0"}});
}

}  // namespace script

#endif
