// SPDX-License-Identifier: BSD-3-Clause
// What discovery saw, read from the library's log lines: every device that
// announced a WAN connection service, and what became of it.
#ifndef UPNPCLIENT_CLI_DISCOVERY_LOG_H
#define UPNPCLIENT_CLI_DISCOVERY_LOG_H

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace upnpclient::cli {

enum class Verdict {
    kAccepted,           // its description was handed over as the gateway
    kNotDefaultGateway,  // ignored: its address is not the default gateway
    kDescriptionFailed,  // the download or the reading of it failed
    kNoControlURL,       // described, but no WAN service with a control URL
    kUnfinished,         // discovery ended before its outcome was known
    kNotExamined,        // at the default gateway's address, but it answered
                         // only doctor's own search
};

struct Device {
    std::string location;  // the description URL it announced
    std::string address;   // the host part of the location
    Verdict verdict;
    std::string error;  // why, for kDescriptionFailed
};

// Reads the lines that the library logs while it discovers and talks to
// the gateway. Lines come from several threads, and one thread's lines
// about one announcement come in order, so each thread's announcement in
// progress is followed on its own. Safe to use from several threads.
class DiscoveryLog {
public:
    // One message (without its closing line feed) and a key of the thread
    // that logged it.
    void Read(std::string_view message, std::size_t thread);

    // Every device, in the order it was first seen, with the verdict of
    // its most telling announcement: accepted before failed before
    // ignored before unfinished. An announcement whose description was read
    // without a hand-over counts as without a control URL.
    std::vector<Device> Devices() const;

    // The address that the gateway answered when the library refused it
    // as not public, if it did.
    std::optional<std::string> RefusedExternalAddress() const;

private:
    struct Announcement {
        std::string location;
        bool described = false;  // its description was downloaded
        bool ended = false;      // the outcome is known
    };
    struct Seen {
        std::string address;
        bool accepted = false;
        bool notDefaultGateway = false;
        bool noControlURL = false;
        std::string error;
    };

    // Ends the thread's announcement in progress.
    void End(Announcement &announcement);
    Seen &Of(const std::string &location);

    mutable std::mutex mutex_;
    std::map<std::size_t, Announcement> inProgress_;
    std::vector<std::string> order_;
    std::map<std::string, Seen> seen_;
    std::optional<std::string> refusedExternalAddress_;
};

// The host part of an "http://host:port/path" URL, by the rule with which
// the library tests for the gateway: the scheme in any case, the host up to
// the first "/" or ":", which must come. Empty for any other text.
std::string HostOfLocation(std::string_view location);

// devices, then each location of answered that they lack: not the default
// gateway unless its host is defaultGateway, else not examined.
std::vector<Device> WithOwnAnswers(std::vector<Device> devices,
                                   const std::vector<std::string> &answered,
                                   const std::string &defaultGateway);

}  // namespace upnpclient::cli

#endif  // UPNPCLIENT_CLI_DISCOVERY_LOG_H
