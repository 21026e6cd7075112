// SPDX-License-Identifier: BSD-3-Clause
// The XML DOM as the library reads it: scoped owners of its documents and
// lists, one walk in document order, and the readers that take an
// element's text into a bounded buffer.
#ifndef UPNPCLIENT_XML_DOM_H
#define UPNPCLIENT_XML_DOM_H

#include <upnp/ixml.h>

#include <cstddef>

namespace upnpclient {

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

// An element's text into a bounded buffer: 0, or -1 with the destination
// as it was. NodeText() reads the element, FirstNodeText() the first of
// its tag name in the document, ControlURLText() the control URL of a
// serviceType element, into kTextSize bytes.
int NodeText(IXML_Node *node, char *destination, int size);
int FirstNodeText(IXML_Document *document, const char *tagName,
                  char *destination, int size);
int ControlURLText(IXML_Node *serviceTypeNode, char *destination);

}  // namespace upnpclient

#endif  // UPNPCLIENT_XML_DOM_H
