// SPDX-License-Identifier: BSD-3-Clause
// When -6 in auto mode asks the IPv6 default router for PCP after the
// search over IPv4: only where that search found nothing, and only for
// add and delete.
#include <gtest/gtest.h>

#include "pinhole.h"

namespace upnpclient::cli {
namespace {

TEST(Pcp6AfterSearch, AddAndDeleteInAutoWithoutAGateway) {
    struct Row {
        const char *command;
        Via via;
        bool found;
        bool asks;
    };
    for (const Row &row : {Row{"add", Via::kAuto, false, true},
                           Row{"delete", Via::kAuto, false, true},
                           Row{"add", Via::kAuto, true, false},
                           Row{"list", Via::kAuto, false, false},
                           Row{"keep", Via::kAuto, false, false},
                           Row{"add", Via::kUpnp, false, false},
                           Row{"add", Via::kPcp, false, false}}) {
        SCOPED_TRACE(testing::Message()
                     << row.command << " " << static_cast<int>(row.via) << " "
                     << row.found);
        EXPECT_EQ(Pcp6AfterSearch(row.command, row.via, row.found), row.asks);
    }
}

}  // namespace
}  // namespace upnpclient::cli
