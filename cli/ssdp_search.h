// SPDX-License-Identifier: BSD-3-Clause
// keep's own short search for WAN connection services: before it starts
// discovery again, whose wait for a silent router lasts a minute, it asks
// whether the default gateway answers at all. Every answer comes from the
// LAN and is read as untrusted.
#ifndef UPNPCLIENT_CLI_SSDP_SEARCH_H
#define UPNPCLIENT_CLI_SSDP_SEARCH_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace upnpclient::cli {

// What a search answer says: where the device's description is, and the
// service type it answered for.
struct SsdpAnswer {
    std::string location;
    std::string serviceType;
};

// One datagram read strictly: the status line "HTTP/1.1 200", header
// lines up to an empty line, LOCATION and ST each exactly once (names in
// any case), ST of a WAN connection service, an http:// location with a
// host. Anything else, or anything oversized, is nothing.
std::optional<SsdpAnswer> ParseSsdpAnswer(std::string_view datagram);

// The locations of the answers, each once, in the order first heard, up to
// a bound that a flood of answers cannot pass.
class SsdpAnswers {
public:
    void Read(std::string_view datagram);
    const std::vector<std::string> &Locations() const { return locations_; }

private:
    std::vector<std::string> locations_;
};

// Sends the search from hostAddress when made and listens on a thread of
// its own for a few seconds, as long as the devices may take to answer.
// Without a socket (an address that is not this host's), it hears nothing.
class SsdpSearch {
public:
    explicit SsdpSearch(const std::string &hostAddress);
    ~SsdpSearch();
    SsdpSearch(const SsdpSearch &) = delete;
    SsdpSearch &operator=(const SsdpSearch &) = delete;

    // Waits for the end of the listening time and gives what was heard.
    const std::vector<std::string> &Locations();

    // Waits until a device at host (an address) has answered, then stops
    // listening; false when none did within the listening time.
    bool AnsweredFrom(const std::string &host);

private:
    void Send() const;
    void Listen(std::chrono::steady_clock::time_point start);
    bool HeardFrom(const std::string &host) const;  // with mutex_ held
    void StopListening();

    int socket_ = -1;
    std::mutex mutex_;
    std::condition_variable heard_;
    SsdpAnswers answers_;     // under mutex_ until the listener is joined
    bool listening_ = false;  // under mutex_
    std::atomic<bool> stop_{false};  // ends the listening early
    std::thread listener_;
};

}  // namespace upnpclient::cli

#endif  // UPNPCLIENT_CLI_SSDP_SEARCH_H
