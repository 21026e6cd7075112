// SPDX-License-Identifier: BSD-3-Clause
// Discovery against real gateways: miniupnpd as the default gateway in
// both IGD versions, and a rogue IGD that is nobody's default gateway.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "lab_env.h"
#include "upnpclient.h"

namespace {

class Discovery : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(lab::HostIP().empty()) << "run me with tests/lab/lab.sh";
    }
    void TearDown() override { QUVOUpnpCleanup(&client_); }

    int Init() { return QUVOUpnpInit(0, lab::HostIP().c_str(), &client_); }

    std::string ControlURL() const {
        return "http://" + lab::GatewayIP() + ":5000/ctl/IPConn";
    }

    QUVO_UPNP client_ = {};
};

TEST_F(Discovery, FindsAnIGDv1GatewayWithItsMakeAndModel) {
    int status = 0;
    lab::Ctl("gateway start igd1", &status);
    ASSERT_EQ(status, 0);

    ASSERT_EQ(Init(), 0);
    EXPECT_EQ(client_.isInit, 1);
    EXPECT_EQ(client_.isGatewayFound, 1);
    EXPECT_EQ(client_.isIPService, 1);
    EXPECT_EQ(client_.isPPPService, 0);
    EXPECT_EQ(client_.szIPActionURL, ControlURL());
    EXPECT_STREQ(client_.szPPPActionURL, "");
    // The InternetGatewayDevice:1 root's identity, not its embedded devices'.
    EXPECT_STREQ(client_.szManufacturer, "UPC Lab");
    EXPECT_STREQ(client_.szModelName, "UPC Lab Gateway");
    EXPECT_STREQ(client_.szModelNumber, "2.3.1-lab");
    EXPECT_NE(client_.clientHandle, 0);

    // The same process can start over after clean-up.
    QUVOUpnpCleanup(&client_);
    EXPECT_EQ(client_.isInit, 0);
    EXPECT_EQ(client_.szIPActionURL, ControlURL());
    ASSERT_EQ(Init(), 0);
    EXPECT_EQ(client_.szIPActionURL, ControlURL());
}

TEST_F(Discovery, AcceptsAnIGDv2GatewayWithoutMakeAndModel) {
    int status = 0;
    lab::Ctl("gateway start igd2", &status);
    ASSERT_EQ(status, 0);

    ASSERT_EQ(Init(), 0);
    EXPECT_EQ(client_.isInit, 1);
    EXPECT_EQ(client_.isIPService, 1);
    EXPECT_EQ(client_.szIPActionURL, ControlURL());
    // Only version-1 device types select the device that names them.
    EXPECT_STREQ(client_.szManufacturer, "");
    EXPECT_STREQ(client_.szModelName, "");
    EXPECT_STREQ(client_.szModelNumber, "");
    // The version 2 root's identity is kept beside the record.
    QUVO_UPNP_IDENTITY identity;
    ASSERT_EQ(QUVOUpnpGatewayV2IdentityGet(&client_, &identity), 0);
    EXPECT_STREQ(identity.szManufacturer, "UPC Lab");
    EXPECT_STREQ(identity.szModelName, "UPC Lab Gateway");
    EXPECT_STREQ(identity.szModelNumber, "2.3.1-lab");
}

TEST_F(Discovery, IgnoresAnIGDThatIsNotTheDefaultGateway) {
    int status = 0;
    lab::Ctl("gateway stop", &status);
    ASSERT_EQ(status, 0);
    lab::Ctl("rogue start", &status);
    ASSERT_EQ(status, 0);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Init(), -1);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::seconds(59));
    EXPECT_LT(waited, std::chrono::seconds(75));
    EXPECT_EQ(client_.isInit, 0);
    EXPECT_EQ(client_.isGatewayFound, 0);
    EXPECT_STREQ(client_.szIPActionURL, "");
}

}  // namespace
