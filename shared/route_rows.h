// SPDX-License-Identifier: BSD-3-Clause
// One row at a time of a routing table in the kernel's text form
// (/proc/net/route): a heading, then one route per line. Header-only: the
// library and the stand-in platform each look for a default route in it,
// each with its own rule for what to do with a line it cannot read.
#ifndef UPNPCLIENT_ROUTE_ROWS_H
#define UPNPCLIENT_ROUTE_ROWS_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace upnpclient::route_table {

// The columns that a default route is found by. The addresses and the mask
// are the raw 32-bit values that the kernel prints, so in network byte
// order once read back.
struct Row {
    char interfaceName[16];  // the longest name the kernel gives, terminated
    std::uint32_t destination;
    std::uint32_t gateway;
    unsigned flags;
    std::uint32_t mask;
};

enum class Line {
    kRow,         // *row holds the line's route
    kUnreadable,  // a line in another format, or too long to be a route's
    kEnd,         // no line is left (or the file could not be read further)
};

namespace detail {

// The kernel pads its lines with spaces to 127 characters; a longer line
// than this is not one of its routes.
inline constexpr std::size_t kLongestLine = 255;

inline bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// The next column of the line from *at on, as [*start, *at); false when
// none is left.
inline bool NextColumn(const char *line, std::size_t length, std::size_t *at,
                       std::size_t *start) {
    while (*at < length && IsBlank(line[*at])) ++*at;
    *start = *at;
    while (*at < length && !IsBlank(line[*at])) ++*at;
    return *at > *start;
}

// A column of one to eight hexadecimal digits, nothing else: no sign, no
// "0x", no digits beyond 32 bits.
inline bool ReadHex(const char *text, std::size_t length,
                    std::uint32_t *value) {
    if (length == 0 || length > 8) return false;
    std::uint32_t number = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const char c = text[i];
        unsigned digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else {
            return false;
        }
        number = number << 4 | digit;
    }
    *value = number;
    return true;
}

// A decimal column (reference count, use, metric): digits, perhaps after a
// minus sign. Only its form matters.
inline bool IsDecimal(const char *text, std::size_t length) {
    std::size_t i = length > 0 && text[0] == '-' ? 1 : 0;
    if (i == length || length - i > 10) return false;
    for (; i < length; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

// Iface Destination Gateway Flags RefCnt Use Metric Mask, and whatever
// columns follow, which no caller needs.
inline bool ReadColumns(const char *line, std::size_t length, Row *row) {
    std::size_t at = 0, start = 0;
    if (!NextColumn(line, length, &at, &start) ||
        at - start >= sizeof row->interfaceName)
        return false;
    for (std::size_t i = start; i < at; ++i) {
        if (line[i] == '\0') return false;
        row->interfaceName[i - start] = line[i];
    }
    row->interfaceName[at - start] = '\0';
    std::uint32_t flags = 0;
    std::uint32_t *const hex[] = {&row->destination, &row->gateway, &flags};
    for (std::uint32_t *value : hex) {
        if (!NextColumn(line, length, &at, &start) ||
            !ReadHex(line + start, at - start, value))
            return false;
    }
    row->flags = flags;
    for (int counter = 0; counter < 3; ++counter) {
        if (!NextColumn(line, length, &at, &start) ||
            !IsDecimal(line + start, at - start))
            return false;
    }
    return NextColumn(line, length, &at, &start) &&
           ReadHex(line + start, at - start, &row->mask);
}

}  // namespace detail

// Reads the table's next line whole, a line feed or the end of the file
// ending it, and its route into *row. A line too long for a route's is read
// to its end and unreadable as a whole: no part of it passes for a line of
// its own. After kUnreadable *row is unspecified; at kEnd, ferror(table)
// tells a read error from the end of the table.
inline Line ReadRow(std::FILE *table, Row *row) {
    char line[detail::kLongestLine];
    std::size_t length = 0;
    bool tooLong = false;
    int c;
    // Byte by byte: fgets() could not tell a NUL byte inside a line from
    // the end of what it read.
    while ((c = std::getc(table)) != EOF && c != '\n') {
        if (length < sizeof line)
            line[length++] = static_cast<char>(c);
        else
            tooLong = true;
    }
    if (c == EOF && length == 0) return Line::kEnd;
    return !tooLong && detail::ReadColumns(line, length, row)
               ? Line::kRow
               : Line::kUnreadable;
}

}  // namespace upnpclient::route_table

#endif  // UPNPCLIENT_ROUTE_ROWS_H
