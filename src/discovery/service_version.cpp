// SPDX-License-Identifier: BSD-3-Clause
#include "discovery/service_version.h"

#include <cstring>

#include "discovery/session.h"
#include "text.h"

namespace upnpclient {

namespace {

// The slot of an action URL; nullptr when none holds it. The caller holds
// the discovery lock.
RememberedService *Find(const char *actionURL) {
    if (actionURL[0] == '\0') return nullptr;
    for (RememberedService &service : gDiscoverySession.services)
        if (std::strcmp(service.actionURL, actionURL) == 0) return &service;
    return nullptr;
}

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

const char *FactsKey(const QUVO_UPNP *record) {
    return record->szIPActionURL[0] != '\0' ? record->szIPActionURL
                                            : record->szPPPActionURL;
}

void RememberServiceFacts(const char *actionURL, const ServiceFacts &facts) {
    if (actionURL[0] == '\0') return;
    RememberedService *slot = Find(actionURL);
    if (slot == nullptr) {
        int &next = gDiscoverySession.nextService;
        slot = &gDiscoverySession.services[next];
        next = (next + 1) % kRememberedServices;
        CopyText(slot->actionURL, actionURL);
    }
    slot->facts = facts;
}

int IPServiceVersion(const char *actionURL) {
    DiscoveryLock lock;
    const RememberedService *service = Find(actionURL);
    return service == nullptr ? 0 : service->facts.ipServiceVersion;
}

bool RememberedFacts(const char *actionURL, ServiceFacts *facts) {
    DiscoveryLock lock;
    const RememberedService *service = Find(actionURL);
    if (service == nullptr) return false;
    *facts = service->facts;
    return true;
}

bool FirewallControlURL(const char *actionURL, char (&url)[kTextSize]) {
    ServiceFacts facts{};
    if (!RememberedFacts(actionURL, &facts) ||
        facts.firewallControlURL[0] == '\0')
        return false;
    CopyText(url, facts.firewallControlURL);
    return true;
}

}  // namespace upnpclient
