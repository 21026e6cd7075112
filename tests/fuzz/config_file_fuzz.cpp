// SPDX-License-Identifier: BSD-3-Clause
// The platform's configuration lookup on any bytes as the file. Input: a
// first byte that picks the value buffer's size (0: the library's 4096),
// then the file. The lookup must succeed on a readable file, keep its value
// inside the buffer's size, and give the value that the file's rules name:
// the first line whose key, without white space around it, is the key;
// white space and then one pair of matching quotes taken off the value;
// lines read to their first 8191 bytes and, as C texts, to their first NUL;
// comments ('#' or ';' first) and lines without '=' skipped.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "upnpclient-platform.h"

namespace {

constexpr const char kKey[] = "upnpresultserver";
constexpr std::size_t kLineLimit = 8191;

std::string Trimmed(const std::string &text) {
    std::size_t start = 0, end = text.size();
    while (start < end && fuzz::IsCSpace(text[start])) ++start;
    while (end > start && fuzz::IsCSpace(text[end - 1])) --end;
    return text.substr(start, end - start);
}

std::string Unquoted(const std::string &value) {
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') &&
        value.back() == value[0])
        return value.substr(1, value.size() - 2);
    return value;
}

std::string ExpectedValue(const std::string &file) {
    std::size_t start = 0;
    while (start < file.size()) {
        std::size_t end = file.find('\n', start);
        if (end == std::string::npos) end = file.size();
        std::string line =
            file.substr(start, std::min(end - start, kLineLimit));
        start = end + 1;
        line = Trimmed(line.substr(0, line.find('\0')));
        const std::size_t separator = line.find('=');
        if (line.empty() || line[0] == '#' || line[0] == ';' ||
            separator == std::string::npos)
            continue;
        if (Trimmed(line.substr(0, separator)) != kKey) continue;
        return Unquoted(Trimmed(line.substr(separator + 1)));
    }
    return "";
}

// One in-memory file for the whole run, named by its /proc path.
int FileDescriptor() {
    static const int fd = memfd_create("config", MFD_CLOEXEC);
    FUZZ_CHECK(fd >= 0);
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    if (size == 0) return 0;
    const int valueSize = data[0] == 0 ? 4096 : data[0];
    const std::string file(reinterpret_cast<const char *>(data) + 1, size - 1);

    const int fd = FileDescriptor();
    FUZZ_CHECK(ftruncate(fd, 0) == 0);
    FUZZ_CHECK(pwrite(fd, file.data(), file.size(), 0) ==
               static_cast<ssize_t>(file.size()));
    const std::string path = "/proc/self/fd/" + std::to_string(fd);

    std::vector<char> value(4096 + 64, 'x');
    const int result =
        QLIBCFileGetKeyValue(path.c_str(), kKey, value.data(), valueSize, 0);
    FUZZ_CHECK(result == 0);
    for (std::size_t i = static_cast<std::size_t>(valueSize); i < value.size();
         ++i)
        FUZZ_CHECK(value[i] == 'x');
    FUZZ_CHECK(std::memchr(value.data(), '\0',
                           static_cast<std::size_t>(valueSize)) != nullptr);
    const std::string expected =
        ExpectedValue(file).substr(0, static_cast<std::size_t>(valueSize) - 1);
    FUZZ_CHECK(expected == value.data());
    return 0;
}
