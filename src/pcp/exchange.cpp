// SPDX-License-Identifier: BSD-3-Clause
#include "pcp/exchange.h"

#include <algorithm>

#include "log.h"

namespace upnpclient::pcp {

namespace {

// RAND of RFC 6887: uniform from -0.1 to 0.1.
double Spread(Transport &transport) {
    std::uint8_t bytes[2] = {};
    if (!transport.RandomBytes(bytes, sizeof bytes)) return 0.0;
    const unsigned value = static_cast<unsigned>(bytes[0]) << 8 | bytes[1];
    return static_cast<double>(value) / 65535.0 * 0.2 - 0.1;
}

const char *VersionName(std::uint8_t version) {
    return version == kPcpVersion ? "PCP" : "NAT-PMP";
}

}  // namespace

std::int64_t NextWaitMs(bool isPcp, std::int64_t previousWaitMs,
                        double spread) {
    if (!isPcp)
        return previousWaitMs == 0 ? kNatPmpFirstWaitMs : 2 * previousWaitMs;
    const double wait =
        previousWaitMs == 0
            ? (1.0 + spread) * static_cast<double>(kPcpFirstWaitMs)
            : (2.0 + spread) * static_cast<double>(previousWaitMs);
    if (wait > static_cast<double>(kPcpLongestWaitMs))
        return static_cast<std::int64_t>(
            (1.0 + spread) * static_cast<double>(kPcpLongestWaitMs));
    return static_cast<std::int64_t>(wait);
}

Outcome Exchange(Transport &transport, const Expectation &expected,
                 const std::uint8_t *request, std::size_t length,
                 Answer *answer) {
    const bool isPcp = expected.version == kPcpVersion;
    const std::int64_t start = transport.NowMs();
    const std::int64_t asked = transport.ExchangeLimitMs();
    const std::int64_t giveUp = start + (asked > 0 ? asked
                                         : isPcp   ? kPcpLimitMs
                                                   : kNatPmpLimitMs);
    std::int64_t waitMs = 0;
    int dropped = 0;

    for (int send = 0; isPcp || send < kNatPmpSends; ++send) {
        bool refused = false;
        if (!transport.Send(request, length, &refused)) {
            if (refused) return Outcome::kRefused;
            UPNPC_ERROR("failed to send a %s request to the gateway",
                        VersionName(expected.version));
            return Outcome::kFailed;
        }
        waitMs = NextWaitMs(isPcp, waitMs, isPcp ? Spread(transport) : 0.0);
        // NAT-PMP's last send waits out the whole time that is left.
        const std::int64_t resend =
            !isPcp && send + 1 == kNatPmpSends
                ? giveUp
                : std::min(giveUp, transport.NowMs() + waitMs);
        for (;;) {
            const std::int64_t now = transport.NowMs();
            if (now >= resend) break;
            std::uint8_t datagram[kPcpMaxSize + 4];
            std::size_t received = 0;
            Sender sender{};
            const int timeout =
                static_cast<int>(std::min<std::int64_t>(resend - now, 60000));
            switch (transport.Receive(Channel::kRequest, timeout, datagram,
                                      sizeof datagram, &received, &sender)) {
                case Received::kTimeout:
                    continue;
                case Received::kRefused:
                    return Outcome::kRefused;
                case Received::kFailed:
                    UPNPC_ERROR("failed to receive a %s answer",
                                VersionName(expected.version));
                    return Outcome::kFailed;
                case Received::kDatagram:
                    break;
            }
            const Verdict verdict =
                ReadAnswer(expected, sender, datagram, received, answer);
            if (verdict == Verdict::kAccepted) return Outcome::kAnswered;
            if (verdict == Verdict::kOlderVersion)
                return Outcome::kOlderVersion;
            // Counted only as far as the log needs: a flood is not.
            if (dropped < kLoggedDrops) {
                ++dropped;
                char from[kSenderTextSize];
                FormatSender(sender, from, sizeof from);
                UPNPC_INFO("ignored a %s answer from %s: %s%s",
                           VersionName(expected.version), from,
                           VerdictText(verdict),
                           dropped == kLoggedDrops
                               ? " (no more are logged in this exchange)"
                               : "");
            }
        }
        if (transport.NowMs() >= giveUp) break;
    }
    return Outcome::kNoAnswer;
}

}  // namespace upnpclient::pcp
