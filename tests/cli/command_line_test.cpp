// SPDX-License-Identifier: BSD-3-Clause
// keep's argument groups: PORT PROTOCOL [INTERNAL_PORT], again and again,
// a number followed by a protocol starting the next.
#include "command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace upnpclient::cli {
namespace {

struct GroupRow {
    std::vector<const char *> arguments;  // after "upnpclient keep"
    // Each mapping as "PORT/PROTOCOL->INTERNAL_PORT"; empty for a usage
    // error, whose message is then the next.
    std::vector<std::string> mappings;
    std::string error;
};

std::string Text(const MappingArguments &mapping) {
    return std::to_string(mapping.port) + "/" + ProtocolName(mapping.protocol) +
           "->" + std::to_string(mapping.internalPort);
}

TEST(KeepArguments, GroupsOfPortProtocolAndInternalPort) {
    const std::vector<GroupRow> rows = {
        {{"8080", "tcp"}, {"8080/TCP->8080"}, ""},
        {{"8080", "tcp", "80"}, {"8080/TCP->80"}, ""},
        {{"8080", "tcp", "9000", "udp"},
         {"8080/TCP->8080", "9000/UDP->9000"},
         ""},
        {{"8080", "tcp", "80", "9000", "UDP", "90"},
         {"8080/TCP->80", "9000/UDP->90"},
         ""},
        {{"8080", "tcp", "9000", "udp", "9001", "tcp", "1"},
         {"8080/TCP->8080", "9000/UDP->9000", "9001/TCP->1"},
         ""},
        // The same port of another protocol is another mapping.
        {{"53", "tcp", "53", "udp"}, {"53/TCP->53", "53/UDP->53"}, ""},
        {{"8080", "tcp", "80", "9000"},
         {},
         "keep: missing PROTOCOL after '9000'"},
        {{"8080", "tcp", "8080", "TCP", "81"},
         {},
         "keep: TCP port 8080 is given twice"},
        {{"8080", "tcp", "udp"},
         {},
         "keep: 'udp' is not a port: give a number from 1 to 65535"},
        {{"8080", "tcp", "9000", "icmp"},
         {},
         "keep: 'icmp' is not a protocol: give tcp or udp"},
        {{"8080"}, {}, "keep: missing PROTOCOL"},
    };
    for (const GroupRow &row : rows) {
        std::vector<const char *> argv = {"upnpclient", "keep"};
        argv.insert(argv.end(), row.arguments.begin(), row.arguments.end());
        std::string line;
        for (const char *word : row.arguments) line += std::string(word) + " ";
        SCOPED_TRACE(line);
        const auto parsed =
            ParseCommandLine(static_cast<int>(argv.size()), argv.data());
        if (row.mappings.empty()) {
            const auto *error = std::get_if<UsageError>(&parsed);
            ASSERT_NE(error, nullptr);
            EXPECT_EQ(error->message, row.error);
            continue;
        }
        const auto *invocation = std::get_if<Invocation>(&parsed);
        ASSERT_NE(invocation, nullptr);
        std::vector<std::string> got;
        for (const MappingArguments &mapping : invocation->mappings)
            got.push_back(Text(mapping));
        EXPECT_EQ(got, row.mappings);
        EXPECT_EQ(Text(invocation->mapping), row.mappings.front());
    }
}

TEST(KeepArguments, OtherCommandsTakeOneMappingOnly) {
    const char *argv[] = {"upnpclient", "add", "8080", "tcp", "9000", "udp"};
    const auto parsed = ParseCommandLine(6, argv);
    const auto *error = std::get_if<UsageError>(&parsed);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->message, "add: unexpected argument 'udp'");
}

TEST(KeepArguments, OnePinholeAtATime) {
    const char *argv[] = {"upnpclient", "-6",   "keep", "8080",
                          "tcp",        "9000", "udp"};
    const auto parsed = ParseCommandLine(7, argv);
    const auto *error = std::get_if<UsageError>(&parsed);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->message,
              "keep -6: one pinhole at a time: give one PORT PROTOCOL");
}

}  // namespace
}  // namespace upnpclient::cli
