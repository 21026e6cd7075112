// SPDX-License-Identifier: BSD-3-Clause
// What becomes of an announcement: the gateway test, the download of the
// description, its reading, the hand-over into the client record, and the
// observer's verdict, decided at the place that decides the result.
#include "discovery/announcement.h"

#include "discovery/description_download.h"
#include "discovery/description_read.h"
#include "discovery/discovery_observer.h"
#include "discovery/gateway_confirm.h"
#include "discovery/session.h"
#include "log.h"
#include "xml/dom.h"

using namespace upnpclient;

namespace {

// What became of one announcement: the parser's result and the observer's
// verdict, decided at the same place.
struct Outcome {
    int result;
    int verdict;
    int error;
};

constexpr Outcome Refused(int verdict, int error = 0) {
    return {-1, verdict, error};
}

// The first delivery wins, and nothing is delivered once the window is
// closed: both are decided under the lock that initialisation polls with.
Outcome HandOver(const DescriptionRecord &description, QUVO_UPNP *record) {
    const QUVO_UPNP &result = description.record;
    DiscoveryLock lock;
    if (gDiscoverySession.isDiscoveryDone.load(std::memory_order_relaxed))
        return Refused(QUVO_UPNP_DEVICE_LATE);
    int verdict = QUVO_UPNP_DEVICE_LATE;
    if (record->isGatewayFound == 0) {
        record->isIPService = result.isIPService;
        record->isPPPService = result.isPPPService;
        CopyText(record->szIPActionURL, result.szIPActionURL);
        CopyText(record->szPPPActionURL, result.szPPPActionURL);
        CopyText(record->szManufacturer, result.szManufacturer);
        CopyText(record->szModelName, result.szModelName);
        CopyText(record->szModelNumber, result.szModelNumber);
        record->isGatewayFound = 1;
        // What the description said beyond the record's fields: the IP
        // service's version, for the operations that version 2 makes
        // faster, the version 2 identity and the IPv6 firewall's control
        // URL.
        RememberServiceFacts(FactsKey(record), description.facts);
        verdict = QUVO_UPNP_DEVICE_ACCEPTED;
        // Initialisation need not wait for its next poll.
        pthread_cond_broadcast(&gDiscoverySession.changed);
    }
    UPNPC_INFO("[Flow] Copy Parse Result: IPActionURL:%s PPPActionURL:%s",
               record->szIPActionURL, record->szPPPActionURL);
    return {0, verdict, 0};
}

Outcome VerdictOfLocation(LocationVerdict verdict) {
    return Refused(verdict == LocationVerdict::kRefused
                       ? QUVO_UPNP_DEVICE_LOCATION_REFUSED
                       : QUVO_UPNP_DEVICE_NOT_DEFAULT_GATEWAY);
}

// Once the window is closed nothing is downloaded or logged; for an
// observer, the gateway test alone still tells whose announcement came too
// late.
Outcome JudgeLate(const char *location) {
    const LocationVerdict verdict = TestLocation(location, false);
    if (verdict == LocationVerdict::kDefaultGateway)
        return Refused(QUVO_UPNP_DEVICE_LATE);
    return VerdictOfLocation(verdict);
}

// The gateway test, the download, the reading and the hand-over.
Outcome Deliver(const char *location, QUVO_UPNP *record) {
    UPNPC_INFO("url=%s", location);
    const LocationVerdict tested = TestLocation(location, true);
    if (tested != LocationVerdict::kDefaultGateway)
        return VerdictOfLocation(tested);
    UPNPC_INFO("[Flow] confirm %s is gateway\n", location);

    XmlDocument document;
    const int downloaded = DownloadDescription(location, document.receive());
    if (downloaded != UPNP_E_SUCCESS) {
        UPNPC_ERROR("download xml failed from %s, upnp_errno=%d\n", location,
                    downloaded);
        return Refused(QUVO_UPNP_DEVICE_DESCRIPTION_FAILED, downloaded);
    }
    UPNPC_INFO("[Flow] download xml doc=%s success\n", location);

    DescriptionRecord description;
    switch (ReadDescription(document.get(), location, &description)) {
        case DescriptionReading::kIdentityFailed:
            return Refused(QUVO_UPNP_DEVICE_DESCRIPTION_FAILED);
        case DescriptionReading::kNoControlURL:
            return Refused(QUVO_UPNP_DEVICE_NO_CONTROL_URL);
        case DescriptionReading::kRead:
            break;
    }
    // The document is freed after the lock has been released.
    return HandOver(description, record);
}

}  // namespace

namespace upnpclient {

int OnAnnouncement(const char *location, QUVO_UPNP *record) {
    // A fast exit without the lock; the hand-over tests the flag again
    // under it, and that test alone decides.
    Outcome outcome;
    if (DiscoveryWindowClosed()) {
        if (!ObserverRegistered()) return -1;
        outcome = JudgeLate(location);
    } else if (record == nullptr) {
        return -1;
    } else {
        outcome = Deliver(location, record);
    }
    // No lock is held and the document is freed: the observer may take its
    // time without holding up the hand-over.
    ReportDevice(location, outcome.verdict, outcome.error);
    return outcome.result;
}

}  // namespace upnpclient

// The stack's road: the callback passes the discovery record on.
int QUVOUpnpIDescriptionParse(const UpnpDiscovery *discovery,
                              QUVO_UPNP *pQuvoUpnp) {
    if (discovery == nullptr) return -1;
    const char *location = UpnpDiscovery_get_Location_cstr(discovery);
    if (location == nullptr) return -1;
    return OnAnnouncement(location, pQuvoUpnp);
}
