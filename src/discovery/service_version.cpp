// SPDX-License-Identifier: BSD-3-Clause
#include "discovery/service_version.h"

#include <cstring>

#include "internal.h"

namespace upnpclient {

namespace {

// Programs talk to one gateway at a time, seldom to a few in turn; the
// oldest is forgotten first, which costs only the faster way of listing.
constexpr int kRemembered = 4;

struct RememberedService {
    char actionURL[kTextSize];
    int version;
};

// Guarded by gDiscoveryMutex.
RememberedService gServices[kRemembered];
int gNextSlot = 0;

}  // namespace

int ServiceVersion(const char *serviceType, unsigned long prefixLength) {
    const char *digits = serviceType + prefixLength;
    // Versions are small; more digits than this are no version of ours.
    constexpr std::size_t kMaxDigits = 4;
    const std::size_t length = std::strlen(digits);
    if (length == 0 || length > kMaxDigits ||
        std::strspn(digits, "0123456789") != length)
        return 0;
    int version = 0;
    for (const char *digit = digits; *digit != '\0'; ++digit)
        version = version * 10 + (*digit - '0');
    return version;
}

void RememberIPServiceVersion(const char *actionURL, int version) {
    if (actionURL[0] == '\0') return;
    RememberedService *slot = nullptr;
    for (RememberedService &service : gServices)
        if (std::strcmp(service.actionURL, actionURL) == 0) slot = &service;
    if (slot == nullptr) {
        slot = &gServices[gNextSlot];
        gNextSlot = (gNextSlot + 1) % kRemembered;
        CopyText(slot->actionURL, actionURL);
    }
    slot->version = version;
}

int IPServiceVersion(const char *actionURL) {
    if (actionURL[0] == '\0') return 0;
    DiscoveryLock lock;
    for (const RememberedService &service : gServices)
        if (std::strcmp(service.actionURL, actionURL) == 0)
            return service.version;
    return 0;
}

}  // namespace upnpclient
