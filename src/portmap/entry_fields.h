// SPDX-License-Identifier: BSD-3-Clause
// The fields of a port-mapping entry as the gateway's answers carry them,
// and the one way their texts are stored: every reader of entries (by
// position, by port, the listing) takes them by the same rules.
#ifndef UPNPCLIENT_PORTMAP_ENTRY_FIELDS_H
#define UPNPCLIENT_PORTMAP_ENTRY_FIELDS_H

#include "upnpclient.h"
#include "xml/dom.h"

namespace upnpclient {

enum class EntryField {
    kExternalPort,
    kProtocol,
    kInternalPort,
    kInternalClient,
    kEnabled,
    kDescription,
    kLeaseDuration,
};

// The last character of an internal client text that did not fit its
// field and was cut: no address or host name contains it, so a cut text
// never equals an address.
inline constexpr char kCutClientMark = '~';

// Reads the entry from an answer to "GetGenericPortMappingEntry", with a
// level-3 line for each element it lacks.
void ReadGenericEntry(IXML_Document *response, QUVO_UPNP_PORTMAP *entry);

// Stores the text of one element in its field of the entry; false when the
// element is absent or has no text.
bool StoreEntryField(IXML_Node *element, EntryField field,
                     QUVO_UPNP_PORTMAP *entry);

}  // namespace upnpclient

#endif
