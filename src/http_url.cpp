// SPDX-License-Identifier: BSD-3-Clause
#include "http_url.h"

#include <strings.h>

#include <cstring>

namespace upnpclient {

namespace {

// The digits of a port, however many leading zeros: *port is their value
// when that is a port at all, else 0. false when there is no digit or
// anything else stands among them.
bool ReadPort(const char *text, std::size_t length, unsigned short *port) {
    if (length == 0) return false;
    unsigned long number = 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        // Held just above the range, so that no run of digits overflows.
        if (number <= 65535)
            number = number * 10 + static_cast<unsigned long>(text[i] - '0');
    }
    *port = number >= 1 && number <= 65535 ? static_cast<unsigned short>(number)
                                           : 0;
    return true;
}

}  // namespace

bool ReadHttpUrl(const char *url, HttpUrl *parts) {
    constexpr char kScheme[] = "http://";
    constexpr std::size_t kSchemeLength = sizeof kScheme - 1;
    if (strncasecmp(url, kScheme, kSchemeLength) != 0) return false;
    const char *authority = url + kSchemeLength;
    const char *end = authority + std::strcspn(authority, "/?#");
    const auto length = static_cast<std::size_t>(end - authority);
    const char *afterHost;
    HttpUrl reading{};
    if (*authority == '[') {
        reading.host = authority + 1;
        const char *close = static_cast<const char *>(
            std::memchr(reading.host, ']', length - 1));
        if (close == nullptr || close == reading.host) return false;
        reading.hostLength = static_cast<std::size_t>(close - reading.host);
        reading.bracketed = true;
        afterHost = close + 1;
    } else {
        reading.host = authority;
        reading.hostLength = std::strcspn(authority, ":/?#");
        afterHost = authority + reading.hostLength;
        // A bracket outside a literal is no host that anyone would read
        // alike.
        if (std::strcspn(reading.host, "[]") < reading.hostLength) return false;
    }
    reading.port = 80;
    if (afterHost != end) {
        if (*afterHost != ':' ||
            !ReadPort(afterHost + 1,
                      static_cast<std::size_t>(end - afterHost - 1),
                      &reading.port))
            return false;
        reading.portGiven = true;
    }
    reading.path = end;
    *parts = reading;
    return true;
}

}  // namespace upnpclient
