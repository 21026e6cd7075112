// SPDX-License-Identifier: BSD-3-Clause
#include "stop_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace upnpclient::cli {

namespace {

// The handlers may only touch these: the flag, and the write end of a pipe
// whose read end wakes the wait at once.
volatile std::sig_atomic_t gStopRequested = 0;
int gWakeFd = -1;

extern "C" void RequestStop(int) {
    const int savedErrno = errno;
    gStopRequested = 1;
    const char byte = 0;
    // A full pipe already holds a wake-up.
    [[maybe_unused]] const ssize_t ignored = write(gWakeFd, &byte, 1);
    errno = savedErrno;
}

extern "C" void EraseLineAndEnd(int signalNumber) {
    // Nothing useful is left to do when standard error fails.
    [[maybe_unused]] const ssize_t ignored =
        write(STDERR_FILENO, kEraseLine, sizeof kEraseLine - 1);
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

}  // namespace

StopSignals::StopSignals(Action action) {
    struct sigaction handling {};
    sigemptyset(&handling.sa_mask);
    if (action == Action::kRequestStop) {
        if (pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) pipe_[0] = pipe_[1] = -1;
        gStopRequested = 0;
        gWakeFd = pipe_[1];
        wake_ = pipe_[0];
        handling.sa_handler = RequestStop;
        handling.sa_flags = SA_RESTART;
    } else {
        handling.sa_handler = EraseLineAndEnd;
    }
    sigaction(SIGINT, &handling, &previousInterrupt_);
    sigaction(SIGTERM, &handling, &previousTerminate_);
}

StopSignals::~StopSignals() {
    sigaction(SIGINT, &previousInterrupt_, nullptr);
    sigaction(SIGTERM, &previousTerminate_, nullptr);
    if (pipe_[1] < 0) return;
    gWakeFd = -1;
    for (const int fd : pipe_) close(fd);
}

bool StopSignals::Requested() const { return gStopRequested != 0; }

bool StopSignals::WaitFor(std::chrono::milliseconds time) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + time;
    while (!Requested()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - Clock::now());
        if (left.count() <= 0) return false;
        pollfd wake{wake_, POLLIN, 0};
        // Without a pipe the wait still ends within a second of a signal.
        const int timeout = static_cast<int>(
            wake.fd >= 0 ? left.count()
                         : std::min<long long>(left.count(), 1000));
        // A pipe that poll() cannot watch is given up: the wait goes on in
        // steps of a second.
        if (poll(&wake, wake.fd >= 0 ? 1 : 0, timeout) < 0 && errno != EINTR)
            wake_ = -1;
    }
    return true;
}

}  // namespace upnpclient::cli
