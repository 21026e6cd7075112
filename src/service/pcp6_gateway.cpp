// SPDX-License-Identifier: BSD-3-Clause
#include "service/pcp6_gateway.h"

#include <cstring>

#include "pcp/client.h"
#include "service/pcp_gateway.h"
#include "upnpclient-mapping.h"
#include "upnpclient-pinhole.h"

namespace upnpclient::service {

// Runs the exchanges of an IPv6 mapping over PCP and answers in the mapping machine's terms.
// Pcp6Exchange opens the caller's record when an add or renewal finds it closed, and closes it
// after the delete at the old place. Pcp6Find probes through a record of its own, and both reach
// the library's open and close through the host.
bool LibraryPcp6Host::Open(QUVO_PCP6 *record) {
    if (QUVOPcp6Open(record) != 0) return false;
    QUVOPcp6TimeoutSet(timeoutMs_, record);
    return true;
}

void LibraryPcp6Host::Close(QUVO_PCP6 *record) { QUVOPcp6Close(record); }

bool LibraryPcp6Host::Address(char *text, int size) {
    return QUVOUpnpPinholeAddressGet(text, size) == 0;
}

// The reference is to a member that the next call overwrites, so finish with one record before
// asking for another.
pcp::Transport &LibraryPcp6Host::TransportOf(const QUVO_PCP6 &record) {
    transport_ = pcp::UdpTransport(record);
    return transport_;
}

Answer Pcp6Exchange(Pcp6Host &host, Exchange exchange,
                    std::uint32_t leaseSeconds, QUVO_PCP6_MAPPING *mapping,
                    QUVO_PCP6 *record) {
    const bool adds =
        exchange == Exchange::kAdd || exchange == Exchange::kRenew;
    // With the record closed, checks and deletes answer kGone and send nothing.
    if (record->isOpen != 1 && !adds && exchange != Exchange::kConnect) {
        Answer gone;
        gone.kind = Answer::Kind::kGone;
        return gone;
    }
    if (exchange == Exchange::kConnect ||
        (record->isOpen != 1 && !host.Open(record))) {
        // No address to map (or no router to ask): this host's fault,
        // nothing went out.
        Answer failed;
        // Refused, not unsent: unsent would have the gateway found again, and kConnect itself only
        // ends here.
        failed.refused = true;
        failed.code = QUVO_MAPPING_ERROR_LOCAL;
        return failed;
    }
    const Answer answer = PcpExchangeOver(host.TransportOf(*record), exchange,
                                          leaseSeconds, mapping, record);
    record->pendingEvents = 0;
    // Closed whatever the answer, so that the next add opens it at the new place.
    if (exchange == Exchange::kDeleteOld) host.Close(record);
    return answer;
}

bool Pcp6Serves(int askedVia, int foundVia, bool offersPinholes) {
    if (foundVia == QUVO_MAPPING_VIA_PCP || foundVia == QUVO_MAPPING_VIA_NATPMP)
        return true;
    // UPnP found under AUTO without pinholes gives true; with UPnP asked for, false.
    return foundVia == QUVO_MAPPING_VIA_UPNP &&
           askedVia == QUVO_MAPPING_VIA_AUTO && !offersPinholes;
}

bool Pcp6Direct(int askedVia, bool connected) {
    return askedVia == QUVO_MAPPING_VIA_PCP ||
           (askedVia == QUVO_MAPPING_VIA_AUTO && !connected);
}

Answer Pcp6Find(Pcp6Host &host) {
    Answer answer;
    QUVO_PCP6 record{};
    if (!host.Open(&record)) {
        answer.unsent = true;
        answer.code = QUVO_MAPPING_ERROR_NO_GATEWAY;
        return answer;
    }
    // A failed probe keeps the default kFailed with NO_ANSWER; only detail is filled in, before
    // the close.
    if (pcp::Probe(host.TransportOf(record), QUVO_PCP_VERSION_PCP, &record) ==
        0)
        answer.kind = Answer::Kind::kDone;
    else
        answer.detail = record.lastResult;
    host.Close(&record);
    return answer;
}

bool Pcp6AddressChanged(Pcp6Host &host, const QUVO_PCP6 &record) {
    char address[sizeof record.szLocalIP];
    // A failed address lookup counts as unchanged.
    return record.isOpen == 1 && host.Address(address, sizeof address) &&
           std::strcmp(address, record.szLocalIP) != 0;
}

}  // namespace upnpclient::service
