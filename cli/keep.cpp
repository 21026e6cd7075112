// SPDX-License-Identifier: BSD-3-Clause
// keep: holds a mapping for as long as the tool runs, puts it back when it
// goes missing, and deletes it when the tool is told to stop.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>
#include <iostream>

#include "command.h"

namespace upnpclient::cli {

namespace {

// The signal handler may only touch these: the flag, and the write end of
// a pipe whose read end wakes the wait at once.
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

// SIGINT and SIGTERM ask to stop while the object lives; the interrupted
// calls go on (SA_RESTART), and the wait between checks ends at once.
class StopSignals {
public:
    StopSignals() {
        if (pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) pipe_[0] = pipe_[1] = -1;
        gWakeFd = pipe_[1];
        wake_ = pipe_[0];
        struct sigaction stop {};
        stop.sa_handler = RequestStop;
        stop.sa_flags = SA_RESTART;
        sigemptyset(&stop.sa_mask);
        sigaction(SIGINT, &stop, &previousInterrupt_);
        sigaction(SIGTERM, &stop, &previousTerminate_);
    }
    ~StopSignals() {
        sigaction(SIGINT, &previousInterrupt_, nullptr);
        sigaction(SIGTERM, &previousTerminate_, nullptr);
        gWakeFd = -1;
        for (const int fd : pipe_)
            if (fd >= 0) close(fd);
    }
    StopSignals(const StopSignals &) = delete;
    StopSignals &operator=(const StopSignals &) = delete;

    // Waits the given seconds; true as soon as a stop has been asked for.
    bool WaitFor(int seconds) {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point end =
            Clock::now() + std::chrono::seconds(seconds);
        while (gStopRequested == 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(
                    end - Clock::now());
            if (left.count() <= 0) return false;
            pollfd wake{wake_, POLLIN, 0};
            // Without a pipe the wait still ends within a second of a signal.
            const int timeout = static_cast<int>(
                wake.fd >= 0 ? left.count()
                             : std::min<long long>(left.count(), 1000));
            // A pipe that poll() cannot watch is given up: the wait goes on
            // in steps of a second.
            if (poll(&wake, wake.fd >= 0 ? 1 : 0, timeout) < 0 &&
                errno != EINTR)
                wake_ = -1;
        }
        return true;
    }

private:
    int pipe_[2];
    int wake_;  // the read end, while poll() can watch it
    struct sigaction previousInterrupt_ {};
    struct sigaction previousTerminate_ {};
};

std::string LocalTime() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
    return text;
}

class Keeper {
public:
    explicit Keeper(const Context &context)
        : context_(context),
          port_(context.mapping.port),
          internalPort_(context.mapping.internalPort),
          protocol_(context.mapping.protocol),
          name_(PortName(port_, protocol_)) {}

    int Run() {
        StopSignals stop;
        if (const std::optional<int> refused = Start()) return *refused;
        while (!stop.WaitFor(context_.options.intervalSeconds)) Check();
        return Stop();
    }

private:
    enum class State { kHeld, kGone, kTaken, kUnknown };

    // One line: the time, the event, the mapping, and what else it tells.
    void Report(std::string_view event, const std::string &text,
                Json extra = Json::object()) {
        if (context_.options.json) {
            Json line = {{"time", LocalTime()},
                         {"event", event},
                         {"protocol", ProtocolName(protocol_)},
                         {"external_port", port_},
                         {"internal_client", context_.hostAddress},
                         {"internal_port", internalPort_}};
            line.update(extra);
            WriteJson(std::cout, line);
        } else {
            // The text may name another device's client, as its gateway
            // wrote it.
            std::cout << LocalTime() << ' ' << event << ' ' << name_
                      << Printable(text) << '\n';
        }
        std::cout.flush();
    }

    std::string Target() const {
        return " -> " + std::string(context_.hostAddress) + ":" +
               std::to_string(internalPort_);
    }

    static std::string HolderText(const PortMapping &entry) {
        return std::string(entry.internalClient) + ":" +
               std::to_string(entry.internalPort);
    }

    // What failed, with the gateway's reason when it gave one.
    std::string WithGatewayReason(const std::string &what) const {
        const std::string reason = GatewayFailure(*context_.client);
        return reason.empty() ? what : what + ": " + reason;
    }

    bool IsOurs(const PortMapping &entry) const {
        return HolderOf(entry, context_.hostAddress) == Holder::kThisHost &&
               entry.internalPort == internalPort_;
    }

    // Adds the mapping, or takes over this host's own mapping of the
    // port, which a keep that was killed leaves behind; the exit status
    // when neither works.
    std::optional<int> Start() {
        Client &client = *context_.client;
        switch (client.AddMapping(context_.hostAddress, port_, internalPort_,
                                  protocol_)) {
            case Status::kOk:
                Report("added", Target());
                state_ = State::kHeld;
                return std::nullopt;
            case Status::kOccupied:
                break;
            default:
                return Failure("could not map " + name_);
        }
        const Outcome<PortMapping> entry = client.FindMapping(port_, protocol_);
        if (entry && IsOurs(*entry)) {
            Report("present", Target() + ", already mapped to this host");
            state_ = State::kHeld;
            return std::nullopt;
        }
        if (!entry) return Failure("could not tell who holds " + name_);
        return Fail(name_ + " is already mapped to " + HolderText(*entry) +
                    "; nothing was sent");
    }

    int Failure(const std::string &what) const {
        return Fail(WithGatewayReason(what));
    }

    void Check() {
        Client &client = *context_.client;
        const Outcome<PortMapping> entry = client.FindMapping(port_, protocol_);
        if (entry.status() == Status::kNotFound ||
            (entry &&
             HolderOf(*entry, context_.hostAddress) == Holder::kFree)) {
            Restore();
        } else if (!entry) {
            Trouble("could not check it");
        } else if (IsOurs(*entry)) {
            if (state_ != State::kHeld) Report("present", Target());
            state_ = State::kHeld;
            error_.clear();
        } else {
            const std::string holder = HolderText(*entry);
            if (state_ != State::kTaken || holder != holder_)
                Report("taken", " by " + holder,
                       {{"holder_client", entry->internalClient},
                        {"holder_port", entry->internalPort}});
            state_ = State::kTaken;
            holder_ = holder;
            error_.clear();
        }
    }

    // The mapping is gone (a router that restarted, or someone deleted
    // it): add it again.
    void Restore() {
        if (state_ != State::kGone)
            Report("gone", ": the gateway no longer maps it");
        state_ = State::kGone;
        switch (context_.client->AddMapping(context_.hostAddress, port_,
                                            internalPort_, protocol_)) {
            case Status::kOk:
                Report("restored", Target());
                state_ = State::kHeld;
                error_.clear();
                break;
            case Status::kOccupied:
                // Taken meanwhile: the next check tells by whom.
                break;
            default:
                Trouble("could not map it again");
        }
    }

    // A failure that the next check may mend; told once until it changes.
    void Trouble(const std::string &what) {
        const std::string error = WithGatewayReason(what);
        if (error != error_) Report("failed", ": " + error, {{"error", error}});
        if (state_ != State::kGone) state_ = State::kUnknown;
        error_ = error;
    }

    int Stop() {
        if (state_ == State::kTaken) {
            Report("stopped", ", held by " + holder_ + ": left alone");
            return 0;
        }
        switch (context_.client->DeleteMapping(context_.hostAddress, port_,
                                               protocol_)) {
            case Status::kOk:
            case Status::kNotFound:
                Report("deleted", "");
                return 0;
            case Status::kOccupied:
                Report("stopped", ", held by another device: left alone");
                return 0;
            default:
                return Failure("could not delete " + name_);
        }
    }

    const Context &context_;
    const int port_;
    const int internalPort_;
    const Protocol protocol_;
    const std::string name_;
    State state_ = State::kUnknown;
    std::string holder_;  // who holds the port, while taken
    std::string error_;   // the failure last told, until a check succeeds
};

}  // namespace

int Keep(const Context &context) { return Keeper(context).Run(); }

}  // namespace upnpclient::cli
