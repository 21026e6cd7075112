// SPDX-License-Identifier: BSD-3-Clause
// A thin C++ layer over upnpclient-pcp.h, header-only: a PCP/NAT-PMP client
// that owns its record and closes its sockets, mappings made from port and
// protocol, and results and events as types. Nothing here throws.
//
//     upnpclient::pcp::Client gateway;
//     auto mapping = upnpclient::pcp::MakeMapping(
//         upnpclient::Protocol::kTcp, 8080, 8080, 7200);
//     if (gateway.Open() && gateway.Map(mapping) == Result::kSuccess)
//         std::printf("%s:%d\n", mapping.szExternalIP, mapping.externalPort);
#ifndef UPNPCLIENT_PCP_HPP
#define UPNPCLIENT_PCP_HPP

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "upnpclient-pcp.h"
#include "upnpclient.hpp"

namespace upnpclient::pcp {

enum class Version {
    kAny = QUVO_PCP_VERSION_ANY,  // PCP first, then NAT-PMP
    kNatPmp = QUVO_PCP_VERSION_NATPMP,
    kPcp = QUVO_PCP_VERSION_PCP,
};

// "PCP", "NAT-PMP", or "PCP or NAT-PMP" for kAny.
inline const char *VersionName(Version version) {
    switch (version) {
        case Version::kPcp:
            return "PCP";
        case Version::kNatPmp:
            return "NAT-PMP";
        default:
            return "PCP or NAT-PMP";
    }
}

// The server's result codes in PCP's words, and the library's own.
enum class Result {
    kSuccess = QUVO_PCP_RESULT_SUCCESS,
    kUnsuppVersion = QUVO_PCP_RESULT_UNSUPP_VERSION,
    kNotAuthorized = QUVO_PCP_RESULT_NOT_AUTHORIZED,
    kMalformedRequest = QUVO_PCP_RESULT_MALFORMED_REQUEST,
    kUnsuppOpcode = QUVO_PCP_RESULT_UNSUPP_OPCODE,
    kUnsuppOption = QUVO_PCP_RESULT_UNSUPP_OPTION,
    kMalformedOption = QUVO_PCP_RESULT_MALFORMED_OPTION,
    kNetworkFailure = QUVO_PCP_RESULT_NETWORK_FAILURE,
    kNoResources = QUVO_PCP_RESULT_NO_RESOURCES,
    kUnsuppProtocol = QUVO_PCP_RESULT_UNSUPP_PROTOCOL,
    kUserExQuota = QUVO_PCP_RESULT_USER_EX_QUOTA,
    kCannotProvideExternal = QUVO_PCP_RESULT_CANNOT_PROVIDE_EXTERNAL,
    kAddressMismatch = QUVO_PCP_RESULT_ADDRESS_MISMATCH,
    kExcessiveRemotePeers = QUVO_PCP_RESULT_EXCESSIVE_REMOTE_PEERS,
    kNoAnswer = QUVO_PCP_RESULT_NO_ANSWER,
    kNoServer = QUVO_PCP_RESULT_NO_SERVER,
    kLocalFailure = QUVO_PCP_RESULT_LOCAL_FAILURE,
    kNotMapped = QUVO_PCP_RESULT_NOT_MAPPED,
};

// "NOT_AUTHORIZED", "NO_ANSWER", ...; "UNKNOWN" for a code without a word.
inline const char *ResultName(Result result) {
    return QUVOPcpResultName(static_cast<int>(result));
}

// The word, and for a code without one its number: "UNKNOWN (code 99)",
// a NAT-PMP server's own "UNKNOWN (NAT-PMP code 6)".
inline std::string ResultText(Result result) {
    const int code = static_cast<int>(result);
    const std::string word = ResultName(result);
    if (word != "UNKNOWN") return word;
    return code >= 256
               ? word + " (NAT-PMP code " + std::to_string(code - 256) + ")"
               : word + " (code " + std::to_string(code) + ")";
}

// What the server let this host know (QUVOPcpEventWait()).
struct Events {
    bool restart = false;         // the epoch says the server lost state
    bool announcement = false;    // the server announced a change
    bool addressChanged = false;  // another external address than before
    bool any() const { return restart || announcement || addressChanged; }
};

namespace detail {
inline Events EventsOf(int bits) {
    return Events{(bits & QUVO_PCP_EVENT_RESTART) != 0,
                  (bits & QUVO_PCP_EVENT_ANNOUNCEMENT) != 0,
                  (bits & QUVO_PCP_EVENT_ADDRESS_CHANGED) != 0};
}
}  // namespace detail

// One mapping's record: keep it to renew and delete (it holds the nonce).
using Mapping = QUVO_PCP_MAPPING;

// A mapping of this host's internalPort, with externalPort suggested (0:
// any), for lifetime seconds; with portRequired only that port will do.
inline Mapping MakeMapping(Protocol protocol, int internalPort,
                           int externalPort, std::uint32_t lifetime,
                           bool portRequired = false) {
    Mapping mapping{};
    mapping.protocol = protocol == Protocol::kTcp ? QUVO_PCP_PROTOCOL_TCP
                                                  : QUVO_PCP_PROTOCOL_UDP;
    mapping.internalPort = internalPort;
    mapping.externalPort = externalPort;
    mapping.lifetime = lifetime;
    mapping.isPortRequired = portRequired ? 1 : 0;
    return mapping;
}

// The version that made a mapping.
inline Version VersionOf(const Mapping &mapping) {
    return static_cast<Version>(mapping.version);
}

// The conversation with the default gateway's PCP or NAT-PMP server. Not
// copyable; movable (the record holds no address of itself). Use one
// client from one thread at a time; every call blocks for a bounded time.
class Client {
public:
    Client() {
        record_.version = QUVO_PCP_VERSION_ANY;
        record_.requestSocket = record_.announceSocket = -1;
    }
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;
    Client(Client &&other) noexcept
        : record_(other.record_), timeout_(other.timeout_) {
        other.record_.isOpen = 0;
    }
    Client &operator=(Client &&other) noexcept {
        if (this != &other) {
            Close();
            record_ = other.record_;
            timeout_ = other.timeout_;
            other.record_.isOpen = 0;
        }
        return *this;
    }
    ~Client() { Close(); }

    // Learns the default gateway and opens the sockets; sends nothing. An
    // open client is closed first.
    bool Open() {
        Close();
        if (QUVOPcpOpen(&record_) != 0) return false;
        if (timeout_.count() > 0) QUVOPcpTimeoutSet(Millis(timeout_), &record_);
        return true;
    }
    // Bounds each exchange (zero: the library's own bound), also after
    // every later Open().
    void SetTimeout(std::chrono::milliseconds timeout) {
        timeout_ = timeout;
        if (open()) QUVOPcpTimeoutSet(Millis(timeout_), &record_);
    }
    // The same towards the server given (a tunnel's far end) from the
    // local address given; an empty one takes what Open() would.
    bool Open(const std::string &server, const std::string &localAddress) {
        Close();
        if (QUVOPcpOpenEx(server.c_str(), localAddress.c_str(), &record_) != 0)
            return false;
        if (timeout_.count() > 0) QUVOPcpTimeoutSet(Millis(timeout_), &record_);
        return true;
    }
    void Close() { QUVOPcpClose(&record_); }
    // Lets a function of the C interface that opens a record, such as
    // QUVOMappingGatewayFind(), open this client's: open gets the record.
    // An open client is closed first; open() tells the outcome.
    template <typename Opener>
    void OpenWith(Opener &&opener) {
        Close();
        opener(&record_);
        if (open() && timeout_.count() > 0)
            QUVOPcpTimeoutSet(Millis(timeout_), &record_);
    }
    bool open() const { return record_.isOpen == 1; }

    const QUVO_PCP &record() const { return record_; }
    std::string gateway() const { return record_.szGateway; }
    std::string localAddress() const { return record_.szLocalIP; }
    // What the server speaks, once it answered; kAny before.
    Version version() const { return static_cast<Version>(record_.version); }
    // The result of the last exchange.
    Result lastResult() const {
        return static_cast<Result>(record_.lastResult);
    }
    // Whether the server can be asked for announcements at all.
    bool hearsAnnouncements() const { return record_.announceSocket >= 0; }

    // Whether the server speaks the version (kAny: either, PCP first).
    Result Probe(Version wanted = Version::kAny) {
        if (!open()) return Result::kLocalFailure;
        QUVOPcpProbe(static_cast<int>(wanted), &record_);
        return lastResult();
    }

    // The external IPv4 address; empty on failure, lastResult() says why.
    std::optional<std::string> ExternalAddress() {
        char address[16] = {};
        if (QUVOPcpExternalIPGet(address, sizeof address, &record_) != 0)
            return std::nullopt;
        return std::string(address);
    }

    // Maps or renews; the mapping then says what the server granted.
    Result Map(Mapping &mapping) {
        QUVOPcpPortMappingAdd(&mapping, &record_);
        return static_cast<Result>(mapping.resultCode);
    }
    Result Delete(Mapping &mapping) {
        QUVOPcpPortMappingDelete(&mapping, &record_);
        return static_cast<Result>(mapping.resultCode);
    }
    // How long the server's latest refusal of the mapping's request still
    // holds; the same request is not sent again before.
    std::chrono::seconds RetryAfter(const Mapping &mapping) const {
        return std::chrono::seconds(
            std::max(QUVOPcpPortMappingRetryAfterGet(&mapping, &record_), 0));
    }

    // Waits up to the time for what the server lets this host know; empty
    // when the client cannot hear announcements.
    std::optional<Events> WaitForEvents(std::chrono::milliseconds timeout) {
        const int bits = QUVOPcpEventWait(Millis(timeout), &record_);
        if (bits < 0) return std::nullopt;
        return detail::EventsOf(bits);
    }

private:
    static int Millis(std::chrono::milliseconds time) {
        return static_cast<int>(std::min<std::chrono::milliseconds::rep>(
            std::max<std::chrono::milliseconds::rep>(time.count(), 0),
            INT32_MAX));
    }

    QUVO_PCP record_{};
    std::chrono::milliseconds timeout_{0};
};

}  // namespace upnpclient::pcp

#endif  // UPNPCLIENT_PCP_HPP
