// SPDX-License-Identifier: BSD-3-Clause
// UTF-8 one character at a time, for what decides which bytes may reach a
// parser or a terminal. Header-only: the library, the stand-in platform and
// the tool each use it.
#ifndef UPNPCLIENT_UTF8_H
#define UPNPCLIENT_UTF8_H

#include <cstddef>

namespace upnpclient::utf8 {

// The length of the well-formed UTF-8 character that begins text (length
// bytes, at least one), its code point in *codePoint; 0 where none begins:
// a stray continuation byte, an overlong form, a surrogate, a value beyond
// U+10FFFF, or a sequence cut short.
inline std::size_t CharacterAt(const unsigned char *text, std::size_t length,
                               unsigned long *codePoint) {
    if (length == 0) return 0;
    const unsigned char first = text[0];
    if (first < 0x80) {
        *codePoint = first;
        return 1;
    }
    std::size_t continuations;
    unsigned long code;
    unsigned long smallest;
    if ((first & 0xE0) == 0xC0) {
        continuations = 1, code = first & 0x1F, smallest = 0x80;
    } else if ((first & 0xF0) == 0xE0) {
        continuations = 2, code = first & 0x0F, smallest = 0x800;
    } else if ((first & 0xF8) == 0xF0) {
        continuations = 3, code = first & 0x07, smallest = 0x10000;
    } else {
        return 0;
    }
    if (continuations >= length) return 0;
    for (std::size_t i = 1; i <= continuations; ++i) {
        if ((text[i] & 0xC0) != 0x80) return 0;
        code = (code << 6) | (text[i] & 0x3F);
    }
    if (code < smallest || code > 0x10FFFF ||
        (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    *codePoint = code;
    return continuations + 1;
}

// C0 controls, DEL and C1 controls (U+0080 to U+009F, among them U+009B,
// the one-character escape that many terminals obey).
inline bool IsControl(unsigned long codePoint) {
    return codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F);
}

}  // namespace upnpclient::utf8

#endif  // UPNPCLIENT_UTF8_H
