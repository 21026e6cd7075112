// SPDX-License-Identifier: BSD-3-Clause
#include "change_hook.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "command.h"

extern char **environ;

namespace upnpclient::cli {

namespace {

// A hook that runs longer is ended; keep's renewals never wait for it.
constexpr auto kHookLimit = std::chrono::seconds(60);
constexpr auto kReapPause = std::chrono::milliseconds(50);

constexpr const char *kVariables[] = {
    "UPNPCLIENT_EXTERNAL_PORT=",  "UPNPCLIENT_EXTERNAL_IP=",
    "UPNPCLIENT_PROTOCOL=",       "UPNPCLIENT_INTERNAL_PORT=",
    "UPNPCLIENT_REQUESTED_PORT=", "UPNPCLIENT_PREVIOUS_PORT="};

bool IsOurs(const char *entry) {
    for (const char *variable : kVariables)
        if (std::strncmp(entry, variable, std::strlen(variable)) == 0)
            return true;
    return false;
}

// Waits for the hook to end, or ends it once it has run too long, and says
// so when it failed.
void Reap(pid_t hook) {
    const auto deadline = std::chrono::steady_clock::now() + kHookLimit;
    int status = 0;
    for (;;) {
        const pid_t ended = waitpid(hook, &status, WNOHANG);
        if (ended == hook) break;
        if (ended < 0) return;
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(hook, SIGKILL);
            waitpid(hook, &status, 0);
            Warn(
                "warning: the --on-change command ran for a minute and "
                "was ended");
            return;
        }
        std::this_thread::sleep_for(kReapPause);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        Warn("warning: the --on-change command failed (" +
             (WIFEXITED(status)
                  ? "status " + std::to_string(WEXITSTATUS(status))
                  : "signal " + std::to_string(WTERMSIG(status))) +
             ")");
}

}  // namespace

bool ChangeWatch::Granted(int externalPort, const std::string &externalIp,
                          int *previousPort) {
    const bool change = granted_
                            ? externalPort != lastPort_ || externalIp != lastIp_
                            : externalPort != lastPort_;
    *previousPort = granted_ ? lastPort_ : 0;
    granted_ = true;
    lastPort_ = externalPort;
    lastIp_ = externalIp;
    return change;
}

std::vector<std::string> ChangeEnvironment(const MappingChange &change) {
    const auto number = [](int value) { return std::to_string(value); };
    return {kVariables[0] + number(change.externalPort),
            kVariables[1] + change.externalIp,
            kVariables[2] + std::string(ProtocolName(change.protocol)),
            kVariables[3] + number(change.internalPort),
            kVariables[4] + number(change.requestedPort),
            kVariables[5] +
                (change.previousPort == 0 ? "" : number(change.previousPort))};
}

bool RunChangeHook(const std::string &command, const MappingChange &change) {
    std::vector<std::string> environment = ChangeEnvironment(change);
    // The caller's own values of these names would be ambiguous.
    for (char **entry = environ; *entry != nullptr; ++entry)
        if (!IsOurs(*entry)) environment.emplace_back(*entry);
    std::vector<char *> envp;
    for (std::string &entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string shell = "sh", option = "-c", script = command;
    char *argv[] = {shell.data(), option.data(), script.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null",
                                     O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    pid_t hook = 0;
    const int started =
        posix_spawn(&hook, "/bin/sh", &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) {
        Warn(std::string("warning: could not start the --on-change command: ") +
             std::strerror(started));
        return false;
    }
    std::thread(Reap, hook).detach();
    return true;
}

}  // namespace upnpclient::cli
