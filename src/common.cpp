// SPDX-License-Identifier: BSD-3-Clause
#include <strings.h>

#include <cstring>

#include "internal.h"

namespace upnpclient {

bool Initialised(const QUVO_UPNP *record) {
    if (record->isInit != 0) return true;
    UPNPC_ERROR_TEXT("libupnp SDK not initiate");
    return false;
}

bool IsIPService(const char *serviceType) {
    return std::strncmp(serviceType, kIPServicePrefix,
                        kIPServicePrefixLength) == 0;
}

bool IsPPPService(const char *serviceType) {
    return std::strncmp(serviceType, kPPPServicePrefix,
                        kPPPServicePrefixLength) == 0;
}

void JoinText(char *destination, std::size_t size, const char *first,
              const char *second) {
    std::snprintf(destination, size, "%s%s", first, second);
}

bool PortInRange(int value, const char *what) {
    if (IsPort(value)) return true;
    UPNPC_ERROR("%s %d is out of range (0-65535)", what, value);
    return false;
}

bool FormatPortText(int value, const char *what, PortText *out) {
    if (!PortInRange(value, what)) return false;
    std::snprintf(out->text, sizeof out->text, "%d", value);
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
