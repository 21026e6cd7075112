// SPDX-License-Identifier: BSD-3-Clause
// Readers that turn an element's text into a bounded, terminated string.
// On failure they leave the destination as it was.
#include <cstring>

#include "text.h"
#include "xml/dom.h"

using namespace upnpclient;

IXML_Node *upnpclient::NextInDocumentOrder(IXML_Node *node, IXML_Node *root) {
    if (IXML_Node *child = ixmlNode_getFirstChild(node)) return child;
    for (; node != nullptr && node != root; node = ixmlNode_getParentNode(node))
        if (IXML_Node *sibling = ixmlNode_getNextSibling(node)) return sibling;
    return nullptr;
}

namespace {

bool IsText(IXML_Node *node) {
    const auto type = ixmlNode_getNodeType(node);
    return (type == eTEXT_NODE || type == eCDATA_SECTION_NODE) &&
           ixmlNode_getNodeValue(node) != nullptr;
}

}  // namespace

long upnpclient::CopyElementText(IXML_Node *node, char *destination,
                                 std::size_t size) {
    if (node == nullptr || ixmlNode_getNodeType(node) != eELEMENT_NODE)
        return -1;
    IXML_Node *child = ixmlNode_getFirstChild(node);
    if (child == nullptr || !IsText(child)) return -1;
    std::size_t length = 0;
    for (; child != nullptr && IsText(child);
         child = ixmlNode_getNextSibling(child)) {
        const char *value = ixmlNode_getNodeValue(child);
        if (length < size) CopyText(destination + length, size - length, value);
        length += std::strlen(value);
    }
    return static_cast<long>(length);
}

const char *upnpclient::ElementTextInPlace(IXML_Node *node) {
    if (node == nullptr || ixmlNode_getNodeType(node) != eELEMENT_NODE)
        return nullptr;
    IXML_Node *child = ixmlNode_getFirstChild(node);
    if (child == nullptr || !IsText(child)) return nullptr;
    IXML_Node *next = ixmlNode_getNextSibling(child);
    if (next != nullptr && IsText(next)) return nullptr;
    return ixmlNode_getNodeValue(child);
}

IXML_Node *upnpclient::ControlURLElement(IXML_Node *serviceTypeNode) {
    IXML_Node *service = serviceTypeNode == nullptr
                             ? nullptr
                             : ixmlNode_getParentNode(serviceTypeNode);
    if (service == nullptr || ixmlNode_getNodeType(service) != eELEMENT_NODE)
        return nullptr;
    const XmlNodeList controlURLs(ixmlElement_getElementsByTagName(
        reinterpret_cast<IXML_Element *>(service), "controlURL"));
    // The element belongs to the document, not to the list.
    return controlURLs.item(0);
}

int upnpclient::NodeText(IXML_Node *node, char *destination, int size) {
    if (destination == nullptr) return -1;
    // A negative size writes nothing rather than an unbounded copy.
    return CopyElementText(node, destination,
                           size > 0 ? static_cast<std::size_t>(size) : 0) < 0
               ? -1
               : 0;
}

int upnpclient::FirstNodeText(IXML_Document *document, const char *tagName,
                              char *destination, int size) {
    if (destination == nullptr || document == nullptr || tagName == nullptr)
        return -1;
    const XmlNodeList elements(
        ixmlDocument_getElementsByTagName(document, tagName));
    return NodeText(elements.item(0), destination, size);
}

int upnpclient::ControlURLText(IXML_Node *serviceTypeNode, char *destination) {
    return NodeText(ControlURLElement(serviceTypeNode), destination, kTextSize);
}
