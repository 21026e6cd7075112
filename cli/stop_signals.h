// SPDX-License-Identifier: BSD-3-Clause
// SIGINT and SIGTERM: the one place of the tool that handles them.
#ifndef UPNPCLIENT_CLI_STOP_SIGNALS_H
#define UPNPCLIENT_CLI_STOP_SIGNALS_H

#include <chrono>
#include <csignal>

namespace upnpclient::cli {

// Carriage return, then erase to the end of the line: how a line on
// standard error is drawn over, and cleared at a stop signal.
inline constexpr char kEraseLine[] = "\r\033[K";

// While the object lives, SIGINT and SIGTERM do what its action says;
// then the handling that was before comes back.
class StopSignals {
public:
    enum class Action {
        // The line on standard error is erased, then the signal ends the
        // program as it would have, so that the terminal is left clean.
        kEraseLineAndEnd,
        // A stop is asked for: Requested() turns true and WaitFor() ends
        // at once; the calls that the signal interrupted go on.
        kRequestStop,
    };

    explicit StopSignals(Action action);
    StopSignals(const StopSignals &) = delete;
    StopSignals &operator=(const StopSignals &) = delete;
    ~StopSignals();

    bool Requested() const;
    // Waits the given time; true as soon as a stop has been asked for.
    bool WaitFor(std::chrono::milliseconds time);

private:
    int pipe_[2] = {-1, -1};
    int wake_ = -1;  // the read end, while poll() can watch it
    struct sigaction previousInterrupt_ {};
    struct sigaction previousTerminate_ {};
};

}  // namespace upnpclient::cli

#endif  // UPNPCLIENT_CLI_STOP_SIGNALS_H
