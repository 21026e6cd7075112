// SPDX-License-Identifier: BSD-3-Clause
// Bounded text, and the port and protocol texts that actions carry.
#ifndef UPNPCLIENT_TEXT_H
#define UPNPCLIENT_TEXT_H

#include <cstddef>
#include <cstdio>

#include "upnpclient.h"

namespace upnpclient {

inline constexpr std::size_t kTextSize = UPNPCLIENT_TEXT_SIZE;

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
// The text of a value that PortInRange() accepts.
PortText MakePortText(int value);
// The text of a value that PortInRange() accepts; false otherwise.
bool FormatPortText(int value, const char *what, PortText *out);

// "TCP" for "TCP" in any letter case, "UDP" for every other text.
const char *ProtocolWord(const char *protocol);

// The text of the calling thread's errno, for messages.
const char *ErrnoText(int error, char *buffer, std::size_t size);

}  // namespace upnpclient

#endif  // UPNPCLIENT_TEXT_H
