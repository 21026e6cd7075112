// SPDX-License-Identifier: BSD-3-Clause
// Reading the gateway's port-mapping table: by position and by port.
#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "portmap/entry_fields.h"
#include "portmap/steps.h"

using namespace upnpclient;

namespace {

constexpr const char kCannotMakeAction[] = "Fail to make Upnp Action.";

using Field = EntryField;

// Decimal text read as strtol reads it, saturated to 32 bits.
int32_t ParseInt32(const char *text) {
    const long value = std::strtol(text, nullptr, 10);
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

// A protocol cut short could read as another valid one ("TCPX" as "TCP"),
// so one that does not fit its field is left empty, which matches nothing.
template <std::size_t N>
void CopyWhole(char (&field)[N], const char *text) {
    if (std::strlen(text) < N) CopyText(field, text);
}

// An internal client that does not fit (a host name, "::ffff:10.0.0.50")
// is another device's all the same. Left empty it would read as free, and
// cut short it could read as this host's address, so it keeps its first
// characters and ends in a mark that no address contains.
void CopyInternalClient(char (&field)[sizeof QUVO_UPNP_PORTMAP::internalClient],
                        const char *text) {
    if (std::strlen(text) < sizeof field) {
        CopyText(field, text);
        return;
    }
    std::snprintf(field, sizeof field, "%.*s%c",
                  static_cast<int>(sizeof field - 2), text, kCutClientMark);
}

bool IsXmlSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// UPnP's boolean is written "1", "true" or "yes", or "0", "false" or "no",
// in any letter case and with white space around it; any other text reads
// as a number.
int32_t ParseEnabled(const char *text) {
    const char *begin = text;
    while (IsXmlSpace(*begin)) ++begin;
    std::size_t length = std::strlen(begin);
    while (length > 0 && IsXmlSpace(begin[length - 1])) --length;
    const auto is = [begin, length](const char *word) {
        return std::strlen(word) == length &&
               strncasecmp(begin, word, length) == 0;
    };
    if (is("true") || is("yes")) return 1;
    if (is("false") || is("no")) return 0;
    return ParseInt32(text);
}

// Stores the text of one element of the answer in its field; false when the
// element is absent or has no text.
bool StoreField(IXML_Node *element, Field field, QUVO_UPNP_PORTMAP *entry) {
    char text[kTextSize] = {};
    if (NodeText(element, text, sizeof text) != 0) return false;
    switch (field) {
        case Field::kExternalPort:
            entry->externalPort = ParseInt32(text);
            break;
        case Field::kProtocol:
            CopyWhole(entry->protocol, text);
            break;
        case Field::kInternalPort:
            entry->internalPort = ParseInt32(text);
            break;
        case Field::kInternalClient:
            CopyInternalClient(entry->internalClient, text);
            break;
        case Field::kEnabled:
            entry->enabled = ParseEnabled(text);
            break;
        case Field::kDescription:
            CopyText(entry->description, text);
            break;
        case Field::kLeaseDuration:
            entry->leaseDuration = ParseInt32(text);
            break;
    }
    return true;
}

// Which query reads an answer: the one by position reads every field, the
// one by port those that it has a message for.
enum class Query { kByPosition, kByPort };

bool Reads(Query query, const EntryFieldInfo &item) {
    return query == Query::kByPosition || item.missingByPortFormat != nullptr;
}

// The element of each field that the query reads, all found in one walk of
// the answer: the first of its name in document order, matched by the
// element's whole name, as the DOM's lists by tag name find them. A field
// whose element the answer lacks gets none.
void FindFieldElements(IXML_Document *response, Query query,
                       IXML_Node *(&elements)[kEntryFieldCount]) {
    std::size_t missing = 0;
    for (const EntryFieldInfo &item : kEntryFields)
        if (Reads(query, item)) ++missing;
    FindElement(response, [&](IXML_Node *element) {
        const char *name = ixmlNode_getNodeName(element);
        for (const EntryFieldInfo &item : kEntryFields) {
            IXML_Node *&found = elements[static_cast<std::size_t>(item.field)];
            if (Reads(query, item) && found == nullptr &&
                std::strcmp(name, item.queryElement) == 0) {
                found = element;
                --missing;
                break;
            }
        }
        return missing == 0;
    });
}

// Stores what the answer carries of the fields that the query reads;
// reportMissing(item) for each without text, in the fields' order.
template <typename ReportMissing>
void ReadFields(IXML_Document *response, Query query, QUVO_UPNP_PORTMAP *entry,
                ReportMissing reportMissing) {
    IXML_Node *elements[kEntryFieldCount] = {};
    FindFieldElements(response, query, elements);
    for (const EntryFieldInfo &item : kEntryFields)
        if (Reads(query, item) &&
            !StoreField(elements[static_cast<std::size_t>(item.field)],
                        item.field, entry))
            reportMissing(item);
}

}  // namespace

namespace upnpclient {

bool StoreEntryField(IXML_Node *element, EntryField field,
                     QUVO_UPNP_PORTMAP *entry) {
    return StoreField(element, field, entry);
}

void ReadGenericEntry(IXML_Document *response, QUVO_UPNP_PORTMAP *entry) {
    ReadFields(response, Query::kByPosition, entry,
               [](const EntryFieldInfo &item) {
                   UPNPC_ERROR_TEXT(item.missingByPosition);
               });
}

}  // namespace upnpclient

namespace upnpclient {

bool QueryGenericEntry(int index, const QUVO_UPNP *record,
                       QUVO_UPNP_PORTMAP *entry) {
    const PortText indexText = MakePortText(index);
    SoapAction soap;
    if (!soap.Locate(record)) return false;
    if (!soap.Build("GetGenericPortMappingEntry", kCannotMakeAction,
                    "NewPortMappingIndex", indexText.text))
        return false;
    const int sent = soap.Send();
    if (sent != 0) {
        UPNPC_ERROR(
            "Port mapping send action for GetGenericPortMappingEntry failed "
            "[index = %d] %d\n",
            index, sent);
        return false;
    }
    ReadGenericEntry(soap.response(), entry);
    return true;
}

std::optional<int> QuerySpecificEntry(int port, const char *protocolWord,
                                      const QUVO_UPNP *record,
                                      QUVO_UPNP_PORTMAP *entry,
                                      CodeTrail *trail) {
    const PortText portText = MakePortText(port);
    SoapAction soap;
    if (!soap.Locate(record)) return std::nullopt;
    if (!soap.Build("GetSpecificPortMappingEntry", kCannotMakeAction,
                    "NewRemoteHost", "", "NewExternalPort", portText.text,
                    "NewProtocol", protocolWord))
        return std::nullopt;
    const int sent = soap.Send();
    if (sent != 0) {
        // "No such entry" is an everyday answer here, hence information.
        UPNPC_INFO(
            "port:%d, send action for GetSpecificPortMappingEntry failed %d, "
            "ActionURL=%s\n",
            port, sent, soap.controlURL());
        trail->Note(sent);
        return sent;
    }
    entry->externalPort = port;
    CopyText(entry->protocol, protocolWord);
    ReadFields(soap.response(), Query::kByPort, entry,
               [port](const EntryFieldInfo &item) {
                   UPNPC_ERROR(item.missingByPortFormat, port);
               });
    return 0;
}

}  // namespace upnpclient

extern "C" {

UPNPCLIENT_API int QUVOUpnpPortMappingGet(int index, const QUVO_UPNP *pQuvoUpnp,
                                          QUVO_UPNP_PORTMAP *pEntry) {
    if (pEntry == nullptr || pQuvoUpnp == nullptr) return -1;
    if (!Initialised(pQuvoUpnp)) return -1;
    std::memset(pEntry, 0, sizeof *pEntry);
    if (!PortInRange(index, "index")) return -1;
    return QueryGenericEntry(index, pQuvoUpnp, pEntry) ? 0 : -1;
}

UPNPCLIENT_API int QUVOUpnpPortMappingFind(int port, const char *szProtocol,
                                           QUVO_UPNP *pQuvoUpnp,
                                           QUVO_UPNP_PORTMAP *pEntry) {
    if (pEntry == nullptr || szProtocol == nullptr || pQuvoUpnp == nullptr)
        return -1;
    if (!Initialised(pQuvoUpnp)) return -1;
    const char *protocol = ProtocolWord(szProtocol);
    std::memset(pEntry, 0, sizeof *pEntry);
    if (!PortInRange(port, "port")) return -1;
    CodeTrail trail;
    const std::optional<int> sent =
        QuerySpecificEntry(port, protocol, pQuvoUpnp, pEntry, &trail);
    return PublishErrno(trail, sent == 0 ? 0 : -1, pQuvoUpnp);
}

}  // extern "C"
