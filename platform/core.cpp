// SPDX-License-Identifier: BSD-3-Clause
// Core utilities of the stand-in platform: white-space trimming, the
// key=value file reader and the per-thread last-error record.
#include <cstdio>
#include <cstring>

#include "platform_internal.h"

namespace upnpclient::platform {
namespace {

// Each thread sees only the errors of its own calls, like errno. The file
// text is copied because a caller may pass a buffer that does not outlive
// the call.
struct LastError {
    int code;
    char file[128];
    int line;
};
thread_local LastError tLastError{};

// Longest line considered in a key=value file, terminator included. It is
// twice the value size the library asks for, so a long key does not eat
// into a value that fits the caller's buffer.
constexpr std::size_t kConfigLineSize = 8192;

// Removes one pair of matching quotes around value, if it has them.
char *Unquote(char *value) {
    const std::size_t length = std::strlen(value);
    if (length >= 2 && (value[0] == '"' || value[0] == '\'') &&
        value[length - 1] == value[0]) {
        value[length - 1] = '\0';
        return value + 1;
    }
    return value;
}

}  // namespace

char *TrimView(char *text) {
    while (IsSpace(*text)) ++text;
    std::size_t length = std::strlen(text);
    while (length > 0 && IsSpace(text[length - 1])) --length;
    text[length] = '\0';
    return text;
}

bool ReadLine(std::FILE *file, char *buffer, std::size_t size, bool *cut) {
    // Byte by byte rather than with fgets(), whose result cannot tell a NUL
    // byte inside a line from the end of what it read: the rest of such a
    // line, and the line after it, would be taken for the dropped rest of
    // a line too long for the buffer.
    std::size_t length = 0;
    int c;
    *cut = false;
    while ((c = std::getc(file)) != EOF && c != '\n') {
        if (length + 1 < size) {
            buffer[length++] = static_cast<char>(c);
        } else {
            *cut = true;
        }
    }
    buffer[length] = '\0';
    return c == '\n' || length > 0 || *cut;
}

}  // namespace upnpclient::platform

namespace platform = upnpclient::platform;

extern "C" {

int QLIBCStrTrimSpace(char *szText, int flags) {
    if (szText == nullptr || flags != 0) {
        return UPNPCLIENT_PLATFORM_FAIL(QUVO_ERR_BAD_PARAMETERS);
    }
    const char *start = platform::TrimView(szText);
    std::memmove(szText, start, std::strlen(start) + 1);
    return 0;
}

int QLIBCFileGetKeyValue(const char *szPath, const char *szKey, char *szValue,
                         int valueSize, int flags) {
    if (szValue == nullptr || valueSize <= 0) {
        return UPNPCLIENT_PLATFORM_FAIL(QUVO_ERR_BAD_PARAMETERS);
    }
    // The value reads as empty after every outcome but a found key.
    szValue[0] = '\0';
    if (szPath == nullptr || szKey == nullptr || szKey[0] == '\0' ||
        flags != 0) {
        return UPNPCLIENT_PLATFORM_FAIL(QUVO_ERR_BAD_PARAMETERS);
    }
    std::FILE *file = std::fopen(szPath, "re");
    if (file == nullptr) {
        return UPNPCLIENT_PLATFORM_FAIL(QUVO_ERR_FILE_UNREADABLE);
    }
    char line[platform::kConfigLineSize];
    bool cut;
    while (platform::ReadLine(file, line, sizeof line, &cut)) {
        char *text = platform::TrimView(line);
        char *separator = std::strchr(text, '=');
        if (text[0] == '#' || text[0] == ';' || separator == nullptr) {
            continue;
        }
        *separator = '\0';
        if (std::strcmp(platform::TrimView(text), szKey) != 0) continue;
        std::snprintf(szValue, static_cast<std::size_t>(valueSize), "%s",
                      platform::Unquote(platform::TrimView(separator + 1)));
        std::fclose(file);
        return 0;
    }
    // Only the end of the file means that the key is absent; a read error
    // (a directory opens fine but cannot be read) is a failure.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    return failed ? UPNPCLIENT_PLATFORM_FAIL(QUVO_ERR_FILE_UNREADABLE) : 0;
}

int QLIBCErrSetEx(int code, const char *szFile, int line) {
    platform::tLastError.code = code;
    std::snprintf(platform::tLastError.file, sizeof platform::tLastError.file,
                  "%s", szFile != nullptr ? szFile : "");
    platform::tLastError.line = line;
    return 0;
}

int QLIBCErrGet(void) { return platform::tLastError.code; }

const char *QLIBCErrorGetFile(void) { return platform::tLastError.file; }

int QLIBCErrorGetLine(void) { return platform::tLastError.line; }

}  // extern "C"
