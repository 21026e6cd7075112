// SPDX-License-Identifier: BSD-3-Clause
// The stand-in platform's log function: one line per call, to syslog or to
// standard error, and to a program's own sink.
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "monotonic_clock.h"
#include "platform_internal.h"
#include "utf8.h"

namespace {

// Room for the text of one line, its line feed and the terminator; the
// text of a longer line is cut.
constexpr std::size_t kLineSize = 1024;

// No output has been chosen yet: the environment decides at first use.
constexpr int kOutputUnset = -1;

std::atomic<int> gOutput{kOutputUnset};
std::atomic<int> gMaxLevel{LOG_DEBUG};

// Keeps lines of different threads apart even when the kernel would split
// a write, as it may for a terminal or a pipe that is nearly full.
std::mutex gStderrMutex;

// Held while the sink runs, so that a sink that has been replaced is never
// called again once QUVOPFDLogSetSink() has returned.
std::mutex gSinkMutex;
QUVO_LOG_SINK gSink = nullptr;
void *gSinkCookie = nullptr;

int Output() {
    int output = gOutput.load(std::memory_order_relaxed);
    if (output != kOutputUnset) return output;
    const char *wanted = std::getenv("UPNPCLIENT_LOG");
    const int fromEnvironment =
        wanted != nullptr && std::strcmp(wanted, "stderr") == 0
            ? QUVO_LOG_TO_STDERR
            : QUVO_LOG_TO_SYSLOG;
    // A choice made meanwhile by QUVOPFDLogSetOutput() wins.
    if (gOutput.compare_exchange_strong(output, fromEnvironment,
                                        std::memory_order_relaxed)) {
        return fromEnvironment;
    }
    return output;
}

// "module:line: message" into line, cut to fit and without the message's
// own line feed; returns the length of the text, and in *messageStart
// where the message begins.
std::size_t FormatLine(char (&line)[kLineSize], const char *module,
                       int sourceLine, const char *format, va_list args,
                       std::size_t *messageStart) {
    // One byte stays free for the line feed that standard error gets.
    constexpr std::size_t kTextRoom = kLineSize - 1;
    const int prefix =
        std::snprintf(line, kTextRoom,
                      "%s:%d: ", module != nullptr ? module : "?", sourceLine);
    std::size_t length =
        std::min<std::size_t>(std::max(prefix, 0), kTextRoom - 1);
    *messageStart = length;
    const int message =
        std::vsnprintf(line + length, kTextRoom - length, format, args);
    length =
        std::min<std::size_t>(length + std::max(message, 0), kTextRoom - 1);
    if (length > 0 && line[length - 1] == '\n') line[--length] = '\0';
    return length;
}

// A line's text with every control byte written as "\xHH": C0, DEL, C1
// (U+0080 to U+009F in UTF-8) and every byte that is not UTF-8. Log lines
// carry texts from the network (a rogue's location), which must not drive
// the terminal.
// Room for the escaped text and the line feed that follows it.
constexpr std::size_t kEscapedSize = (kLineSize - 1) * 4 + 2;

std::size_t EscapeControls(const char *text, std::size_t length,
                           char (&escaped)[kEscapedSize]) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(text);
    std::size_t written = 0;
    for (std::size_t at = 0; at < length;) {
        unsigned long character = 0;
        std::size_t size =
            upnpclient::utf8::CharacterAt(bytes + at, length - at, &character);
        const bool escape = size == 0 || upnpclient::utf8::IsControl(character);
        if (size == 0) size = 1;
        for (std::size_t i = 0; i < size; ++i, ++at) {
            if (escape) {
                std::snprintf(escaped + written, kEscapedSize - written,
                              "\\x%02X", bytes[at]);
                written += 4;
            } else {
                escaped[written++] = static_cast<char>(bytes[at]);
            }
        }
    }
    return written;
}

void WriteToStderr(const char *text, std::size_t length) {
    const std::lock_guard<std::mutex> lock(gStderrMutex);
    while (length > 0) {
        const ssize_t written = write(STDERR_FILENO, text, length);
        if (written < 0) {
            if (errno == EINTR) continue;
            return;
        }
        text += written;
        length -= static_cast<std::size_t>(written);
    }
}

long long MonotonicSeconds() {
    return upnpclient::MonotonicMilliseconds() / 1000;
}

// The socket the C library's syslog() sends to.
upnpclient::platform::SyslogProbe gSyslogProbe(_PATH_LOG);

}  // namespace

namespace upnpclient::platform {

bool SyslogProbe::Listening(long long nowSeconds) {
    if (asked_.load(std::memory_order_acquire) &&
        nowSeconds < nextAsk_.load(std::memory_order_relaxed))
        return listening_.load(std::memory_order_relaxed);
    // Threads that find the answer due at once may each ask; that is rare
    // and gives the same answer.
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath_);
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const bool listening =
        fd >= 0 && connect(fd, reinterpret_cast<const sockaddr *>(&address),
                           sizeof address) == 0;
    if (fd >= 0) close(fd);
    listening_.store(listening, std::memory_order_relaxed);
    nextAsk_.store(nowSeconds + kIntervalSeconds, std::memory_order_relaxed);
    asked_.store(true, std::memory_order_release);
    return listening;
}

}  // namespace upnpclient::platform

extern "C" {

int QUVOPFDLog(int level, const char *format, const char *module, int line,
               ...) {
    if (format == nullptr) return -1;
    if (level > gMaxLevel.load(std::memory_order_relaxed)) return 0;
    // Callers may log between a failing call and their look at errno.
    const int savedErrno = errno;
    char text[kLineSize];
    va_list args;
    va_start(args, line);
    std::size_t messageStart = 0;
    std::size_t length =
        FormatLine(text, module, line, format, args, &messageStart);
    va_end(args);
    {
        const std::lock_guard<std::mutex> lock(gSinkMutex);
        if (gSink != nullptr)
            gSink(gSinkCookie, level, module != nullptr ? module : "?", line,
                  text + messageStart);
    }
    if (Output() == QUVO_LOG_TO_STDERR) {
        char escaped[kEscapedSize];
        std::size_t escapedLength = EscapeControls(text, length, escaped);
        escaped[escapedLength++] = '\n';
        WriteToStderr(escaped, escapedLength);
    } else if (gSyslogProbe.Listening(MonotonicSeconds())) {
        // The priority alone keeps the facility that the host may have
        // chosen with openlog(); the library does not change its identity.
        syslog(std::clamp(level, LOG_EMERG, LOG_DEBUG), "%s", text);
    }
    errno = savedErrno;
    return 0;
}

void QUVOPFDLogSetOutput(int output) {
    if (output == QUVO_LOG_TO_SYSLOG || output == QUVO_LOG_TO_STDERR) {
        gOutput.store(output, std::memory_order_relaxed);
    }
}

void QUVOPFDLogSetLevel(int maxLevel) {
    gMaxLevel.store(maxLevel, std::memory_order_relaxed);
}

void QUVOPFDLogSetSink(QUVO_LOG_SINK sink, void *cookie) {
    const std::lock_guard<std::mutex> lock(gSinkMutex);
    gSink = sink;
    gSinkCookie = cookie;
}

}  // extern "C"
