// SPDX-License-Identifier: BSD-3-Clause
// A stand-in for the PCP client's sockets and clock: a scripted server
// answers each request with datagrams after delays of its choosing, on a
// clock that runs only when the client waits. Also the bytes of answers as
// a server writes them, built here by hand and not with the library's
// encoder.
#ifndef UPNPCLIENT_TESTS_SCRIPTED_TRANSPORT_H
#define UPNPCLIENT_TESTS_SCRIPTED_TRANSPORT_H

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "pcp/transport.h"
#include "pcp/wire.h"
#include "upnpclient-pcp.h"

namespace fake {

using Bytes = std::vector<std::uint8_t>;
namespace pcp = upnpclient::pcp;

inline constexpr pcp::Address kGateway = pcp::Ipv4Address(192, 168, 1, 1);
inline constexpr pcp::Address kOther = pcp::Ipv4Address(192, 168, 1, 4);
inline constexpr pcp::Address kLocal = pcp::Ipv4Address(192, 168, 1, 10);
inline constexpr pcp::Sender kServer{kGateway, 5351};

struct Reply {
    std::int64_t delayMs;
    Bytes bytes;
    pcp::Sender sender = kServer;
    pcp::Channel channel = pcp::Channel::kRequest;
};

struct SentRequest {
    std::int64_t atMs;
    Bytes bytes;
};

class ScriptedTransport final : public pcp::Transport {
public:
    // Given a request and how many were sent before it, the replies.
    std::function<std::vector<Reply>(const Bytes &, int)> server =
        [](const Bytes &, int) { return std::vector<Reply>{}; };
    bool refuse = false;
    bool randomFails = false;
    std::vector<SentRequest> sent;
    std::int64_t now = 1000000;
    // The caller's bound on an exchange; 0: none.
    std::int64_t limitMs = 0;
    pcp::Refusals refusals;

    // A reply that arrives without a request, such as an announcement.
    void Push(Reply reply) { Queue(std::move(reply)); }

    bool Send(const std::uint8_t *data, std::size_t length,
              bool *refused) override {
        *refused = refuse;
        if (refuse) return false;
        const Bytes request(data, data + length);
        const int index = static_cast<int>(sent.size());
        sent.push_back({now, request});
        for (Reply &reply : server(request, index)) Queue(std::move(reply));
        return true;
    }

    pcp::Received Receive(pcp::Channel channel, int timeoutMs,
                          std::uint8_t *buffer, std::size_t capacity,
                          std::size_t *length, pcp::Sender *sender) override {
        for (auto it = queue_.begin(); it != queue_.end(); ++it) {
            if (it->reply.channel != channel || it->atMs > now + timeoutMs)
                continue;
            if (it->atMs > now) now = it->atMs;
            const Bytes &bytes = it->reply.bytes;
            std::memcpy(buffer, bytes.data(), std::min(capacity, bytes.size()));
            *length = bytes.size();
            *sender = it->reply.sender;
            queue_.erase(it);
            return pcp::Received::kDatagram;
        }
        now += timeoutMs;
        return pcp::Received::kTimeout;
    }

    std::int64_t NowMs() override { return now; }

    std::int64_t ExchangeLimitMs() override { return limitMs; }
    pcp::Refusals &HeldRefusals() override { return refusals; }

    bool RandomBytes(std::uint8_t *out, std::size_t length) override {
        if (randomFails) return false;
        for (std::size_t i = 0; i < length; ++i) out[i] = next_++;
        return true;
    }

private:
    struct Queued {
        std::int64_t atMs;
        Reply reply;
    };
    void Queue(Reply reply) {
        const std::int64_t at = now + reply.delayMs;
        auto it = queue_.begin();
        while (it != queue_.end() && it->atMs <= at) ++it;
        queue_.insert(it, Queued{at, std::move(reply)});
    }
    std::vector<Queued> queue_;
    std::uint8_t next_ = 1;
};

inline void Put16(Bytes &b, std::size_t at, unsigned v) {
    b[at] = static_cast<std::uint8_t>(v >> 8);
    b[at + 1] = static_cast<std::uint8_t>(v);
}
inline void Put32(Bytes &b, std::size_t at, std::uint32_t v) {
    Put16(b, at, v >> 16);
    Put16(b, at + 2, v & 0xffff);
}
inline unsigned Get16(const Bytes &b, std::size_t at) {
    return static_cast<unsigned>(b[at] << 8 | b[at + 1]);
}
inline std::uint32_t Get32(const Bytes &b, std::size_t at) {
    return Get16(b, at) << 16 | Get16(b, at + 2);
}

// The answer of a PCP server to a MAP request: its nonce, protocol and
// internal port copied, the given result, and as assigned address the
// given one (an IPv4 one IPv4-mapped, as Address holds it).
inline Bytes PcpMapAnswer(const Bytes &request, int result,
                          std::uint32_t lifetime, std::uint32_t epoch,
                          unsigned externalPort,
                          pcp::Address external = pcp::Ipv4Address(1, 2, 3,
                                                                   4)) {
    Bytes answer(60, 0);
    answer[0] = 2;
    answer[1] = 0x81;
    answer[3] = static_cast<std::uint8_t>(result);
    Put32(answer, 4, lifetime);
    Put32(answer, 8, epoch);
    std::memcpy(&answer[24], &request[24], 12);  // nonce
    answer[36] = request[36];                    // protocol
    std::memcpy(&answer[40], &request[40], 2);   // internal port
    Put16(answer, 42, externalPort);
    std::memcpy(&answer[44], external.bytes, 16);
    return answer;
}

inline Bytes PcpAnnounceAnswer(int result, std::uint32_t epoch) {
    Bytes answer(24, 0);
    answer[0] = 2;
    answer[1] = 0x80;
    answer[3] = static_cast<std::uint8_t>(result);
    Put32(answer, 8, epoch);
    return answer;
}

inline Bytes NatPmpAddressAnswer(int result, std::uint32_t epoch,
                                 pcp::Address external = pcp::Ipv4Address(1, 2,
                                                                          3,
                                                                          4)) {
    Bytes answer(12, 0);
    answer[1] = 0x80;
    Put16(answer, 2, static_cast<unsigned>(result));
    Put32(answer, 4, epoch);
    std::memcpy(&answer[8], external.bytes + 12, 4);
    return answer;
}

// The answer of a NAT-PMP server to a map request of its own version.
inline Bytes NatPmpMapAnswer(const Bytes &request, int result,
                             std::uint32_t epoch, unsigned externalPort,
                             std::uint32_t lifetime) {
    Bytes answer(16, 0);
    answer[1] = static_cast<std::uint8_t>(0x80 | request[1]);
    Put16(answer, 2, static_cast<unsigned>(result));
    Put32(answer, 4, epoch);
    std::memcpy(&answer[8], &request[4], 2);  // internal port
    Put16(answer, 10, externalPort);
    Put32(answer, 12, lifetime);
    return answer;
}

// What a NAT-PMP server says to a request of another version.
inline Bytes NatPmpUnsupportedVersion(const Bytes &request,
                                      std::uint32_t epoch) {
    Bytes answer(8, 0);
    answer[1] = static_cast<std::uint8_t>(0x80 | (request[1] & 0x7f));
    Put16(answer, 2, 1);
    Put32(answer, 4, epoch);
    return answer;
}

// A record as QUVOPcpOpen() leaves it, for the scripted transport.
inline QUVO_PCP OpenRecord() {
    QUVO_PCP record{};
    record.isOpen = 1;
    record.version = QUVO_PCP_VERSION_ANY;
    std::snprintf(record.szGateway, sizeof record.szGateway, "192.168.1.1");
    std::snprintf(record.szLocalIP, sizeof record.szLocalIP, "192.168.1.10");
    record.requestSocket = 3;
    record.announceSocket = 4;
    return record;
}

}  // namespace fake

#endif
