// SPDX-License-Identifier: BSD-3-Clause
// Readers that turn an element's text into a bounded, terminated string.
// On failure they leave the destination as it was.
#include "internal.h"

using namespace upnpclient;

IXML_Node *upnpclient::NextInDocumentOrder(IXML_Node *node, IXML_Node *root) {
    if (IXML_Node *child = ixmlNode_getFirstChild(node)) return child;
    for (; node != nullptr && node != root; node = ixmlNode_getParentNode(node))
        if (IXML_Node *sibling = ixmlNode_getNextSibling(node)) return sibling;
    return nullptr;
}

const char *upnpclient::ElementText(IXML_Node *node) {
    if (node == nullptr || ixmlNode_getNodeType(node) != eELEMENT_NODE)
        return nullptr;
    IXML_Node *child = ixmlNode_getFirstChild(node);
    if (child == nullptr || ixmlNode_getNodeType(child) != eTEXT_NODE)
        return nullptr;
    return ixmlNode_getNodeValue(child);
}

const char *upnpclient::ControlURLText(IXML_Node *serviceTypeNode) {
    IXML_Node *service = serviceTypeNode == nullptr
                             ? nullptr
                             : ixmlNode_getParentNode(serviceTypeNode);
    if (service == nullptr || ixmlNode_getNodeType(service) != eELEMENT_NODE)
        return nullptr;
    const XmlNodeList controlURLs(ixmlElement_getElementsByTagName(
        reinterpret_cast<IXML_Element *>(service), "controlURL"));
    // The text belongs to the document, not to the list.
    return ElementText(controlURLs.item(0));
}

int QUVOUpnpINodeText(IXML_Node *node, char *destination, int size) {
    if (destination == nullptr) return -1;
    const char *value = ElementText(node);
    if (value == nullptr) return -1;
    // A negative size writes nothing rather than an unbounded copy.
    CopyText(destination, size > 0 ? static_cast<std::size_t>(size) : 0, value);
    return 0;
}

int QUVOUpnpIFirstNodeText(IXML_Document *document, const char *tagName,
                           char *destination, int size) {
    if (destination == nullptr || document == nullptr || tagName == nullptr)
        return -1;
    const XmlNodeList elements(
        ixmlDocument_getElementsByTagName(document, tagName));
    return QUVOUpnpINodeText(elements.item(0), destination, size);
}

int QUVOUpnpIControlURLGet(IXML_Node *serviceTypeNode, char *destination) {
    const char *controlURL = ControlURLText(serviceTypeNode);
    if (controlURL == nullptr || destination == nullptr) return -1;
    CopyText(destination, kTextSize, controlURL);
    return 0;
}
