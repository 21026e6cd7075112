// SPDX-License-Identifier: BSD-3-Clause
// What the fuzz targets share: a check that stops the run with the failed
// condition (libFuzzer then keeps the input as a crash), and tests of texts.
#ifndef UPNPCLIENT_TESTS_FUZZ_CHECK_H
#define UPNPCLIENT_TESTS_FUZZ_CHECK_H

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#define FUZZ_CHECK(condition)                                              \
    do {                                                                   \
        if (!(condition)) {                                                \
            std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, \
                         __LINE__, #condition);                            \
            std::abort();                                                  \
        }                                                                  \
    } while (0)

namespace fuzz {

// Whether a text field ends inside its own array.
template <std::size_t N>
bool Terminated(const char (&text)[N]) {
    return std::memchr(text, '\0', N) != nullptr;
}

// White space as isspace() sees it in the C locale.
inline bool IsCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
}  // namespace fuzz

#endif
