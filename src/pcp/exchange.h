// SPDX-License-Identifier: BSD-3-Clause
// One request and its answer: sent, and sent again on the version's
// schedule, until an answer that passes every check arrives or the
// schedule ends.
#ifndef UPNPCLIENT_PCP_EXCHANGE_H
#define UPNPCLIENT_PCP_EXCHANGE_H

#include <cstddef>
#include <cstdint>

#include "pcp/transport.h"
#include "pcp/wire.h"

namespace upnpclient::pcp {

// When a request goes out again, and when the exchange gives up.
// PCP (RFC 6887 section 8.1.1): the first wait is IRT, 3 s, spread by RAND
// (-0.1 to 0.1); each next one twice the last plus RAND of it, and once
// past MRT, 1024 s, MRT spread by RAND. The RFC sets no count and no
// whole time: the requests go on until the exchange's bound. NAT-PMP (RFC
// 6886 section 3.1): 250 ms doubling, at most 9 sends, within the same
// bound. The bound is the caller's (QUVOPcpTimeoutSet()), or else one that
// gives a verdict within seconds: 10 s for PCP (3 sends), 3.75 s for
// NAT-PMP (4 sends).
inline constexpr std::int64_t kPcpFirstWaitMs = 3000;
inline constexpr std::int64_t kPcpLongestWaitMs = 1024000;
inline constexpr std::int64_t kPcpLimitMs = 10000;
inline constexpr int kNatPmpSends = 9;
inline constexpr std::int64_t kNatPmpFirstWaitMs = 250;
inline constexpr std::int64_t kNatPmpLimitMs = 3750;
// Answers that fail the checks are dropped, however many come: only the
// bound ends an exchange, so that a host that forges the gateway's
// address cannot end it before the real answer. Only the first few are
// logged.
inline constexpr int kLoggedDrops = 8;

enum class Outcome {
    kAnswered,      // *answer passed every check
    kOlderVersion,  // the server speaks an older version (see ReadAnswer)
    kNoAnswer,
    kRefused,  // nothing listens on the gateway's port
    kFailed,   // a local failure
};

Outcome Exchange(Transport &transport, const Expectation &expected,
                 const std::uint8_t *request, std::size_t length,
                 Answer *answer);

// The waits of the schedule for a version, for tests and the manual.
// spread is RAND of RFC 6887, from -0.1 to 0.1; NAT-PMP has none.
std::int64_t NextWaitMs(bool isPcp, std::int64_t previousWaitMs, double spread);

}  // namespace upnpclient::pcp

#endif
