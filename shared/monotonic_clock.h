// SPDX-License-Identifier: BSD-3-Clause
// The one clock for intervals and deadlines, which a step of the wall
// clock must not move. Header-only: the library and the stand-in platform
// each use it.
#ifndef UPNPCLIENT_MONOTONIC_CLOCK_H
#define UPNPCLIENT_MONOTONIC_CLOCK_H

#include <time.h>

#include <cstdint>

namespace upnpclient {

inline std::int64_t MonotonicMicroseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

inline std::int64_t MonotonicMilliseconds() {
    return MonotonicMicroseconds() / 1000;
}

// The moment milliseconds after the clock's start, as the waits that take
// a clock (pthread_cond_clockwait, clock_nanosleep) take it.
inline timespec MonotonicAt(std::int64_t milliseconds) {
    timespec at{};
    at.tv_sec = static_cast<time_t>(milliseconds / 1000);
    at.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    return at;
}

// The moment milliseconds from now, to the nanosecond.
inline timespec MonotonicDeadlineAfter(unsigned milliseconds) {
    constexpr long kNanosecondsPerSecond = 1000000000L;
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += milliseconds / 1000;
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (deadline.tv_nsec >= kNanosecondsPerSecond) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= kNanosecondsPerSecond;
    }
    return deadline;
}

}  // namespace upnpclient

#endif  // UPNPCLIENT_MONOTONIC_CLOCK_H
