// SPDX-License-Identifier: BSD-3-Clause
// Mappings with a lease: adding one, renewing this host's own, the one
// ladder by which a refused lease falls back to none, and the read-back of
// the lease that the gateway granted.
#include <cstring>
#include <optional>

#include "portmap/add_action.h"
#include "portmap/steps.h"
#include "portmap/upnp_errors.h"

using namespace upnpclient;

namespace {

// One mapping as asked for, with the texts that every "AddPortMapping" of
// it carries.
struct MappingRequest {
    const char *localIP;
    int externalPort;
    int internalPort;
    const char *callerProtocol;  // as the caller wrote it, for messages
    const char *protocol;        // the protocol word
    PortText externalText;
    PortText internalText;
    MappingDescription description;
};

// One "AddPortMapping" of the mapping with this lease: the send result, or
// nothing when nothing could be sent (after its message).
std::optional<int> SendAdd(const MappingRequest &request, int leaseSeconds,
                           const QUVO_UPNP *record) {
    char lease[12];
    std::snprintf(lease, sizeof lease, "%d", leaseSeconds);
    SoapAction soap;
    if (!soap.Locate(record) ||
        !BuildAddPortMapping(&soap, request.externalText.text, request.protocol,
                             request.internalText.text, request.localIP, "1",
                             request.description.text, lease))
        return std::nullopt;
    return soap.Send();
}

// Whether the code of a failed query says that the gateway has no entry.
bool MeansAbsent(int code) {
    return code == kUpnpNoSuchEntryInArray ||
           code == kUpnpSpecifiedArrayIndexInvalid;
}

// Whether the gateway says it has no entry for the port. Any other
// outcome, an entry of anyone's or a failed query, is no confirmation.
bool ConfirmedAbsent(const MappingRequest &request, const QUVO_UPNP *record,
                     CodeTrail *trail) {
    QUVO_UPNP_PORTMAP entry = {};
    const std::optional<int> sent = QuerySpecificEntry(
        request.externalPort, request.protocol, record, &entry, trail);
    return sent && MeansAbsent(*sent);
}

// The lease ladder, the one place where a refused lease falls back to none.
// 725 says that the gateway holds only permanent mappings: it is asked
// again with lease 0 at once. 402 may refuse the lease or anything else of
// the mapping, and a gateway may have made the entry all the same, so lease
// 0 is asked only once the entry is confirmed absent: nobody's mapping is
// overwritten by a permanent one. Every other answer stands, and a lease
// shorter than asked is taken at the gateway's word (the read-back tells).
// The fallback is recorded in *lease, and said in the log.
std::optional<int> AddOnLadder(const MappingRequest &request, int leaseSeconds,
                               const QUVO_UPNP *record, QUVO_UPNP_LEASE *lease,
                               CodeTrail *trail) {
    lease->sent = leaseSeconds;
    const std::optional<int> sent = SendAdd(request, leaseSeconds, record);
    if (!sent || leaseSeconds == 0) return sent;
    if (*sent == kUpnpInvalidArgs && !ConfirmedAbsent(request, record, trail)) {
        UPNPC_INFO(
            "port:(%d, %s) lease %d refused with 402 and the entry is not "
            "confirmed absent: not asked again",
            request.externalPort, request.callerProtocol, leaseSeconds);
        return sent;
    }
    if (*sent != kUpnpInvalidArgs && *sent != kUpnpOnlyPermanentLeasesSupported)
        return sent;
    UPNPC_INFO(
        "port:(%d, %s) lease %d refused with %d: asking again with "
        "lease 0, without a limit",
        request.externalPort, request.callerProtocol, leaseSeconds, *sent);
    lease->fallback = *sent;
    lease->sent = 0;
    return SendAdd(request, 0, record);
}

// Reads the entry back: the lease that the gateway reports for it goes
// into *lease. 0, also when the entry cannot be read (the lease is then
// not known, and the query's code is noted); -1 when it reads back as
// another mapping than the one that was added, or the gateway says that
// it holds none after all.
int ReadBack(const MappingRequest &request, const QUVO_UPNP *record,
             QUVO_UPNP_LEASE *lease, CodeTrail *trail) {
    QUVO_UPNP_PORTMAP entry = {};
    const std::optional<int> sent = QuerySpecificEntry(
        request.externalPort, request.protocol, record, &entry, trail);
    if (sent != 0) {
        if (sent && MeansAbsent(*sent)) {
            UPNPC_ERROR(
                "port:(%d, %s) accepted, but the gateway holds no "
                "entry for it",
                request.externalPort, request.callerProtocol);
            return -1;
        }
        UPNPC_INFO(
            "port:(%d, %s) added, but its entry does not read back: "
            "the lease is not known",
            request.externalPort, request.callerProtocol);
        return 0;
    }
    if (entry.enabled == 0 ||
        std::strcmp(entry.internalClient, request.localIP) != 0 ||
        entry.internalPort != request.internalPort) {
        UPNPC_ERROR(
            "port:(%d, %s) reads back disabled or mapped to another client or "
            "port (%d) than %d",
            request.externalPort, request.callerProtocol, entry.internalPort,
            request.internalPort);
        return -1;
    }
    // A negative lease is no lease at all.
    if (entry.leaseDuration < 0) {
        UPNPC_INFO("port:(%d, %s) reads back with lease %d: not known",
                   request.externalPort, request.callerProtocol,
                   entry.leaseDuration);
        return 0;
    }
    lease->granted = entry.leaseDuration;
    lease->holds = entry.leaseDuration == 0 ? QUVO_UPNP_LEASE_PERMANENT
                                            : QUVO_UPNP_LEASE_LIMITED;
    if (entry.leaseDuration != lease->requested)
        UPNPC_INFO("port:(%d, %s) lease %d asked, %d granted (0: no limit)",
                   request.externalPort, request.callerProtocol,
                   lease->requested, entry.leaseDuration);
    return 0;
}

enum class OwnMapping { kRefuse, kRenew };

// The add with a lease, on checked arguments: the ownership test, the
// ladder, and the read-back.
int LeaseMapping(const MappingRequest &request, int leaseSeconds,
                 OwnMapping ownMapping, const QUVO_UPNP *record,
                 QUVO_UPNP_LEASE *lease, CodeTrail *trail) {
    // As for adding: a failed test does not stop the add.
    const int owner = QueryOwner(request.localIP, request.externalPort,
                                 request.protocol, record, trail)
                          .owner;
    if (owner == QUVO_UPNP_PORT_OTHER_DEVICE ||
        (owner == QUVO_UPNP_PORT_THIS_HOST &&
         ownMapping == OwnMapping::kRefuse)) {
        UPNPC_INFO("port:(%d, %s) occupied by %s", request.externalPort,
                   request.callerProtocol,
                   owner == QUVO_UPNP_PORT_OTHER_DEVICE ? "others" : "self");
        return QUVO_UPNP_PORT_OCCUPIED;
    }
    lease->renewed = owner == QUVO_UPNP_PORT_THIS_HOST ? 1 : 0;

    std::optional<int> sent =
        AddOnLadder(request, leaseSeconds, record, lease, trail);
    // A gateway that will not overwrite an entry, even its own client's
    // (a new internal port, or any renewal): this host's mapping is deleted
    // and the add asked once more. The test above found it this host's, so
    // the deletion asks no second time.
    if (sent && *sent == kUpnpConflictInMappingEntry && lease->renewed == 1) {
        UPNPC_INFO(
            "port:(%d, %s) not renewed in place (718): deleting this "
            "host's mapping and adding it again",
            request.externalPort, request.callerProtocol);
        SoapAction soap;
        if (!soap.Locate(record) || SendDelete(&soap, request.externalText,
                                               request.protocol, trail) != 0)
            return -1;
        sent = AddOnLadder(request, leaseSeconds, record, lease, trail);
    }
    if (!sent) return -1;
    trail->Note(*sent);
    if (*sent != 0) {
        UPNPC_ERROR("port:(%d, %s) lease %d: AddPortMapping failed %d",
                    request.externalPort, request.callerProtocol, lease->sent,
                    *sent);
        return -1;
    }
    return ReadBack(request, record, lease, trail);
}

int MapWithLease(const char *szLocalIP, int externalPort, int internalPort,
                 const char *szProtocol, int leaseSeconds, QUVO_UPNP *pQuvoUpnp,
                 QUVO_UPNP_LEASE *pLease, OwnMapping ownMapping) {
    if (pQuvoUpnp == nullptr || szLocalIP == nullptr || szProtocol == nullptr ||
        pLease == nullptr)
        return -1;
    std::memset(pLease, 0, sizeof *pLease);
    pLease->requested = leaseSeconds;
    pLease->granted = -1;
    pLease->holds = QUVO_UPNP_LEASE_UNKNOWN;
    if (!Initialised(pQuvoUpnp)) return -1;
    if (leaseSeconds < 0 || leaseSeconds > QUVO_UPNP_LEASE_MAX_SECONDS) {
        UPNPC_ERROR("lease %d is out of range (0-%d)", leaseSeconds,
                    QUVO_UPNP_LEASE_MAX_SECONDS);
        return -1;
    }
    if (!MappingPortsInRange(externalPort, internalPort)) return -1;
    const MappingRequest request{szLocalIP,
                                 externalPort,
                                 internalPort,
                                 szProtocol,
                                 ProtocolWord(szProtocol),
                                 MakePortText(externalPort),
                                 MakePortText(internalPort),
                                 DescribeMapping(internalPort)};
    CodeTrail trail;
    return PublishErrno(trail,
                        LeaseMapping(request, leaseSeconds, ownMapping,
                                     pQuvoUpnp, pLease, &trail),
                        pQuvoUpnp);
}

}  // namespace

extern "C" {

UPNPCLIENT_API int QUVOUpnpPortMappingLeaseAdd(
    const char *szLocalIP, int externalPort, int internalPort,
    const char *szProtocol, int leaseSeconds, QUVO_UPNP *pQuvoUpnp,
    QUVO_UPNP_LEASE *pLease) {
    return MapWithLease(szLocalIP, externalPort, internalPort, szProtocol,
                        leaseSeconds, pQuvoUpnp, pLease, OwnMapping::kRefuse);
}

UPNPCLIENT_API int QUVOUpnpPortMappingRenew(const char *szLocalIP,
                                            int externalPort, int internalPort,
                                            const char *szProtocol,
                                            int leaseSeconds,
                                            QUVO_UPNP *pQuvoUpnp,
                                            QUVO_UPNP_LEASE *pLease) {
    return MapWithLease(szLocalIP, externalPort, internalPort, szProtocol,
                        leaseSeconds, pQuvoUpnp, pLease, OwnMapping::kRenew);
}

}  // extern "C"
