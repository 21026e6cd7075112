// SPDX-License-Identifier: BSD-3-Clause
// The one clock for intervals and deadlines, which a step of the wall
// clock must not move. Header-only: the library and the stand-in platform
// each use it.
#ifndef UPNPCLIENT_MONOTONIC_CLOCK_H
#define UPNPCLIENT_MONOTONIC_CLOCK_H

#include <time.h>

#include <cstdint>

namespace upnpclient {

inline std::int64_t MonotonicMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace upnpclient

#endif  // UPNPCLIENT_MONOTONIC_CLOCK_H
