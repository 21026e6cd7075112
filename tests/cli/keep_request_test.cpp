// SPDX-License-Identifier: BSD-3-Clause
// What keep asks the mapping service for, from its command line: the
// lease (--lease 0: none over UPnP, an hour where the gateway knows no
// mapping without a limit) and whether only the port asked for will do.
#include "keep_request.h"

#include <gtest/gtest.h>

#include <optional>

namespace upnpclient::cli {
namespace {

TEST(KeepRequest, TakesTheLeaseAndPortFromTheCommandLine) {
    struct Row {
        const char *name;
        std::optional<int> lease;
        bool onChange;
        std::uint32_t leaseSeconds;
        int isUnlimited;
        int isPortRequired;
        bool ipv6 = false;
        int family = QUVO_MAPPING_FAMILY_IPV4;
    };
    const Row kRows[] = {
        {"without --lease: an hour", std::nullopt, false, 3600, 0, 1},
        {"--lease 600", 600, false, 600, 0, 1},
        {"--lease 0: no limit, else an hour", 0, false, 3600, 1, 1},
        {"--on-change: any port assigned will do", 60, true, 60, 0, 0},
        {"-6: the pinhole of this host's IPv6 address", 600, false, 600, 0, 1,
         true, QUVO_MAPPING_FAMILY_IPV6},
    };
    for (const Row &row : kRows) {
        SCOPED_TRACE(row.name);
        Options options;
        options.leaseSeconds = row.lease;
        if (row.onChange) options.onChange = "true";
        options.ipv6 = row.ipv6;
        const QUVO_MAPPING_REQUEST request =
            KeepRequest(MappingArguments{8080, Protocol::kUdp, 80}, options);
        EXPECT_EQ(request.leaseSeconds, row.leaseSeconds);
        EXPECT_EQ(request.isUnlimited, row.isUnlimited);
        EXPECT_EQ(request.isPortRequired, row.isPortRequired);
        EXPECT_EQ(request.protocol, QUVO_MAPPING_PROTOCOL_UDP);
        EXPECT_EQ(request.externalPort, 8080);
        EXPECT_EQ(request.internalPort, 80);
        EXPECT_EQ(request.family, row.family);
    }
}

}  // namespace
}  // namespace upnpclient::cli
