// SPDX-License-Identifier: BSD-3-Clause
#include "pcp/epoch.h"

namespace upnpclient::pcp {

namespace {

// RFC 6887 section 8.5: the server's time must not run back by more than
// a second, and the two clocks' deltas must agree within 2 s and 1/16.
bool PcpEpochValid(std::int64_t previousServerMs, std::int64_t serverMs,
                   std::int64_t clientDeltaMs) {
    if (serverMs < previousServerMs - 1000) return false;
    const std::int64_t serverDeltaMs = serverMs - previousServerMs;
    return !(clientDeltaMs + 2000 < serverDeltaMs - serverDeltaMs / 16 ||
             serverDeltaMs + 2000 < clientDeltaMs - clientDeltaMs / 16);
}

// RFC 6886 section 3.6: the server's time must be at least the last one
// plus 7/8 of the time that passed here, less 2 s.
bool NatPmpEpochValid(std::int64_t previousServerMs, std::int64_t serverMs,
                      std::int64_t clientDeltaMs) {
    const std::int64_t expectedMs = previousServerMs + clientDeltaMs * 7 / 8;
    return serverMs + 2000 >= expectedMs;
}

}  // namespace

bool CheckEpoch(bool isPcp, std::uint32_t serverSeconds, std::int64_t clientMs,
                EpochState *state) {
    bool valid = true;
    if (state->known) {
        const std::int64_t previousMs =
            static_cast<std::int64_t>(state->serverSeconds) * 1000;
        const std::int64_t serverMs =
            static_cast<std::int64_t>(serverSeconds) * 1000;
        const std::int64_t clientDeltaMs = clientMs - state->clientMs;
        valid = isPcp ? PcpEpochValid(previousMs, serverMs, clientDeltaMs)
                      : NatPmpEpochValid(previousMs, serverMs, clientDeltaMs);
    }
    *state = EpochState{true, serverSeconds, clientMs};
    return valid;
}

}  // namespace upnpclient::pcp
