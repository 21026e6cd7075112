// SPDX-License-Identifier: BSD-3-Clause
// Helpers shared by every part of the library: logging, bounded text,
// port and protocol texts, and scoped owners of the XML DOM's objects.
#ifndef UPNPCLIENT_INTERNAL_H
#define UPNPCLIENT_INTERNAL_H

#include <pthread.h>
#include <upnp/ixml.h>
#include <upnp/upnp.h>

#include <cstddef>
#include <cstdio>

#include "upnpclient-platform.h"
#include "upnpclient.h"

namespace upnpclient {

inline constexpr const char kModule[] = "libupnpclient";
inline constexpr std::size_t kTextSize = UPNPCLIENT_TEXT_SIZE;
// The largest device description that is read: real gateways' exceed the
// stack's default limit on an incoming message (16 000 bytes). The download
// stops at it whatever the framing (description_download.cpp). The stack's
// limit is set to the same value, but for SOAP answers, which the stack
// reads whole inside UpnpSendAction(), it is no bound on memory: a body
// with a Content-Length is refused only once all of it has been read, and
// a chunked one or one that runs until the connection closes is taken at
// any size. Nor is the stack's time limit of 30 s for the exchange a bound:
// once it has run out, the stack goes on reading for as long as each read
// finds data waiting, so a gateway that sends without pause is not stopped.
// The process holds what arrives, more than once over while the stack's
// buffer grows, and the DOM made of it.
inline constexpr std::size_t kMaxMessageSize = 1 << 20;

inline constexpr const char kIPServicePrefix[] =
    "urn:schemas-upnp-org:service:WANIPConnection:";
inline constexpr const char kPPPServicePrefix[] =
    "urn:schemas-upnp-org:service:WANPPPConnection:";
inline constexpr std::size_t kIPServicePrefixLength =
    sizeof(kIPServicePrefix) - 1;
inline constexpr std::size_t kPPPServicePrefixLength =
    sizeof(kPPPServicePrefix) - 1;
static_assert(kIPServicePrefixLength == 45 && kPPPServicePrefixLength == 46,
              "service types match on their whole prefix");

// Whether initialisation has succeeded on the record; logs the standard
// level-3 message when not. Every operation on the gateway asks first.
bool Initialised(const QUVO_UPNP *record);

// Whether a service type names a WAN connection service of any version.
bool IsIPService(const char *serviceType);
bool IsPPPService(const char *serviceType);

// Bounded copy: at most size - 1 characters, always terminated when size
// is at least 1; a longer text is cut short.
inline void CopyText(char *destination, std::size_t size, const char *text) {
    std::snprintf(destination, size, "%s", text);
}
template <std::size_t N>
inline void CopyText(char (&destination)[N], const char *text) {
    CopyText(destination, N, text);
}

// Bounded join of two texts, cut short like CopyText().
void JoinText(char *destination, std::size_t size, const char *first,
              const char *second);

// A port or table position as the decimal text that actions carry.
struct PortText {
    char text[6];
};
// Ports and table positions are 16-bit in the protocol.
inline bool IsPort(int value) { return value >= 0 && value <= 65535; }
// Anything else is refused with a level-3 line naming the value, before
// anything is sent.
bool PortInRange(int value, const char *what);
// The text of a value that PortInRange() accepts; false otherwise.
bool FormatPortText(int value, const char *what, PortText *out);

// "TCP" for "TCP" in any letter case, "UDP" for every other text.
const char *ProtocolWord(const char *protocol);

// Owns a DOM document and frees it on every path.
class XmlDocument {
public:
    XmlDocument() = default;
    explicit XmlDocument(IXML_Document *document) : document_(document) {}
    XmlDocument(const XmlDocument &) = delete;
    XmlDocument &operator=(const XmlDocument &) = delete;
    ~XmlDocument() {
        if (document_ != nullptr) ixmlDocument_free(document_);
    }
    IXML_Document *get() const { return document_; }
    void reset(IXML_Document *document) {
        if (document_ != nullptr) ixmlDocument_free(document_);
        document_ = document;
    }
    // Where a stack call that hands out a document stores it.
    IXML_Document **receive() { return &document_; }

private:
    IXML_Document *document_ = nullptr;
};

// Owns a DOM node list and frees it on every path.
class XmlNodeList {
public:
    explicit XmlNodeList(IXML_NodeList *list) : list_(list) {}
    XmlNodeList(const XmlNodeList &) = delete;
    XmlNodeList &operator=(const XmlNodeList &) = delete;
    ~XmlNodeList() {
        if (list_ != nullptr) ixmlNodeList_free(list_);
    }
    bool empty() const { return list_ == nullptr; }
    unsigned long size() const {
        return list_ == nullptr ? 0 : ixmlNodeList_length(list_);
    }
    IXML_Node *item(unsigned long index) const {
        return list_ == nullptr ? nullptr : ixmlNodeList_item(list_, index);
    }

private:
    IXML_NodeList *list_;
};

// The text of an element as the readers below take it: the run of text
// and CDATA children it begins with, joined (CDATA is another way to write
// the same text), copied cut to size. Returns the whole text's length, or
// -1, with the destination untouched, when the first child is neither.
long CopyElementText(IXML_Node *node, char *destination, std::size_t size);
// The same text in place and uncut, for one too long for any buffer; it
// belongs to the element's document. nullptr also when the run is of
// several pieces, which only a copy could join.
const char *ElementTextInPlace(IXML_Node *node);
// The first "controlURL" element in the service element of a serviceType
// element, or nullptr; it belongs to the element's document.
IXML_Node *ControlURLElement(IXML_Node *serviceTypeNode);

// The last character of an internal client text that did not fit its
// field and was cut: no address or host name contains it, so a cut text
// never equals an address.
inline constexpr char kCutClientMark = '~';

// The node after this one in document order (depth first, children before
// siblings: the order of the DOM's element lists by tag name), within root;
// nullptr after the last one.
IXML_Node *NextInDocumentOrder(IXML_Node *node, IXML_Node *root);

// The first element of the document, in document order, for which isWanted
// holds; nullptr when none does. One walk, without recursion, so a deeply
// nested hostile document cannot exhaust the thread's stack.
template <typename Predicate>
IXML_Node *FindElement(IXML_Document *document, Predicate &&isWanted) {
    if (document == nullptr) return nullptr;
    IXML_Node *root = reinterpret_cast<IXML_Node *>(document);
    for (IXML_Node *node = ixmlNode_getFirstChild(root); node != nullptr;
         node = NextInDocumentOrder(node, root))
        if (ixmlNode_getNodeType(node) == eELEMENT_NODE && isWanted(node))
            return node;
    return nullptr;
}

// Reads the entry from an answer to "GetGenericPortMappingEntry", with a
// level-3 line for each element it lacks.
void ReadGenericEntry(IXML_Document *response, QUVO_UPNP_PORTMAP *entry);

// Holds a mutex for the life of the object.
class ScopedLock {
public:
    explicit ScopedLock(pthread_mutex_t &mutex) : mutex_(mutex) {
        pthread_mutex_lock(&mutex_);
    }
    ScopedLock(const ScopedLock &) = delete;
    ScopedLock &operator=(const ScopedLock &) = delete;
    ~ScopedLock() { pthread_mutex_unlock(&mutex_); }

private:
    pthread_mutex_t &mutex_;
};

// The text of the calling thread's errno, for messages.
const char *ErrnoText(int error, char *buffer, std::size_t size);

}  // namespace upnpclient

// Every log line carries the module name and the line of the call.
#define UPNPC_LOG_AT(level, format, ...) \
    QUVOPFDLog((level), format, ::upnpclient::kModule, __LINE__, ##__VA_ARGS__)
#define UPNPC_ERROR(format, ...) \
    UPNPC_LOG_AT(QUVO_LOG_ERR, format, ##__VA_ARGS__)
#define UPNPC_INFO(format, ...) \
    UPNPC_LOG_AT(QUVO_LOG_INFO, format, ##__VA_ARGS__)
// A fixed message goes out as the argument of "%s".
#define UPNPC_ERROR_TEXT(text) UPNPC_ERROR("%s", text)
#define UPNPC_INFO_TEXT(text) UPNPC_INFO("%s", text)

// Internal functions of the discovery and XML code.
int QUVOUpnpINodeText(IXML_Node *node, char *destination, int size);
int QUVOUpnpIFirstNodeText(IXML_Document *document, const char *tagName,
                           char *destination, int size);
int QUVOUpnpIControlURLGet(IXML_Node *serviceTypeNode, char *destination);
int QUVOUpnpIEventHandler(Upnp_EventType eventType, const void *event,
                          void *cookie);
int QUVOUpnpIDescriptionParse(const UpnpDiscovery *discovery,
                              QUVO_UPNP *pQuvoUpnp);
int QUVOUpnpIExternalIPGet(char *szExternalIP, int bufSize,
                           const QUVO_UPNP *pQuvoUpnp);
int QUVOUpnpPortMappingAddEx(const char *szLocalIP, int externalPort,
                             int internalPort, const char *szProtocol,
                             QUVO_UPNP *pQuvoUpnp);
// Waits up to the given time for a hand-over into the record, and returns
// at once when it holds one. Unit tests replace it at link time (C names
// are what the linker can wrap), so the wait costs them no real time.
extern "C" void QUVOUpnpIHandOverWait(const QUVO_UPNP *pQuvoUpnp,
                                      unsigned milliseconds);

#endif  // UPNPCLIENT_INTERNAL_H
