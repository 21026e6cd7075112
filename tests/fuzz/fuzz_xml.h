// SPDX-License-Identifier: BSD-3-Clause
// Readers of the documents that the fuzz targets build from the fuzzer's
// bytes, written apart from the library's so that they can judge it.
#ifndef UPNPCLIENT_TESTS_FUZZ_XML_H
#define UPNPCLIENT_TESTS_FUZZ_XML_H

#include <upnp/ixml.h>

#include <optional>
#include <string>
#include <vector>

namespace fuzz {

// The text of an element as the library's readers see it: the run of text
// and CDATA children that it begins with, joined.
inline std::optional<std::string> TextOf(IXML_Node *element) {
    std::optional<std::string> text;
    for (IXML_Node *child = ixmlNode_getFirstChild(element); child != nullptr;
         child = ixmlNode_getNextSibling(child)) {
        const auto type = ixmlNode_getNodeType(child);
        const char *value = ixmlNode_getNodeValue(child);
        if ((type != eTEXT_NODE && type != eCDATA_SECTION_NODE) ||
            value == nullptr)
            break;
        text = text.value_or("") + value;
    }
    return text;
}

// The texts of every element of a tag name, in document order; an element
// without text gives nothing.
inline std::vector<std::optional<std::string>> TextsOf(IXML_Document *document,
                                                       const char *tagName) {
    std::vector<std::optional<std::string>> texts;
    IXML_NodeList *list = ixmlDocument_getElementsByTagName(document, tagName);
    if (list == nullptr) return texts;
    for (unsigned long i = 0; i < ixmlNodeList_length(list); ++i)
        texts.push_back(TextOf(ixmlNodeList_item(list, i)));
    ixmlNodeList_free(list);
    return texts;
}

// Every byte as the ISO-8859-1 character of its value, in UTF-8: how a
// description that is not UTF-8 is read.
inline std::string Latin1AsUtf8(const std::string &bytes) {
    std::string text;
    for (const unsigned char byte : bytes) {
        if (byte < 0x80) {
            text += static_cast<char>(byte);
        } else {
            text += static_cast<char>(0xC0 | (byte >> 6));
            text += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return text;
}

}  // namespace fuzz

#endif
