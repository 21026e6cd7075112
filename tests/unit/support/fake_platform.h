// SPDX-License-Identifier: BSD-3-Clause
// A recording stand-in for the host platform: log lines are kept for the
// tests to read, and network facts and settings are scripted.
#ifndef UPNPCLIENT_TESTS_FAKE_PLATFORM_H
#define UPNPCLIENT_TESTS_FAKE_PLATFORM_H

#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace fake {

struct LogLine {
    int level;
    std::string format;
    std::string module;
    int line;
    std::string text;  // the formatted message
};

struct Platform {
    std::vector<LogLine> log;
    // The default gateway's address; nothing means unknown.
    std::optional<std::string> defaultGateway = std::string("192.168.1.1");
    int gatewayLookups = 0;
    // Interface addresses by name; a missing name fails.
    std::map<std::string, std::string> interfaces;
    std::vector<std::string> interfaceLookups;
    // What QUVOIsExternalIP says, and the texts it was asked about.
    bool externalIPAccepted = true;
    std::vector<std::string> externalIPChecks;
    // Configuration values by "path|key"; a missing file fails.
    std::map<std::string, std::map<std::string, std::string>> files;
    // The last-error record.
    int errorCode = 0;
    std::string errorFile;
    int errorLine = 0;
    int errorSets = 0;
};

Platform &platform();
std::mutex &platformMutex();
void ResetPlatform();

// One log line as level and formatted text, for comparing whole logs.
struct Line {
    int level;
    std::string text;
    bool operator==(const Line &other) const {
        return level == other.level && text == other.text;
    }
};
inline std::ostream &operator<<(std::ostream &out, const Line &line) {
    return out << "{" << line.level << ", \"" << line.text << "\"}";
}
using Lines = std::vector<Line>;

// The log so far, in order.
Lines Log();

// The formatted texts of the log lines, in order.
std::vector<std::string> LogTexts();
// The lines logged at one level.
std::vector<std::string> LogTexts(int level);

}  // namespace fake

#endif
