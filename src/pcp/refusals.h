// SPDX-License-Identifier: BSD-3-Clause
// A PCP server's refusal holds beyond its exchange: the error's lifetime
// says for how long the same request would be refused again, and RFC 6887
// section 8.3 asks the client not to send it again within that time. The
// memory is a small fixed table; when it is full the refusal that ends
// first makes room.
#ifndef UPNPCLIENT_PCP_REFUSALS_H
#define UPNPCLIENT_PCP_REFUSALS_H

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "pcp/wire.h"

namespace upnpclient::pcp {

// A server may ask for more; no refusal is believed for longer.
inline constexpr std::int64_t kLongestRefusalMs = 30 * 60 * 1000;
inline constexpr std::size_t kRememberedRefusals = 16;

class Refusals {
public:
    // The server refused the MAP request (its bytes, for the mapping of
    // map) with code, for lifetime seconds from nowMs.
    void Note(const Address &server, const MapRequest &map,
              const std::uint8_t *request, std::size_t length, int code,
              std::uint32_t lifetime, std::int64_t nowMs);
    // Whether the same request to the server is still refused; then its
    // code and the milliseconds left.
    bool Holds(const Address &server, const std::uint8_t *request,
               std::size_t length, std::int64_t nowMs, int *code,
               std::int64_t *leftMs);
    // The milliseconds left of the latest refusal of a request for the
    // mapping (nonce, protocol, internal port); 0 when none holds.
    std::int64_t LeftForMapping(const Address &server, const MapRequest &map,
                                std::int64_t nowMs);
    // The server granted a request for the mapping: what it refused of it
    // before is forgotten.
    void Forget(const Address &server, const MapRequest &map);

private:
    struct Entry {
        bool used;
        Address server;
        std::uint8_t nonce[kNonceSize];
        std::uint8_t protocol;
        std::uint16_t internalPort;
        std::uint8_t request[kMaxRequestSize];
        std::size_t length;
        int code;
        std::int64_t sinceMs;
        std::int64_t untilMs;
    };
    static bool OfRequest(const Entry &entry, const Address &server,
                          const std::uint8_t *request, std::size_t length);
    static bool OfMapping(const Entry &entry, const Address &server,
                          const MapRequest &map);

    std::mutex mutex_;
    Entry entries_[kRememberedRefusals] = {};
};

}  // namespace upnpclient::pcp

#endif
