// SPDX-License-Identifier: BSD-3-Clause
#include "discovery_log.h"

#include <strings.h>

#include <algorithm>

namespace upnpclient::cli {

namespace {

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           text.substr(text.size() - suffix.size()) == suffix;
}

// The text between prefix and suffix when text has both, else empty.
std::optional<std::string> Between(std::string_view text,
                                   std::string_view prefix,
                                   std::string_view suffix) {
    if (!StartsWith(text, prefix) || !EndsWith(text, suffix) ||
        text.size() < prefix.size() + suffix.size())
        return std::nullopt;
    return std::string(text.substr(
        prefix.size(), text.size() - prefix.size() - suffix.size()));
}

// The messages with which the library gives up on a description it has
// downloaded.
constexpr std::string_view kDescriptionFailures[] = {
    "cannot find any tag named \"deviceType\" from description",
    "Fail to get Manufacturer information.",
    "Fail to get Model information.",
    "Fail to get Model version information.",
    "Cannot get mode information of gateway",
};

}  // namespace

std::string HostOfLocation(std::string_view location) {
    constexpr std::string_view kScheme = "http://";
    if (location.size() < kScheme.size() ||
        strncasecmp(location.data(), kScheme.data(), kScheme.size()) != 0)
        return "";
    const std::string_view rest = location.substr(kScheme.size());
    const std::size_t end = rest.find_first_of("/:");
    if (end == std::string_view::npos) return "";
    return std::string(rest.substr(0, end));
}

std::vector<Device> WithOwnAnswers(std::vector<Device> devices,
                                   const std::vector<std::string> &answered,
                                   const std::string &defaultGateway) {
    for (const std::string &location : answered) {
        if (std::any_of(devices.begin(), devices.end(),
                        [&](const Device &device) {
                            return device.location == location;
                        }))
            continue;
        std::string address = HostOfLocation(location);
        const Verdict verdict = !address.empty() && address == defaultGateway
                                    ? Verdict::kNotExamined
                                    : Verdict::kNotDefaultGateway;
        devices.push_back({location, std::move(address), verdict, ""});
    }
    return devices;
}

DiscoveryLog::Seen &DiscoveryLog::Of(const std::string &location) {
    auto [entry, added] = seen_.try_emplace(location);
    if (added) {
        order_.push_back(location);
        entry->second.address = HostOfLocation(location);
    }
    return entry->second;
}

void DiscoveryLog::End(Announcement &announcement) {
    // The library gives up without a word when no service has a control
    // URL: a description that was read and neither failed nor was handed
    // over ends that way.
    if (!announcement.ended && announcement.described)
        Of(announcement.location).noControlURL = true;
    announcement.ended = true;
}

void DiscoveryLog::Read(std::string_view message, std::size_t thread) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Every event starts with its own line; an announcement of a WAN
    // service then names its location.
    if (StartsWith(message, "event type=[") || StartsWith(message, "url=")) {
        const auto current = inProgress_.find(thread);
        if (current != inProgress_.end()) {
            End(current->second);
            inProgress_.erase(current);
        }
        if (StartsWith(message, "url=")) {
            const std::string location(message.substr(4));
            Of(location);
            inProgress_[thread] = Announcement{location};
        }
        return;
    }
    if (auto address = Between(message, "QUVOIsExternalIP=", " is not valid")) {
        refusedExternalAddress_ = std::move(address);
        return;
    }
    const auto current = inProgress_.find(thread);
    if (current == inProgress_.end() || current->second.ended) return;
    Announcement &announcement = current->second;
    Seen &seen = Of(announcement.location);

    if (EndsWith(message, " is not gateway")) {
        seen.notDefaultGateway = true;
        announcement.ended = true;
    } else if (StartsWith(message, "download xml failed from ")) {
        const std::size_t code = message.rfind(", upnp_errno=");
        if (seen.error.empty())
            seen.error = "download failed with UPnP stack error " +
                         std::string(code == std::string_view::npos
                                         ? "?"
                                         : message.substr(code + 13));
        announcement.ended = true;
    } else if (Between(message, "[Flow] download xml doc=", " success")) {
        announcement.described = true;
    } else if (StartsWith(message, "[Flow] Copy Parse Result:")) {
        seen.accepted = true;
        announcement.ended = true;
    } else if (std::find(std::begin(kDescriptionFailures),
                         std::end(kDescriptionFailures),
                         message) != std::end(kDescriptionFailures)) {
        if (seen.error.empty()) seen.error = std::string(message);
        announcement.ended = true;
    }
}

std::vector<Device> DiscoveryLog::Devices() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::map<std::string, Seen> seen = seen_;
    for (const auto &[thread, announcement] : inProgress_) {
        if (!announcement.ended && announcement.described)
            seen[announcement.location].noControlURL = true;
    }
    std::vector<Device> devices;
    for (const std::string &location : order_) {
        const Seen &s = seen[location];
        Verdict verdict = Verdict::kUnfinished;
        if (s.accepted) {
            verdict = Verdict::kAccepted;
        } else if (!s.error.empty()) {
            verdict = Verdict::kDescriptionFailed;
        } else if (s.noControlURL) {
            verdict = Verdict::kNoControlURL;
        } else if (s.notDefaultGateway) {
            verdict = Verdict::kNotDefaultGateway;
        }
        devices.push_back(
            {location, s.address, verdict,
             verdict == Verdict::kDescriptionFailed ? s.error : ""});
    }
    return devices;
}

std::optional<std::string> DiscoveryLog::RefusedExternalAddress() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return refusedExternalAddress_;
}

}  // namespace upnpclient::cli
