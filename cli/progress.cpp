// SPDX-License-Identifier: BSD-3-Clause
#include "progress.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace upnpclient::cli {

namespace {

void WriteToStderr(const char *text, std::size_t length) {
    // Nothing useful is left to do when standard error fails.
    [[maybe_unused]] const ssize_t ignored = write(STDERR_FILENO, text, length);
}

}  // namespace

ProgressIndicator::ProgressIndicator(std::string activity, bool enabled)
    : activity_(std::move(activity)) {
    if (!enabled) return;
    stopSignals_.emplace(StopSignals::Action::kEraseLineAndEnd);
    thread_ = std::thread(&ProgressIndicator::Run, this);
}

ProgressIndicator::~ProgressIndicator() {
    if (!thread_.joinable()) return;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    stopRequested_.notify_one();
    thread_.join();
}

void ProgressIndicator::Run() {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    std::unique_lock<std::mutex> lock(mutex_);
    bool drawn = false;
    // The first line comes after a second: a quick discovery shows none.
    for (int seconds = 1;; ++seconds) {
        if (stopRequested_.wait_until(lock,
                                      start + std::chrono::seconds(seconds),
                                      [this] { return stopping_; }))
            break;
        char line[256];
        const int length =
            std::snprintf(line, sizeof line, "%supnpclient: %s... %d s",
                          kEraseLine, activity_.c_str(), seconds);
        if (length > 0) {
            WriteToStderr(line, std::min<std::size_t>(length, sizeof line - 1));
            drawn = true;
        }
    }
    if (drawn) WriteToStderr(kEraseLine, sizeof kEraseLine - 1);
}

}  // namespace upnpclient::cli
