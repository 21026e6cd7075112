// SPDX-License-Identifier: BSD-3-Clause
#include "pcp/refusals.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace upnpclient::pcp {

bool Refusals::OfRequest(const Entry &entry, const Address &server,
                         const std::uint8_t *request, std::size_t length) {
    return entry.used && entry.server == server && entry.length == length &&
           std::memcmp(entry.request, request, length) == 0;
}

bool Refusals::OfMapping(const Entry &entry, const Address &server,
                         const MapRequest &map) {
    return entry.used && entry.server == server &&
           std::memcmp(entry.nonce, map.nonce, kNonceSize) == 0 &&
           entry.protocol == map.protocol &&
           entry.internalPort == map.internalPort;
}

void Refusals::Note(const Address &server, const MapRequest &map,
                    const std::uint8_t *request, std::size_t length, int code,
                    std::uint32_t lifetime, std::int64_t nowMs) {
    if (lifetime == 0 || length > kMaxRequestSize) return;
    const std::int64_t holdMs = std::min<std::int64_t>(
        static_cast<std::int64_t>(lifetime) * 1000, kLongestRefusalMs);
    std::lock_guard<std::mutex> lock(mutex_);
    // The same request's earlier refusal, else a free or ended entry, else
    // the one that ends first.
    Entry *slot = nullptr;
    for (Entry &entry : entries_)
        if (OfRequest(entry, server, request, length)) slot = &entry;
    const auto endsAt = [nowMs](const Entry &entry) {
        return entry.used && entry.untilMs > nowMs ? entry.untilMs : INT64_MIN;
    };
    if (slot == nullptr) {
        slot = &entries_[0];
        for (Entry &entry : entries_)
            if (endsAt(entry) < endsAt(*slot)) slot = &entry;
    }
    Entry &entry = *slot;
    entry.used = true;
    entry.server = server;
    std::memcpy(entry.nonce, map.nonce, kNonceSize);
    entry.protocol = map.protocol;
    entry.internalPort = map.internalPort;
    std::memcpy(entry.request, request, length);
    entry.length = length;
    entry.code = code;
    entry.sinceMs = nowMs;
    entry.untilMs = nowMs + holdMs;
}

bool Refusals::Holds(const Address &server, const std::uint8_t *request,
                     std::size_t length, std::int64_t nowMs, int *code,
                     std::int64_t *leftMs) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Entry &entry : entries_) {
        if (!OfRequest(entry, server, request, length) ||
            entry.untilMs <= nowMs)
            continue;
        *code = entry.code;
        *leftMs = entry.untilMs - nowMs;
        return true;
    }
    return false;
}

std::int64_t Refusals::LeftForMapping(const Address &server,
                                      const MapRequest &map,
                                      std::int64_t nowMs) {
    std::lock_guard<std::mutex> lock(mutex_);
    const Entry *latest = nullptr;
    for (const Entry &entry : entries_)
        if (OfMapping(entry, server, map) &&
            (latest == nullptr || entry.sinceMs >= latest->sinceMs))
            latest = &entry;
    return latest == nullptr
               ? 0
               : std::max<std::int64_t>(latest->untilMs - nowMs, 0);
}

void Refusals::Forget(const Address &server, const MapRequest &map) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Entry &entry : entries_)
        if (OfMapping(entry, server, map)) entry.used = false;
}

}  // namespace upnpclient::pcp
