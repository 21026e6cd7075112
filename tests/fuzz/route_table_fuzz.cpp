// SPDX-License-Identifier: BSD-3-Clause
// The routing-table reader on any bytes as /proc/net/route. An interface
// that it reports is terminated inside its 16 bytes and is the whole first
// column of one of the table's lines after the heading, a line of at most
// 255 bytes; when it reports none, it has not written the name.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "fuzz_check.h"
#include "host/route_table.h"

namespace {

// The table's lines without their line feeds, heading first.
std::vector<std::string> Lines(const std::string &table) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < table.size()) {
        std::size_t end = table.find('\n', start);
        if (end == std::string::npos) end = table.size();
        lines.push_back(table.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The first column of a line: its first run of characters that are not
// white space, up to the line's first NUL.
std::string FirstColumn(const std::string &line) {
    const std::string text = line.substr(0, line.find('\0'));
    const char *blanks = " \t\n\v\f\r";
    const std::size_t start = text.find_first_not_of(blanks);
    if (start == std::string::npos) return "";
    return text.substr(start, text.find_first_of(blanks, start) - start);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    if (size == 0) return 0;  // fmemopen takes no empty buffer
    std::string table(reinterpret_cast<const char *>(data), size);
    fake::ResetPlatform();

    std::FILE *file = fmemopen(table.data(), table.size(), "r");
    FUZZ_CHECK(file != nullptr);
    char name[16];
    std::memset(name, 'x', sizeof name);
    const bool found = upnpclient::FindDefaultRouteInterface(file, name);
    std::fclose(file);

    if (!found) {
        for (char c : name) FUZZ_CHECK(c == 'x');
        return 0;
    }
    FUZZ_CHECK(fuzz::Terminated(name));
    const std::string chosen = name;
    FUZZ_CHECK(!chosen.empty());
    const std::vector<std::string> lines = Lines(table);
    bool named = false;
    for (std::size_t i = 1; i < lines.size() && !named; ++i)
        named = lines[i].size() <= 255 && FirstColumn(lines[i]) == chosen;
    FUZZ_CHECK(named);
    return 0;
}
