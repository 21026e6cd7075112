// SPDX-License-Identifier: BSD-3-Clause
#include "text.h"

#include <strings.h>

#include <cstring>

#include "log.h"

namespace upnpclient {

void JoinText(char *destination, std::size_t size, const char *first,
              const char *second) {
    std::snprintf(destination, size, "%s%s", first, second);
}

bool PortInRange(int value, const char *what) {
    if (IsPort(value)) return true;
    UPNPC_ERROR("%s %d is out of range (0-65535)", what, value);
    return false;
}

PortText MakePortText(int value) {
    PortText port;
    std::snprintf(port.text, sizeof port.text, "%d", value);
    return port;
}

bool FormatPortText(int value, const char *what, PortText *out) {
    if (!PortInRange(value, what)) return false;
    *out = MakePortText(value);
    return true;
}

const char *ProtocolWord(const char *protocol) {
    return strcasecmp(protocol, "TCP") == 0 ? "TCP" : "UDP";
}

const char *ErrnoText(int error, char *buffer, std::size_t size) {
    // The GNU strerror_r may return a static text instead of filling ours.
    return strerror_r(error, buffer, size);
}

}  // namespace upnpclient
