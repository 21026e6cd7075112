// SPDX-License-Identifier: BSD-3-Clause
// Helpers that the stand-in platform's files share; none is exported.
// Tests reach them through the platform's static library.
#ifndef UPNPCLIENT_PLATFORM_INTERNAL_H
#define UPNPCLIENT_PLATFORM_INTERNAL_H

#include <atomic>
#include <cstddef>
#include <cstdio>

#include "upnpclient-platform-standin.h"

namespace upnpclient::platform {

// The part of a source path after its last '/': the last-error record
// carries short file names, whatever path the build passed in __FILE__.
constexpr const char *BaseName(const char *path) {
    const char *base = path;
    for (const char *p = path; *p != '\0'; ++p) {
        if (*p == '/') base = p + 1;
    }
    return base;
}

// White space as isspace() sees it in the C locale, whatever locale the
// host has set, and safe for bytes above 0x7F.
constexpr bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Cuts the white space off the end of text in place and returns a pointer
// to its first character that is not white space.
char *TrimView(char *text);

// Reads one line into buffer without its line feed. A line too long for
// the buffer keeps its first size - 1 characters and sets *cut; the rest of
// it is read and dropped, so it never reads as a line of its own. False at
// the end of the file or on a read error (then ferror(file) tells).
bool ReadLine(std::FILE *file, char *buffer, std::size_t size, bool *cut);

// The default gateway of a table in the format of /proc/net/route, as
// QUVONetDefaultGatewayGet() reports it. gateway must not be null and size
// must be positive.
int DefaultGatewayFromRouteTable(std::FILE *table, char *gateway, int size);

// Whether a syslog daemon listens on a socket, asked of the socket at most
// once per interval. Without a listener the C library's syslog() connects
// anew for every line (and drops it); this lets those lines be dropped
// without a connect. Safe to call from several threads at once.
class SyslogProbe {
public:
    static constexpr long long kIntervalSeconds = 5;

    explicit SyslogProbe(const char *socketPath) : socketPath_(socketPath) {}
    // nowSeconds: a monotonic clock's reading. The first call asks.
    bool Listening(long long nowSeconds);

private:
    const char *socketPath_;
    std::atomic<bool> asked_{false};
    std::atomic<long long> nextAsk_{0};
    std::atomic<bool> listening_{false};
};

}  // namespace upnpclient::platform

// Records the failure as the calling thread's last error, with this file's
// short name and line, and yields -1 for the caller to return.
#define UPNPCLIENT_PLATFORM_FAIL(code)                                 \
    (QLIBCErrSetEx((code), ::upnpclient::platform::BaseName(__FILE__), \
                   __LINE__),                                          \
     -1)

#endif  // UPNPCLIENT_PLATFORM_INTERNAL_H
