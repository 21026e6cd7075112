// SPDX-License-Identifier: BSD-3-Clause
#include "library_test.h"

namespace {

using ClientRecordTest = LibraryTest;

TEST_F(ClientRecordTest, ErrorCodeAccessors) {
    EXPECT_EQ(QUVOUpnpErrGet(&record_), 0);
    QUVOUpnpErrSet(714, &record_);
    EXPECT_EQ(QUVOUpnpErrGet(&record_), 714);
    EXPECT_EQ(QUVOUpnpErrGet(nullptr), -1);
    QUVOUpnpErrSet(1, nullptr);  // must not crash
}

TEST_F(ClientRecordTest, ActionURLPrefersTheIPService) {
    std::snprintf(record_.szPPPActionURL, sizeof record_.szPPPActionURL,
                  "http://gw/ppp");
    char type[512] = {};
    char url[512] = {};
    ASSERT_EQ(QUVOUpnpGetActionURL(type, url, 512, 512, &record_), 0);
    EXPECT_STREQ(type, "urn:schemas-upnp-org:service:WANPPPConnection:1");
    EXPECT_STREQ(url, "http://gw/ppp");

    std::snprintf(record_.szIPActionURL, sizeof record_.szIPActionURL,
                  "http://gw/ip");
    ASSERT_EQ(QUVOUpnpGetActionURL(type, url, 512, 512, &record_), 0);
    EXPECT_STREQ(type, "urn:schemas-upnp-org:service:WANIPConnection:1");
    EXPECT_STREQ(url, "http://gw/ip");

    char shortType[20];
    ASSERT_EQ(
        QUVOUpnpGetActionURL(shortType, url, sizeof shortType, 512, &record_),
        0);
    EXPECT_STREQ(shortType, "urn:schemas-upnp-or");
}

TEST_F(ClientRecordTest, ActionURLWithoutAnyURLLeavesBuffersAlone) {
    char type[512] = "keep";
    char url[512] = "keep";
    EXPECT_EQ(QUVOUpnpGetActionURL(type, url, 512, 512, &record_), -1);
    EXPECT_EQ(QUVOUpnpGetActionURL(type, url, 512, 512, nullptr), -1);
    EXPECT_STREQ(type, "keep");
    EXPECT_STREQ(url, "keep");
}

TEST_F(ClientRecordTest, DumpLogsOneLine) {
    DebugQuvoUpnp(nullptr);
    EXPECT_TRUE(fake::LogTexts().empty());
    DebugQuvoUpnp(&record_);
    ASSERT_EQ(fake::LogTexts(6).size(), 1u);
    EXPECT_EQ(fake::LogTexts(6)[0],
              "isInit=0 upnpErrno=0 isIPService=0 isPPPService=0 "
              "szIPActionURL= szPPPActionURL= szManufacturer= szModelName= "
              "szModelNumber=");
    EXPECT_EQ(fake::platform().log[0].module, "libupnpclient");
}

}  // namespace
