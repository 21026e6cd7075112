// SPDX-License-Identifier: BSD-3-Clause
// A thin C++ layer over upnpclient-mapping.h, header-only: a service that
// owns its record and hands each event to a std::function, and mappings
// that own theirs. Nothing here throws; the std::function lives in the
// caller's code, the library sees only a function pointer and a cookie.
//
//     upnpclient::mapping::Service service;
//     service.Start({}, [](const upnpclient::mapping::Event &event) {
//         std::printf("%s\n", upnpclient::mapping::EventName(event.type));
//     });
//     upnpclient::mapping::Mapping port(service);
//     port.Start({upnpclient::Protocol::kTcp, 8080});
//
// Declare the mappings after their service, so that they end before it.
#ifndef UPNPCLIENT_MAPPING_HPP
#define UPNPCLIENT_MAPPING_HPP

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "upnpclient-mapping.h"
#include "upnpclient.hpp"

namespace upnpclient::mapping {

enum class Via {
    kAuto = QUVO_MAPPING_VIA_AUTO,
    kUpnp = QUVO_MAPPING_VIA_UPNP,
    kPcp = QUVO_MAPPING_VIA_PCP,
    kNatPmp = QUVO_MAPPING_VIA_NATPMP,
};

// The C record, as the callback receives it.
using Event = QUVO_MAPPING_EVENT;

inline const char *EventName(int type) { return QUVOMappingEventName(type); }
inline const char *ErrorName(int code) { return QUVOMappingErrorName(code); }
inline const char *ViaName(Via via) {
    return QUVOMappingViaName(static_cast<int>(via));
}

// How the service runs; zero durations take the library's defaults.
struct Settings {
    Via via = Via::kAuto;
    std::chrono::milliseconds timeout{0};
    std::chrono::seconds interval{0};
    std::uint16_t upnpPort = 0;
    // The interface and the gateway chosen; empty: the kernel's route's.
    std::string interfaceName;
    std::string gateway;
};

// One port to hold; externalPort 0 takes any, a zero lease the default.
struct Request {
    Protocol protocol = Protocol::kTcp;
    int internalPort = 0;
    int externalPort = 0;
    bool portRequired = false;
    std::chrono::seconds lease{0};
    // A pinhole through the router's IPv6 firewall instead (UPnP only).
    bool ipv6 = false;
    // No time limit over UPnP (lease 0); PCP, NAT-PMP and a pinhole ask
    // for lease all the same.
    bool unlimited = false;
};

namespace detail {
inline std::uint32_t Clamp32(long long value) {
    return value <= 0 ? 0
           : value > static_cast<long long>(UINT32_MAX)
               ? UINT32_MAX
               : static_cast<std::uint32_t>(value);
}
// A text of the settings that does not fit its field fills it without an
// end, which the service refuses, rather than a shorter name cut from it.
template <std::size_t N>
void CopyField(const std::string &text, char (&field)[N]) {
    if (text.size() < N)
        std::memcpy(field, text.c_str(), text.size() + 1);
    else
        std::memset(field, '?', N);
}
}  // namespace detail

// The C records of the settings and of a request.
inline QUVO_MAPPING_SETTINGS CSettings(const Settings &settings) {
    QUVO_MAPPING_SETTINGS c{};
    c.via = static_cast<std::int32_t>(settings.via);
    c.timeoutMs = detail::Clamp32(settings.timeout.count());
    c.intervalSeconds = detail::Clamp32(settings.interval.count());
    c.upnpPort = settings.upnpPort;
    detail::CopyField(settings.interfaceName, c.szInterface);
    detail::CopyField(settings.gateway, c.szGateway);
    return c;
}
inline QUVO_MAPPING_REQUEST CRequest(const Request &request) {
    QUVO_MAPPING_REQUEST c{};
    c.protocol = request.protocol == Protocol::kTcp ? QUVO_MAPPING_PROTOCOL_TCP
                                                    : QUVO_MAPPING_PROTOCOL_UDP;
    c.internalPort = request.internalPort;
    c.externalPort = request.externalPort;
    c.isPortRequired = request.portRequired ? 1 : 0;
    c.leaseSeconds = detail::Clamp32(request.lease.count());
    c.family =
        request.ipv6 ? QUVO_MAPPING_FAMILY_IPV6 : QUVO_MAPPING_FAMILY_IPV4;
    c.isUnlimited = request.unlimited ? 1 : 0;
    return c;
}

// The process's mapping service. Its record stays in place: neither
// copied nor moved.
class Service {
public:
    using Callback = std::function<void(const Event &)>;

    Service() = default;
    Service(const Service &) = delete;
    Service &operator=(const Service &) = delete;
    ~Service() { Stop(); }

    // The callback runs on the service's thread, one event at a time; it
    // must return soon and may call nothing of the service but the names.
    bool Start(const Settings &settings, Callback callback) {
        Stop();
        callback_ = std::move(callback);
        QUVO_MAPPING_SETTINGS c = CSettings(settings);
        c.callback = &Service::Deliver;
        c.pCookie = this;
        running_ = QUVOMappingServiceStart(&c, &record_) == 0;
        return running_;
    }
    // Ends every mapping (each with its STOPPED event) and the thread.
    void Stop() {
        if (!running_) return;
        QUVOMappingServiceStop(&record_);
        running_ = false;
    }
    bool running() const { return running_; }
    QUVO_MAPPING_SERVICE *record() { return &record_; }

private:
    static void Deliver(const QUVO_MAPPING_EVENT *event, void *cookie) {
        const Service &service = *static_cast<const Service *>(cookie);
        if (service.callback_) service.callback_(*event);
    }

    QUVO_MAPPING_SERVICE record_{};
    Callback callback_;
    bool running_ = false;
};

// One port held through a service; its events carry record().
class Mapping {
public:
    explicit Mapping(Service &service) : service_(service) {}
    Mapping(const Mapping &) = delete;
    Mapping &operator=(const Mapping &) = delete;
    ~Mapping() { Stop(); }

    bool Start(const Request &request) {
        Stop();
        const QUVO_MAPPING_REQUEST c = CRequest(request);
        started_ = QUVOMappingStart(&c, &record_, service_.record()) == 0;
        return started_;
    }
    // Deletes the mapping and waits for its STOPPED event; nothing once the
    // service has stopped.
    void Stop() {
        if (!started_) return;
        if (service_.running()) QUVOMappingStop(&record_, service_.record());
        started_ = false;
    }
    const QUVO_MAPPING *record() const { return &record_; }

private:
    Service &service_;
    QUVO_MAPPING record_{};
    bool started_ = false;
};

}  // namespace upnpclient::mapping

#endif  // UPNPCLIENT_MAPPING_HPP
