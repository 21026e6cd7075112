// SPDX-License-Identifier: BSD-3-Clause
#include "ssdp_search.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace upnpclient::cli {

namespace {

// The host part of an "http://host:port/path" location: the scheme in any
// case, the host up to the first "/" or ":", which must come; empty for any
// other text. keep's search only asks whether anything at the default
// gateway's address answers; whether it is taken is the library's test.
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

using Clock = std::chrono::steady_clock;

// A search answer is a few hundred bytes; more is not an answer.
constexpr std::size_t kMaxAnswerSize = 2048;
// The library's own URL buffers are this large.
constexpr std::size_t kMaxLocationSize = 512;
constexpr std::size_t kMaxDevices = 64;

// The library matches a service by these prefixes, any version after them.
constexpr std::string_view kServicePrefixes[] = {
    "urn:schemas-upnp-org:service:WANIPConnection:",
    "urn:schemas-upnp-org:service:WANPPPConnection:",
};
constexpr const char *kSearchTargets[] = {
    "urn:schemas-upnp-org:service:WANIPConnection:1",
    "urn:schemas-upnp-org:service:WANIPConnection:2",
    "urn:schemas-upnp-org:service:WANPPPConnection:1",
};

constexpr char kSsdpGroup[] = "239.255.255.250";
constexpr int kSsdpPort = 1900;
// Devices answer within MX seconds; the listening time adds some slack for
// a busy device, and the search goes out once more for a lost datagram.
constexpr int kMaxWaitSeconds = 2;
constexpr auto kListenTime = std::chrono::seconds(3);
constexpr auto kSecondSend = std::chrono::milliseconds(500);
// A search stays on this LAN and the next one.
constexpr unsigned char kMulticastTtl = 2;
// How soon the listener sees that it is to stop early.
constexpr auto kStopCheck = std::chrono::milliseconds(100);

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

std::string_view Trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool NameIs(std::string_view name, const char *expected) {
    return name.size() == std::char_traits<char>::length(expected) &&
           strncasecmp(name.data(), expected, name.size()) == 0;
}

// A header value is printable text on one line.
bool IsPlainText(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte > 0x20 && byte < 0x7f;
    });
}

}  // namespace

std::optional<SsdpAnswer> ParseSsdpAnswer(std::string_view datagram) {
    if (datagram.size() > kMaxAnswerSize) return std::nullopt;
    std::optional<std::string_view> location;
    std::optional<std::string_view> serviceType;
    bool statusRead = false;
    bool ended = false;
    while (!datagram.empty() && !ended) {
        const std::size_t end = datagram.find("\r\n");
        if (end == std::string_view::npos) return std::nullopt;
        const std::string_view line = datagram.substr(0, end);
        datagram.remove_prefix(end + 2);
        if (!statusRead) {
            if (line != "HTTP/1.1 200" && !StartsWith(line, "HTTP/1.1 200 "))
                return std::nullopt;
            statusRead = true;
            continue;
        }
        if (line.empty()) {
            ended = true;
            continue;
        }
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) return std::nullopt;
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = Trimmed(line.substr(colon + 1));
        std::optional<std::string_view> *field =
            NameIs(name, "LOCATION") ? &location
            : NameIs(name, "ST")     ? &serviceType
                                     : nullptr;
        if (field == nullptr) continue;
        if (field->has_value() || !IsPlainText(value)) return std::nullopt;
        *field = value;
    }
    if (!ended || !location || !serviceType ||
        location->size() > kMaxLocationSize ||
        HostOfLocation(*location).empty())
        return std::nullopt;
    if (std::none_of(std::begin(kServicePrefixes), std::end(kServicePrefixes),
                     [&](std::string_view prefix) {
                         return StartsWith(*serviceType, prefix);
                     }))
        return std::nullopt;
    return SsdpAnswer{std::string(*location), std::string(*serviceType)};
}

void SsdpAnswers::Read(std::string_view datagram) {
    if (locations_.size() >= kMaxDevices) return;
    const std::optional<SsdpAnswer> answer = ParseSsdpAnswer(datagram);
    if (answer && std::find(locations_.begin(), locations_.end(),
                            answer->location) == locations_.end())
        locations_.push_back(answer->location);
}

SsdpSearch::SsdpSearch(const std::string &hostAddress) {
    in_addr host{};
    if (inet_pton(AF_INET, hostAddress.c_str(), &host) != 1) return;
    socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socket_ < 0) return;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr = host;
    if (bind(socket_, reinterpret_cast<const sockaddr *>(&local),
             sizeof local) != 0 ||
        setsockopt(socket_, IPPROTO_IP, IP_MULTICAST_IF, &host, sizeof host) !=
            0 ||
        setsockopt(socket_, IPPROTO_IP, IP_MULTICAST_TTL, &kMulticastTtl,
                   sizeof kMulticastTtl) != 0) {
        close(socket_);
        socket_ = -1;
        return;
    }
    const Clock::time_point start = Clock::now();
    Send();
    listening_ = true;
    listener_ = std::thread(&SsdpSearch::Listen, this, start);
}

SsdpSearch::~SsdpSearch() {
    if (listener_.joinable()) listener_.join();
    if (socket_ >= 0) close(socket_);
}

const std::vector<std::string> &SsdpSearch::Locations() {
    if (listener_.joinable()) listener_.join();
    return answers_.Locations();
}

bool SsdpSearch::AnsweredFrom(const std::string &host) {
    bool heard = false;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        heard_.wait(lock, [&] { return !listening_ || HeardFrom(host); });
        heard = HeardFrom(host);
    }
    StopListening();
    return heard;
}

bool SsdpSearch::HeardFrom(const std::string &host) const {
    const std::vector<std::string> &locations = answers_.Locations();
    return std::any_of(locations.begin(), locations.end(),
                       [&](const std::string &location) {
                           return HostOfLocation(location) == host;
                       });
}

void SsdpSearch::StopListening() {
    stop_ = true;
    if (listener_.joinable()) listener_.join();
}

void SsdpSearch::Send() const {
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(kSsdpPort);
    inet_pton(AF_INET, kSsdpGroup, &group.sin_addr);
    for (const char *target : kSearchTargets) {
        char request[256];
        const int size =
            snprintf(request, sizeof request,
                     "M-SEARCH * HTTP/1.1\r\n"
                     "HOST: %s:%d\r\n"
                     "MAN: \"ssdp:discover\"\r\n"
                     "MX: %d\r\n"
                     "ST: %s\r\n"
                     "\r\n",
                     kSsdpGroup, kSsdpPort, kMaxWaitSeconds, target);
        // A lost search only means fewer answers.
        if (size > 0 && static_cast<std::size_t>(size) < sizeof request)
            sendto(socket_, request, static_cast<std::size_t>(size), 0,
                   reinterpret_cast<const sockaddr *>(&group), sizeof group);
    }
}

void SsdpSearch::Listen(Clock::time_point start) {
    bool sentAgain = false;
    while (!stop_) {
        const Clock::time_point now = Clock::now();
        if (now >= start + kListenTime) break;
        if (!sentAgain && now >= start + kSecondSend) {
            Send();
            sentAgain = true;
        }
        const Clock::time_point until =
            std::min(sentAgain ? start + kListenTime : start + kSecondSend,
                     now + kStopCheck);
        const auto wait =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
        pollfd ready = {socket_, POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(wait.count()) + 1) <= 0) continue;
        // One byte more than an answer may have shows one that is too long.
        char datagram[kMaxAnswerSize + 1];
        const ssize_t size = recv(socket_, datagram, sizeof datagram, 0);
        if (size > 0) {
            const std::lock_guard<std::mutex> lock(mutex_);
            answers_.Read(
                std::string_view(datagram, static_cast<std::size_t>(size)));
            heard_.notify_all();
        }
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    listening_ = false;
    heard_.notify_all();
}

}  // namespace upnpclient::cli
