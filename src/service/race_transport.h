// SPDX-License-Identifier: BSD-3-Clause
// The PCP side of the protocol race: a transport whose exchanges end at the
// caller's bound, or as soon as the race no longer needs them. An
// exchange's own schedule (up to 10 s for PCP, 3.75 s for NAT-PMP) knows
// neither.
#ifndef UPNPCLIENT_SERVICE_RACE_TRANSPORT_H
#define UPNPCLIENT_SERVICE_RACE_TRANSPORT_H

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "pcp/transport.h"

namespace upnpclient {

class RaceTransport final : public pcp::Transport {
public:
    // Bounded by boundMs from now, on the inner transport's clock.
    RaceTransport(pcp::Transport &inner, std::uint32_t boundMs)
        : inner_(inner), giveUpMs_(inner.NowMs() + boundMs) {}

    // From any thread: the exchange under way ends within one slice.
    void Cancel() { cancelled_.store(true, std::memory_order_release); }
    bool Cancelled() const {
        return cancelled_.load(std::memory_order_acquire);
    }
    // Whether the exchanges are over: the race needs them no more, or the
    // bound has passed.
    bool Over() { return Cancelled() || inner_.NowMs() >= giveUpMs_; }

    // Once the exchanges are over nothing more goes out: the exchange ends
    // as after a local failure.
    bool Send(const std::uint8_t *data, std::size_t length,
              bool *refused) override {
        if (!Over()) return inner_.Send(data, length, refused);
        *refused = false;
        return false;
    }

    // Waits in slices, so that a cancel ends the wait soon, and never past
    // the bound. Once the exchanges are over, the rest of the schedule
    // passes at once: the clock skips the time asked for, so the exchange
    // ends with no answer, as it would have at the end of its schedule.
    pcp::Received Receive(pcp::Channel channel, int timeoutMs,
                          std::uint8_t *buffer, std::size_t capacity,
                          std::size_t *length, pcp::Sender *sender) override {
        if (Over()) {
            skippedMs_ += timeoutMs;
            return pcp::Received::kTimeout;
        }
        const std::int64_t left = giveUpMs_ - inner_.NowMs();
        const int slice = static_cast<int>(std::min<std::int64_t>(
            {static_cast<std::int64_t>(timeoutMs), left, kSliceMs}));
        return inner_.Receive(channel, slice, buffer, capacity, length, sender);
    }

    std::int64_t NowMs() override { return inner_.NowMs() + skippedMs_; }

    bool RandomBytes(std::uint8_t *out, std::size_t length) override {
        return inner_.RandomBytes(out, length);
    }

    // The race's own bound ends the exchanges; the inner one's holds too.
    std::int64_t ExchangeLimitMs() override { return inner_.ExchangeLimitMs(); }
    pcp::Refusals &HeldRefusals() override { return inner_.HeldRefusals(); }

private:
    // How soon a cancel ends a wait.
    static constexpr std::int64_t kSliceMs = 20;

    pcp::Transport &inner_;
    const std::int64_t giveUpMs_;
    std::int64_t skippedMs_ = 0;
    std::atomic<bool> cancelled_{false};
};

}  // namespace upnpclient

#endif
