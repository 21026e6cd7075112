// SPDX-License-Identifier: BSD-3-Clause
// The reader of one answer to "GetListOfPortMappings" (WANIPConnection:2):
// its NewPortListing argument is an XML document of its own, written as
// the argument's text, with one PortMappingEntry element per mapping.
#ifndef UPNPCLIENT_PORTMAP_PORT_LISTING_H
#define UPNPCLIENT_PORTMAP_PORT_LISTING_H

#include "upnpclient.h"
#include "xml/dom.h"

namespace upnpclient {

// What one request asked for: the mappings of one protocol whose external
// ports lie in a range, at most size of them.
struct ListingPage {
    const char *protocol;  // "TCP" or "UDP"
    int startPort;
    int endPort;
    int size;
};

enum class PageOutcome {
    // Fewer entries than asked for: every mapping of the range.
    kComplete,
    // As many as asked for: the range may hold more.
    kFull,
    // Not a listing of the range that the table can be read from: not a
    // document, an entry without its external port or protocol, one of
    // another range or protocol (a port that is no port among them), a
    // port listed twice, or more entries than asked for.
    kUnusable,
};

// Reads the entries of the answer: the first room of them into entries
// (each cleared, then filled by the rules of the other queries), the count
// of all into *count. On kUnusable, entries and *count are unspecified.
PageOutcome ReadPortListing(IXML_Document *response, const ListingPage &page,
                            QUVO_UPNP_PORTMAP *entries, int room, int *count);

}  // namespace upnpclient

#endif
