// SPDX-License-Identifier: BSD-3-Clause
// The epoch check: whether the server's clock, as its answers carry it,
// still runs on from the last answer, or says that it lost its mappings
// (a reboot, a new external address) since then.
#ifndef UPNPCLIENT_PCP_EPOCH_H
#define UPNPCLIENT_PCP_EPOCH_H

#include <cstdint>

namespace upnpclient::pcp {

// What the client remembers of the last answer.
struct EpochState {
    bool known;
    std::uint32_t serverSeconds;
    std::int64_t clientMs;  // a monotonic clock
};

// Checks an answer's epoch against the state and then remembers it. true
// when the server kept its state (or nothing was known yet); false when it
// lost it. PCP by RFC 6887 section 8.5, NAT-PMP by RFC 6886 section 3.6.
bool CheckEpoch(bool isPcp, std::uint32_t serverSeconds, std::int64_t clientMs,
                EpochState *state);

}  // namespace upnpclient::pcp

#endif
