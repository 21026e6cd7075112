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
// PCP (RFC 6887 section 8.1.1): the first wait 3 s spread by +-10 %, each
// next one twice the last, spread again; the RFC leaves the count and the
// whole time to the client, and this one stops after 3 sends and 10 s so
// that a verdict comes within seconds. NAT-PMP (RFC 6886 section 3.1):
// 250 ms doubling, here 4 sends, 3.75 s in all.
inline constexpr int kPcpSends = 3;
inline constexpr std::int64_t kPcpFirstWaitMs = 3000;
inline constexpr std::int64_t kPcpLimitMs = 10000;
inline constexpr int kNatPmpSends = 4;
inline constexpr std::int64_t kNatPmpFirstWaitMs = 250;
inline constexpr std::int64_t kNatPmpLimitMs = 3750;
// Answers that fail the checks are dropped; past this many in one exchange
// the exchange gives up rather than read a flood.
inline constexpr int kMaxDroppedAnswers = 64;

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
