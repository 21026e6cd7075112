// SPDX-License-Identifier: BSD-3-Clause
// Port-mapping control against a real miniupnpd, with a second LAN device
// that holds mappings of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "lab_env.h"
#include "upnpclient-platform-standin.h"
#include "upnpclient.h"

namespace {

class PortMapping : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        int status = 0;
        lab::Ctl("gateway start igd2", &status);
        ASSERT_EQ(status, 0);
        ASSERT_EQ(QUVOUpnpInit(0, lab::HostIP().c_str(), &client_), 0);
    }
    static void TearDownTestSuite() { QUVOUpnpCleanup(&client_); }

    void SetUp() override { ASSERT_EQ(client_.isInit, 1); }

    // The peer maps one of its ports with the gateway's own client tool.
    static void PeerMaps(int port, const char *protocol) {
        int status = 0;
        const std::string output = lab::Ctl(
            "peer upnpc -a " + lab::PeerIP() + " " + std::to_string(port) +
                " " + std::to_string(port) + " " + protocol,
            &status);
        ASSERT_EQ(status, 0) << output;
    }

    static int Owner(int port, const char *protocol) {
        return QUVOUpnpIsPortMapFound(lab::HostIP().c_str(), port, protocol,
                                      &client_);
    }

    static QUVO_UPNP client_;
};

QUVO_UPNP PortMapping::client_ = {};

TEST_F(PortMapping, AddedPortIsFoundByPortAndInTheTable) {
    const std::string host = lab::HostIP();
    ASSERT_EQ(Owner(40001, "TCP"), QUVO_UPNP_PORT_FREE);
    ASSERT_EQ(
        QUVOUpnpPortMappingAdd(host.c_str(), 40001, 8081, "tcp", &client_), 0);
    EXPECT_EQ(QUVOUpnpErrGet(&client_), 0);

    QUVO_UPNP_PORTMAP entry;
    ASSERT_EQ(QUVOUpnpPortMappingFind(40001, "TCP", &client_, &entry), 0);
    EXPECT_EQ(entry.externalPort, 40001);
    EXPECT_STREQ(entry.protocol, "TCP");
    EXPECT_EQ(entry.internalClient, host);
    EXPECT_EQ(entry.internalPort, 8081);
    EXPECT_EQ(entry.enabled, 1);
    EXPECT_STREQ(entry.description, "upnpclient:8081");

    bool listed = false;
    for (int index = 0; index < 64 && !listed; ++index) {
        if (QUVOUpnpPortMappingGet(index, &client_, &entry) != 0) break;
        listed = entry.externalPort == 40001 &&
                 std::string(entry.protocol) == "TCP" &&
                 std::string(entry.description) == "upnpclient:8081" &&
                 entry.internalClient == host && entry.internalPort == 8081;
    }
    EXPECT_TRUE(listed);

    EXPECT_EQ(Owner(40001, "TCP"), QUVO_UPNP_PORT_THIS_HOST);
    // Ours already: neither replaced nor renewed.
    EXPECT_EQ(
        QUVOUpnpPortMappingAdd(host.c_str(), 40001, 9999, "TCP", &client_),
        QUVO_UPNP_PORT_OCCUPIED);
    ASSERT_EQ(QUVOUpnpPortMappingFind(40001, "TCP", &client_, &entry), 0);
    EXPECT_EQ(entry.internalPort, 8081);

    ASSERT_EQ(QUVOUpnpPortMappingDelete(host.c_str(), 40001, "TCP", &client_),
              0);
    EXPECT_EQ(QUVOUpnpPortMappingFind(40001, "TCP", &client_, &entry), -1);
    EXPECT_EQ(QUVOUpnpErrGet(&client_), 714);
    EXPECT_EQ(Owner(40001, "TCP"), QUVO_UPNP_PORT_FREE);
}

TEST_F(PortMapping, AnotherDevicesMappingIsNeitherTakenNorDeleted) {
    const std::string host = lab::HostIP();
    PeerMaps(40002, "UDP");
    EXPECT_EQ(Owner(40002, "udp"), QUVO_UPNP_PORT_OTHER_DEVICE);
    EXPECT_EQ(
        QUVOUpnpPortMappingAdd(host.c_str(), 40002, 40002, "UDP", &client_),
        QUVO_UPNP_PORT_OCCUPIED);
    EXPECT_EQ(QUVOUpnpPortMappingDelete(host.c_str(), 40002, "UDP", &client_),
              QUVO_UPNP_PORT_OCCUPIED);

    QUVO_UPNP_PORTMAP entry;
    ASSERT_EQ(QUVOUpnpPortMappingFind(40002, "UDP", &client_, &entry), 0);
    EXPECT_EQ(entry.internalClient, lab::PeerIP());
}

TEST_F(PortMapping, RandomAddMovesToAFreeHighPort) {
    const std::string host = lab::HostIP();
    PeerMaps(40003, "TCP");
    const int port = QUVOUpnpPortMappingRandomAdd(host.c_str(), 40003, 8083,
                                                  "TCP", &client_);
    ASSERT_GE(port, 32768);
    ASSERT_LE(port, 65534);

    QUVO_UPNP_PORTMAP entry;
    ASSERT_EQ(QUVOUpnpPortMappingFind(port, "TCP", &client_, &entry), 0);
    EXPECT_EQ(entry.internalClient, host);
    EXPECT_EQ(entry.internalPort, 8083);
    EXPECT_STREQ(entry.description, "upnpclient:8083");
    EXPECT_EQ(QUVOUpnpPortMappingDelete(host.c_str(), port, "TCP", &client_),
              0);

    // A free requested port is taken as it is.
    EXPECT_EQ(QUVOUpnpPortMappingRandomAdd(host.c_str(), 40004, 8084, "UDP",
                                           &client_),
              0);
    EXPECT_EQ(Owner(40004, "UDP"), QUVO_UPNP_PORT_THIS_HOST);
    EXPECT_EQ(QUVOUpnpPortMappingDelete(host.c_str(), 40004, "UDP", &client_),
              0);
}

TEST_F(PortMapping, ExternalAddressIsTheGatewaysWanAddress) {
    char address[64] = {};
    ASSERT_EQ(QUVOUpnpGatewayExternalIPGet(address, sizeof address, &client_),
              0);
    EXPECT_EQ(address, lab::WanIP());
}

TEST_F(PortMapping, OtherDevicesPortsCarryTheProtocolInTheSign) {
    const std::string host = lab::HostIP();
    ASSERT_EQ(
        QUVOUpnpPortMappingAdd(host.c_str(), 40010, 40010, "TCP", &client_), 0);
    ASSERT_EQ(
        QUVOUpnpPortMappingAdd(host.c_str(), 40011, 40011, "UDP", &client_), 0);
    PeerMaps(40012, "TCP");
    PeerMaps(40013, "UDP");

    char local[32] = {};
    ASSERT_EQ(QUVOUpnpDefaultGatewayInterfaceAddressGet(local, sizeof local),
              0);
    EXPECT_EQ(local, host);

    int ports[64] = {};
    const int count = QUVOUpnpGetOtherDeviceUsedPorts(&client_, ports, 64);
    ASSERT_GE(count, 2);
    bool tcp = false;
    bool udp = false;
    for (int i = 0; i < count; ++i) {
        // Mappings of this host never show, whatever else other tests left.
        EXPECT_NE(ports[i], 40010);
        EXPECT_NE(ports[i], -40011);
        tcp |= ports[i] == 40012;
        udp |= ports[i] == -40013;
    }
    EXPECT_TRUE(tcp);
    EXPECT_TRUE(udp);

    EXPECT_EQ(QUVOUpnpGetOtherDeviceUsedPorts(&client_, ports, 1), 1);
    QUVOUpnpPortMappingDelete(host.c_str(), 40010, "TCP", &client_);
    QUVOUpnpPortMappingDelete(host.c_str(), 40011, "UDP", &client_);
}

// Declared last, so it runs last: it stops the gateway and starts it again.
TEST_F(PortMapping, FailsFastWhileTheGatewayIsDownAndRecovers) {
    const std::string host = lab::HostIP();
    int status = 0;
    lab::Ctl("gateway stop", &status);
    ASSERT_EQ(status, 0);

    const auto start = std::chrono::steady_clock::now();
    QUVO_UPNP_PORTMAP entry;
    char address[64];
    int ports[4];
    EXPECT_EQ(QUVOUpnpPortMappingGet(0, &client_, &entry), -1);
    EXPECT_EQ(QUVOUpnpPortMappingFind(40020, "TCP", &client_, &entry), -1);
    EXPECT_LT(QUVOUpnpErrGet(&client_), 0);  // the stack's own error
    EXPECT_EQ(Owner(40020, "TCP"), QUVO_UPNP_PORT_CHECK_FAILED);
    EXPECT_EQ(
        QUVOUpnpPortMappingAdd(host.c_str(), 40020, 40020, "TCP", &client_),
        -1);
    EXPECT_EQ(QUVOUpnpPortMappingDisable(host.c_str(), 40020, "TCP", &client_),
              -1);
    EXPECT_EQ(QUVOUpnpPortMappingDelete(host.c_str(), 40020, "TCP", &client_),
              -1);
    EXPECT_EQ(QUVOUpnpGatewayExternalIPGet(address, sizeof address, &client_),
              -1);
    EXPECT_EQ(QUVOUpnpGetOtherDeviceUsedPorts(&client_, ports, 4), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::seconds(30));

    lab::Ctl("gateway start igd2", &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(QUVOUpnpGatewayExternalIPGet(address, sizeof address, &client_),
              0);
    EXPECT_EQ(address, lab::WanIP());
}

TEST_F(PortMapping, AShortLeaseRunsOut) {
    const std::string host = lab::HostIP();
    QUVO_UPNP_LEASE lease;
    ASSERT_EQ(QUVOUpnpPortMappingLeaseAdd(host.c_str(), 40030, 8030, "TCP", 3,
                                          &client_, &lease),
              0);
    EXPECT_EQ(lease.holds, QUVO_UPNP_LEASE_LIMITED);
    // miniupnpd reports what is left of the lease.
    EXPECT_GE(lease.granted, 1);
    EXPECT_LE(lease.granted, 3);
    EXPECT_EQ(lease.fallback, 0);
    EXPECT_EQ(lease.renewed, 0);

    // The gateway drops the entry itself once the three seconds are over.
    QUVO_UPNP_PORTMAP entry;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    while (QUVOUpnpPortMappingFind(40030, "TCP", &client_, &entry) == 0 &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(QUVOUpnpPortMappingFind(40030, "TCP", &client_, &entry), -1);
    EXPECT_EQ(QUVOUpnpErrGet(&client_), 714);
}

TEST_F(PortMapping, ALeaseIsRenewedInPlaceAndNoLimitMeansAWeek) {
    const std::string host = lab::HostIP();
    QUVO_UPNP_LEASE lease;
    ASSERT_EQ(QUVOUpnpPortMappingLeaseAdd(host.c_str(), 40031, 8031, "UDP", 120,
                                          &client_, &lease),
              0);
    EXPECT_GT(lease.granted, 110);
    EXPECT_LE(lease.granted, 120);
    // Adding again is refused, as for the plain add.
    EXPECT_EQ(QUVOUpnpPortMappingLeaseAdd(host.c_str(), 40031, 8031, "UDP", 120,
                                          &client_, &lease),
              QUVO_UPNP_PORT_OCCUPIED);

    // Renewed with another internal port: the same entry, replaced.
    ASSERT_EQ(QUVOUpnpPortMappingRenew(host.c_str(), 40031, 9031, "UDP", 60,
                                       &client_, &lease),
              0);
    EXPECT_EQ(lease.renewed, 1);
    EXPECT_EQ(lease.holds, QUVO_UPNP_LEASE_LIMITED);
    EXPECT_GT(lease.granted, 50);
    EXPECT_LE(lease.granted, 60);
    QUVO_UPNP_PORTMAP entry;
    ASSERT_EQ(QUVOUpnpPortMappingFind(40031, "UDP", &client_, &entry), 0);
    EXPECT_EQ(entry.internalPort, 9031);
    EXPECT_STREQ(entry.description, "upnpclient:9031");
    EXPECT_EQ(QUVOUpnpPortMappingDelete(host.c_str(), 40031, "UDP", &client_),
              0);

    // No limit asked: miniupnpd holds it for a week.
    ASSERT_EQ(QUVOUpnpPortMappingLeaseAdd(host.c_str(), 40031, 8031, "UDP", 0,
                                          &client_, &lease),
              0);
    EXPECT_EQ(lease.holds, QUVO_UPNP_LEASE_LIMITED);
    EXPECT_GT(lease.granted, 604000);
    EXPECT_EQ(QUVOUpnpPortMappingDelete(host.c_str(), 40031, "UDP", &client_),
              0);
}

// The library's log lines while a call runs.
class LogLines {
public:
    LogLines() { QUVOPFDLogSetSink(&LogLines::Take, this); }
    ~LogLines() { QUVOPFDLogSetSink(nullptr, nullptr); }
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

private:
    static void Take(void *cookie, int, const char *, int, const char *text) {
        auto *self = static_cast<LogLines *>(cookie);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->lines_.push_back(text);
    }
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// miniupnpd offers WANIPConnection:2: the table is listed, not walked, and
// holds exactly the entries that the walk reads. Leases run down between
// the two readings, so they may differ by a few seconds.
TEST_F(PortMapping, TheListedTableIsTheWalkedOne) {
    const std::string host = lab::HostIP();
    ASSERT_EQ(
        QUVOUpnpPortMappingAdd(host.c_str(), 40050, 8050, "TCP", &client_), 0);
    ASSERT_EQ(
        QUVOUpnpPortMappingAdd(host.c_str(), 40051, 8051, "UDP", &client_), 0);
    PeerMaps(40052, "TCP");
    PeerMaps(40053, "UDP");

    QUVO_UPNP_PORTMAP listed[64];
    int count = 0;
    std::vector<std::string> lines;
    {
        LogLines log;
        count = QUVOUpnpPortMappingTableGet(&client_, listed, 64);
        lines = log.lines();
    }
    for (const std::string &line : lines)
        EXPECT_EQ(line.find("GetGenericPortMappingEntry"), std::string::npos)
            << line;
    std::vector<QUVO_UPNP_PORTMAP> walked;
    QUVO_UPNP_PORTMAP entry;
    for (int index = 0;
         index < 64 && QUVOUpnpPortMappingGet(index, &client_, &entry) == 0;
         ++index)
        walked.push_back(entry);

    ASSERT_GE(count, 4);
    ASSERT_LE(count, 64);
    std::vector<QUVO_UPNP_PORTMAP> read(listed, listed + count);
    ASSERT_EQ(read.size(), walked.size());
    const auto byKey = [](const QUVO_UPNP_PORTMAP &a,
                          const QUVO_UPNP_PORTMAP &b) {
        return std::make_tuple(std::string(a.protocol), a.externalPort) <
               std::make_tuple(std::string(b.protocol), b.externalPort);
    };
    std::sort(read.begin(), read.end(), byKey);
    std::sort(walked.begin(), walked.end(), byKey);
    for (std::size_t i = 0; i < read.size(); ++i) {
        const QUVO_UPNP_PORTMAP &a = read[i], &b = walked[i];
        EXPECT_STREQ(a.protocol, b.protocol);
        EXPECT_EQ(a.externalPort, b.externalPort);
        EXPECT_STREQ(a.internalClient, b.internalClient);
        EXPECT_EQ(a.internalPort, b.internalPort);
        EXPECT_EQ(a.enabled, b.enabled);
        EXPECT_STREQ(a.description, b.description);
        EXPECT_LE(std::abs(a.leaseDuration - b.leaseDuration), 5)
            << a.externalPort;
    }

    QUVOUpnpPortMappingDelete(host.c_str(), 40050, "TCP", &client_);
    QUVOUpnpPortMappingDelete(host.c_str(), 40051, "UDP", &client_);
    int status = 0;
    lab::Ctl("peer upnpc -d 40052 TCP", &status);
    lab::Ctl("peer upnpc -d 40053 UDP", &status);
}

}  // namespace
