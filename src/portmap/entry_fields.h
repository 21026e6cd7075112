// SPDX-License-Identifier: BSD-3-Clause
// The fields of a port-mapping entry as the gateway's answers carry them,
// and the one way their texts are stored: every reader of entries (by
// position, by port, the listing) takes them by the same rules.
#ifndef UPNPCLIENT_PORTMAP_ENTRY_FIELDS_H
#define UPNPCLIENT_PORTMAP_ENTRY_FIELDS_H

#include "internal.h"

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

// Stores the text of one element in its field of the entry; false when the
// element is absent or has no text.
bool StoreEntryField(IXML_Node *element, EntryField field,
                     QUVO_UPNP_PORTMAP *entry);

}  // namespace upnpclient

#endif
