// SPDX-License-Identifier: BSD-3-Clause
#include "portmap/port_listing.h"

#include <strings.h>

#include <bitset>
#include <cstring>

#include "log.h"
#include "portmap/entry_fields.h"
#include "text.h"

namespace upnpclient {

namespace {

const char *LocalName(IXML_Node *node) {
    const char *name = ixmlNode_getLocalName(node);
    return name != nullptr ? name : ixmlNode_getNodeName(node);
}

bool IsElementNamed(IXML_Node *node, const char *localName) {
    if (node == nullptr || ixmlNode_getNodeType(node) != eELEMENT_NODE)
        return false;
    const char *name = LocalName(node);
    return name != nullptr && std::strcmp(name, localName) == 0;
}

IXML_Node *FirstElementChild(IXML_Node *node) {
    IXML_Node *child = ixmlNode_getFirstChild(node);
    while (child != nullptr && ixmlNode_getNodeType(child) != eELEMENT_NODE)
        child = ixmlNode_getNextSibling(child);
    return child;
}

IXML_Node *NextElementSibling(IXML_Node *node) {
    IXML_Node *sibling = ixmlNode_getNextSibling(node);
    while (sibling != nullptr && ixmlNode_getNodeType(sibling) != eELEMENT_NODE)
        sibling = ixmlNode_getNextSibling(sibling);
    return sibling;
}

// Fills the entry from the child elements of one PortMappingEntry, the
// first of each name; false when the entry cannot be placed in the page.
bool ReadEntry(IXML_Node *entryElement, const ListingPage &page,
               QUVO_UPNP_PORTMAP *entry) {
    IXML_Node *elements[kEntryFieldCount] = {};
    for (IXML_Node *child = FirstElementChild(entryElement); child != nullptr;
         child = NextElementSibling(child))
        for (std::size_t i = 0; i < kEntryFieldCount; ++i)
            if (elements[i] == nullptr &&
                IsElementNamed(child, kEntryFields[i].listingElement))
                elements[i] = child;

    std::memset(entry, 0, sizeof *entry);
    bool placed = true;
    for (std::size_t i = 0; i < kEntryFieldCount; ++i) {
        const EntryField field = kEntryFields[i].field;
        if (StoreEntryField(elements[i], field, entry)) continue;
        // Without its port and protocol an entry belongs to no page.
        if (field == EntryField::kExternalPort ||
            field == EntryField::kProtocol) {
            placed = false;
            continue;
        }
        UPNPC_ERROR("Cannot get value at %s node in the port listing",
                    kEntryFields[i].listingElement);
    }
    // Where the other queries would take a port that is no port as the
    // gateway wrote it, a page cannot place it.
    return placed && IsPort(entry->externalPort) &&
           entry->externalPort >= page.startPort &&
           entry->externalPort <= page.endPort &&
           strcasecmp(entry->protocol, page.protocol) == 0;
}

}  // namespace

PageOutcome ReadPortListing(IXML_Document *response, const ListingPage &page,
                            QUVO_UPNP_PORTMAP *entries, int room, int *count) {
    IXML_Node *argument = FindElement(response, [](IXML_Node *element) {
        return std::strcmp(ixmlNode_getNodeName(element), "NewPortListing") ==
               0;
    });
    // The listing is read by the text rules of every other element.
    const char *text = ElementTextInPlace(argument);
    if (text == nullptr) return PageOutcome::kUnusable;
    XmlDocument listing;
    if (ixmlParseBufferEx(text, listing.receive()) != IXML_SUCCESS)
        return PageOutcome::kUnusable;
    IXML_Node *root =
        FirstElementChild(reinterpret_cast<IXML_Node *>(listing.get()));
    if (!IsElementNamed(root, "PortMappingList")) return PageOutcome::kUnusable;

    std::bitset<65536> listed;
    int read = 0;
    QUVO_UPNP_PORTMAP beyondRoom;
    for (IXML_Node *element = FirstElementChild(root); element != nullptr;
         element = NextElementSibling(element)) {
        if (!IsElementNamed(element, "PortMappingEntry")) continue;
        if (read == page.size) return PageOutcome::kUnusable;
        QUVO_UPNP_PORTMAP *entry = read < room ? &entries[read] : &beyondRoom;
        if (!ReadEntry(element, page, entry)) return PageOutcome::kUnusable;
        const auto port = static_cast<std::size_t>(entry->externalPort);
        if (listed.test(port)) return PageOutcome::kUnusable;
        listed.set(port);
        ++read;
    }
    *count = read;
    return read < page.size ? PageOutcome::kComplete : PageOutcome::kFull;
}

}  // namespace upnpclient
