// SPDX-License-Identifier: BSD-3-Clause
// A one-line progress indicator on standard error for the long wait of
// discovery.
#ifndef UPNPCLIENT_CLI_PROGRESS_H
#define UPNPCLIENT_CLI_PROGRESS_H

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "stop_signals.h"

namespace upnpclient::cli {

// While the object lives, a thread of its own rewrites one line on standard
// error each second: "upnpclient: ACTIVITY... N s". The line goes away when
// the object does, and also when SIGINT or SIGTERM ends the program
// meanwhile, so the terminal is left clean. Shows nothing unless enabled.
class ProgressIndicator {
public:
    ProgressIndicator(std::string activity, bool enabled);
    ProgressIndicator(const ProgressIndicator &) = delete;
    ProgressIndicator &operator=(const ProgressIndicator &) = delete;
    ~ProgressIndicator();

private:
    void Run();

    const std::string activity_;
    std::mutex mutex_;
    std::condition_variable stopRequested_;
    bool stopping_ = false;
    std::optional<StopSignals> stopSignals_;
    std::thread thread_;
};

}  // namespace upnpclient::cli

#endif  // UPNPCLIENT_CLI_PROGRESS_H
