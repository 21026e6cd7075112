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

// Every field of an entry, in the order in which the queries read them:
// its element in the answers to the queries by position and by port, and
// in a port listing's PortMappingEntry; what the query by position logs
// when the element is missing, and the format (it takes the port) of what
// the query by port logs, which reads neither the external port nor the
// protocol (nullptr: not read). NewRemoteHost is read by none.
struct EntryFieldInfo {
    EntryField field;
    const char *queryElement;
    const char *listingElement;
    const char *missingByPosition;
    const char *missingByPortFormat;
};
inline constexpr EntryFieldInfo kEntryFields[] = {
    {EntryField::kExternalPort, "NewExternalPort", "NewExternalPort",
     "Cannot get value at NewExternalPort node", nullptr},
    {EntryField::kProtocol, "NewProtocol", "NewProtocol",
     "Cannot get value at NewProtocol node", nullptr},
    {EntryField::kInternalPort, "NewInternalPort", "NewInternalPort",
     "Cannot get value at NewInternalPort node",
     "Cannot get value at NewInternalPort node for port %d"},
    {EntryField::kInternalClient, "NewInternalClient", "NewInternalClient",
     "Cannot get value at NewInternalClient node",
     "Cannot get value at NewInternalClient node for port %d"},
    {EntryField::kEnabled, "NewEnabled", "NewEnabled",
     "Cannot get value at NewEnabled node",
     "Cannot get value at NewEnabled node for port %d"},
    {EntryField::kDescription, "NewPortMappingDescription", "NewDescription",
     "Cannot get value at NewPortMappingDescription node",
     "Cannot get value at NewPortMappingDescription node for port %d"},
    {EntryField::kLeaseDuration, "NewLeaseDuration", "NewLeaseTime",
     "Cannot get value at NewLeaseDuration node",
     "Cannot get value at NewLeaseDuration node for port %d"},
};
inline constexpr std::size_t kEntryFieldCount =
    sizeof kEntryFields / sizeof kEntryFields[0];
// The table is in the fields' order, so a field is also its row's index.
static_assert(kEntryFields[static_cast<std::size_t>(EntryField::kLeaseDuration)]
                          .field == EntryField::kLeaseDuration &&
                  kEntryFieldCount ==
                      static_cast<std::size_t>(EntryField::kLeaseDuration) + 1,
              "one row per field, in order");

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
