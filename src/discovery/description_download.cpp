// SPDX-License-Identifier: BSD-3-Clause
// Device descriptions that are not UTF-8. The stack's XML parser takes only
// UTF-8 and refuses a description with a single Latin-1 byte in it (a maker's
// name with an accent), which would lose us the gateway. Such a description
// is fetched again as bytes and read as ISO-8859-1.
#include "discovery/description_download.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "internal.h"

namespace upnpclient {

namespace {

// A buffer that the stack allocated for us and that we must free().
class StackBuffer {
public:
    StackBuffer() = default;
    StackBuffer(const StackBuffer &) = delete;
    StackBuffer &operator=(const StackBuffer &) = delete;
    ~StackBuffer() { std::free(text_); }
    char **receive() { return &text_; }
    const char *get() const { return text_; }

private:
    char *text_ = nullptr;
};

// Well-formed UTF-8: no stray continuation byte, no overlong form, no
// surrogate, nothing beyond U+10FFFF.
bool IsUTF8(const unsigned char *text) {
    while (*text != 0) {
        if (*text < 0x80) {
            ++text;
            continue;
        }
        std::size_t continuations;
        unsigned long code;
        unsigned long smallest;
        if ((*text & 0xE0) == 0xC0) {
            continuations = 1, code = *text & 0x1F, smallest = 0x80;
        } else if ((*text & 0xF0) == 0xE0) {
            continuations = 2, code = *text & 0x0F, smallest = 0x800;
        } else if ((*text & 0xF8) == 0xF0) {
            continuations = 3, code = *text & 0x07, smallest = 0x10000;
        } else {
            return false;
        }
        // The terminator is no continuation byte, so nothing is read past it.
        for (std::size_t i = 1; i <= continuations; ++i) {
            if ((text[i] & 0xC0) != 0x80) return false;
            code = (code << 6) | (text[i] & 0x3F);
        }
        if (code < smallest || code > 0x10FFFF ||
            (code >= 0xD800 && code <= 0xDFFF))
            return false;
        text += continuations + 1;
    }
    return true;
}

// Every ISO-8859-1 byte from 0x80 up becomes two bytes of UTF-8, so the text
// can grow to twice its size; it is converted into one bounded buffer of the
// library's, big enough for the largest message the stack accepts, and parsed
// from there. The library allocates nothing on the heap and a stack thread
// cannot hold a megabyte on its stack, so the buffer is process-wide and its
// own lock serialises the (rare) parser threads that need it. The lock is
// held only while converting and parsing: no network, no other lock.
char gLatin1Converted[kMaxMessageSize + 1];
std::mutex gLatin1ConvertedMutex;

// Parses ISO-8859-1 text; false, with no document, when the text would not
// fit the buffer as UTF-8 or does not parse. The declaration's encoding
// name may stay: the parser does not look at it.
bool ParseLatin1(const char *text, IXML_Document **document) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(text);
    std::size_t converted = 0;
    for (const unsigned char *byte = bytes; *byte != 0; ++byte)
        converted += *byte < 0x80 ? 1 : 2;
    if (converted > kMaxMessageSize) return false;

    const std::lock_guard<std::mutex> lock(gLatin1ConvertedMutex);
    char *out = gLatin1Converted;
    for (const unsigned char *byte = bytes; *byte != 0; ++byte) {
        if (*byte < 0x80) {
            *out++ = static_cast<char>(*byte);
        } else {
            *out++ = static_cast<char>(0xC0 | (*byte >> 6));
            *out++ = static_cast<char>(0x80 | (*byte & 0x3F));
        }
    }
    *out = '\0';
    return ixmlParseBufferEx(gLatin1Converted, document) == IXML_SUCCESS;
}

}  // namespace

int DownloadDescription(const char *location, IXML_Document **document) {
    const int downloaded = UpnpDownloadXmlDoc(location, document);
    if (downloaded != UPNP_E_INVALID_DESC) return downloaded;

    StackBuffer raw;
    char contentType[LINE_SIZE] = {};
    if (UpnpDownloadUrlItem(location, raw.receive(), contentType) !=
            UPNP_E_SUCCESS ||
        raw.get() == nullptr)
        return downloaded;
    // Well-formed UTF-8 that did not parse is not well-formed XML.
    if (IsUTF8(reinterpret_cast<const unsigned char *>(raw.get())))
        return downloaded;
    if (!ParseLatin1(raw.get(), document)) return downloaded;
    UPNPC_INFO("[Flow] description %s is not UTF-8, read as ISO-8859-1\n",
               location);
    return UPNP_E_SUCCESS;
}

}  // namespace upnpclient
