// SPDX-License-Identifier: BSD-3-Clause
// The whole port-mapping table: listed in pages where the gateway's
// description offers WANIPConnection:2, else walked position by position.
#include <cstring>
#include <iterator>

#include "discovery/service_version.h"
#include "portmap/port_listing.h"
#include "portmap/steps.h"

using namespace upnpclient;

namespace {

constexpr int kLastTableIndex = 65535;
constexpr int kLastPort = 65535;
constexpr const char kListingServiceType[] =
    "urn:schemas-upnp-org:service:WANIPConnection:2";
constexpr const char *kProtocols[] = {"TCP", "UDP"};

// The stack refuses an answer over kMaxMessageSize (1 MiB). An entry of
// the listing, with the texts that gateways write (addresses, a
// description of up to 64 characters) and its markup escaped, takes well
// under 1 KiB, so a page of this many stays below a quarter of that.
constexpr int kPageSize = 250;
static_assert(kPageSize * 1024 <= static_cast<int>(kMaxMessageSize) / 4,
              "a page's answer stays well within the stack's limit");

// Entries read so far; those beyond the caller's room are only counted.
struct TableReader {
    QUVO_UPNP_PORTMAP *entries;
    int room;
    int count;

    // Where the next entry goes, nullptr when the room is full.
    QUVO_UPNP_PORTMAP *next() const {
        return count < room ? &entries[count] : nullptr;
    }
    int roomLeft() const { return count < room ? room - count : 0; }
};

// Asks for one page; the gateway's UPnP error or the stack's, or 0 with
// the page's entries read behind those already read.
int ListPage(const QUVO_UPNP *record, const ListingPage &page,
             const TableReader &table, PageOutcome *outcome, int *count) {
    PortText start, end, size;
    FormatPortText(page.startPort, "port", &start);
    FormatPortText(page.endPort, "port", &end);
    FormatPortText(page.size, "page size", &size);
    SoapAction soap;
    if (!soap.Locate(record)) return UPNP_E_INVALID_PARAM;
    soap.SpeakServiceType(kListingServiceType);
    if (!soap.Build("GetListOfPortMappings", "Fail to make Upnp Action.",
                    "NewStartPort", start.text, "NewEndPort", end.text,
                    "NewProtocol", page.protocol, "NewManage", "1",
                    "NewNumberOfPorts", size.text))
        return UPNP_E_INVALID_PARAM;
    const int sent = soap.Send();
    if (sent != UPNP_E_SUCCESS) return sent;
    *outcome = ReadPortListing(soap.response(), page, table.next(),
                               table.roomLeft(), count);
    return 0;
}

// Lists every mapping of one protocol. A range whose page comes back full
// is asked for again in halves: the listing's order is the gateway's own
// (not by port), so only a page with room to spare is known to hold the
// whole of its range. false when the table cannot be read this way.
bool ListProtocol(const QUVO_UPNP *record, const char *protocol,
                  TableReader *table) {
    struct Range {
        int start, end;
    };
    // Halving from the whole port range nests at most 17 deep, and each
    // level leaves one range waiting.
    Range waiting[32];
    int waitingCount = 0;
    waiting[waitingCount++] = {0, kLastPort};
    while (waitingCount > 0) {
        const Range range = waiting[--waitingCount];
        const ListingPage page = {protocol, range.start, range.end, kPageSize};
        PageOutcome outcome = PageOutcome::kUnusable;
        int count = 0;
        const int sent = ListPage(record, page, *table, &outcome, &count);
        if (sent != 0) {
            UPNPC_INFO(
                "GetListOfPortMappings of %s ports %d-%d failed %d, reading "
                "the table by position\n",
                protocol, range.start, range.end, sent);
            return false;
        }
        if (outcome == PageOutcome::kUnusable) {
            UPNPC_ERROR(
                "GetListOfPortMappings of %s ports %d-%d gave a listing that "
                "cannot be read, reading the table by position\n",
                protocol, range.start, range.end);
            return false;
        }
        if (outcome == PageOutcome::kComplete) {
            table->count += count;
            continue;
        }
        // A full page of distinct ports in its range: the range holds at
        // least kPageSize ports, so it can be halved. The reader makes sure
        // of that; should a range of one port still come back full, the
        // halving stops here rather than split it for ever.
        if (range.start == range.end) {
            UPNPC_ERROR(
                "GetListOfPortMappings of %s port %d gave a full page, "
                "reading the table by position\n",
                protocol, range.start);
            return false;
        }
        const int middle = range.start + (range.end - range.start) / 2;
        waiting[waitingCount++] = {middle + 1, range.end};
        waiting[waitingCount++] = {range.start, middle};
    }
    return true;
}

bool ListTable(const QUVO_UPNP *record, TableReader *table) {
    for (const char *protocol : kProtocols)
        if (!ListProtocol(record, protocol, table)) return false;
    return true;
}

// The table as the queries by position read it, from position 0 until the
// first one that the gateway does not answer.
void WalkTable(const QUVO_UPNP *record, TableReader *table) {
    for (int index = 0; index <= kLastTableIndex; ++index) {
        QUVO_UPNP_PORTMAP entry = {};
        if (!QueryGenericEntry(index, record, &entry)) return;
        if (QUVO_UPNP_PORTMAP *slot = table->next()) *slot = entry;
        ++table->count;
    }
}

bool OffersListing(const QUVO_UPNP *record) {
    // Actions go to the IP service whenever the record has one.
    return record->szIPActionURL[0] != '\0' &&
           IPServiceVersion(record->szIPActionURL) >= 2;
}

}  // namespace

extern "C" UPNPCLIENT_API int QUVOUpnpPortMappingTableGet(
    const QUVO_UPNP *pQuvoUpnp, QUVO_UPNP_PORTMAP *pEntries, int maxEntries) {
    if (pQuvoUpnp == nullptr || maxEntries < 0 ||
        (pEntries == nullptr && maxEntries > 0))
        return -1;
    if (!Initialised(pQuvoUpnp)) return -1;
    if (pQuvoUpnp->szIPActionURL[0] == '\0' &&
        pQuvoUpnp->szPPPActionURL[0] == '\0') {
        UPNPC_ERROR_TEXT(kNoActionURL);
        return -1;
    }
    TableReader table = {pEntries, maxEntries, 0};
    if (OffersListing(pQuvoUpnp) && ListTable(pQuvoUpnp, &table))
        return table.count;
    // Whatever a failed listing left is read again, the other way.
    table.count = 0;
    WalkTable(pQuvoUpnp, &table);
    return table.count;
}
