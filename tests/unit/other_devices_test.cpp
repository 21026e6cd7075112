// SPDX-License-Identifier: BSD-3-Clause
// Listing the external ports that the gateway maps to other devices.
#include <climits>
#include <string>
#include <vector>

#include "gateway_script.h"
#include "library_test.h"

namespace {

using script::kOtherHost;
using script::kThisHost;
using script::Line;

// One entry of the gateway's table as the generic query answers it.
fake::Answer Entry(int port, const char *protocol, const char *client,
                   const char *enabled = "1") {
    return fake::Response({{"NewRemoteHost", ""},
                           {"NewExternalPort", std::to_string(port)},
                           {"NewProtocol", protocol},
                           {"NewInternalPort", std::to_string(port)},
                           {"NewInternalClient", client},
                           {"NewEnabled", enabled},
                           {"NewPortMappingDescription", "x"},
                           {"NewLeaseDuration", "0"}});
}

constexpr int kUntouched = 0x7EADBEEF;

// This host's address is what the platform reports for the interface of
// the default route in the test's routing table; the gateway's table is the
// test's too.
class OtherDevicesTest : public LibraryTest {
protected:
    void SetUp() override { Fresh(); }

    // Fresh stand-ins and record, for each case of a table.
    void Fresh() {
        LibraryTest::SetUp();
        record = ReadyRecord();
        {
            std::lock_guard<std::mutex> lock(fake::stackMutex());
            fake::stack().routeTable = fake::RouteTableWithDefaultRoute("eth1");
        }
        {
            std::lock_guard<std::mutex> lock(fake::platformMutex());
            fake::platform().interfaces["eth1"] = kThisHost;
        }
        script::Gateway([this](const fake::SentAction &action) {
            if (action.name != "GetGenericPortMappingEntry")
                return fake::Fault(401);
            const size_t index = std::stoul(action.args.at(0).second);
            return index < table.size() ? table[index] : end;
        });
        ports.assign(8, kUntouched);
    }

    // The indexes queried, in order.
    static std::vector<int> Queried() {
        std::vector<int> indexes;
        for (const auto &action : Sent())
            indexes.push_back(std::stoi(action.args.at(0).second));
        return indexes;
    }

    std::vector<int> Ports(int count) const {
        return std::vector<int>(ports.begin(), ports.begin() + count);
    }

    QUVO_UPNP *record = nullptr;
    std::vector<fake::Answer> table;
    fake::Answer end = fake::Fault(713);  // past the end of the table
    std::vector<int> ports;
};

TEST_F(OtherDevicesTest, AGatewayWithoutMappings) {
    EXPECT_EQ(QUVOUpnpGetOtherDeviceUsedPorts(record, ports.data(), 8), 0);
    EXPECT_EQ(Queried(), std::vector<int>{0});
    EXPECT_EQ(ports, std::vector<int>(8, kUntouched));
}

TEST_F(OtherDevicesTest, OnlyThisHostsMappings) {
    table = {Entry(80, "TCP", kThisHost), Entry(53, "UDP", kThisHost),
             Entry(22, "TCP", kThisHost, "0")};
    EXPECT_EQ(QUVOUpnpGetOtherDeviceUsedPorts(record, ports.data(), 8), 0);
    EXPECT_EQ(Queried(), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(ports, std::vector<int>(8, kUntouched));
}

TEST_F(OtherDevicesTest, OtherDevicesPortsWithTheProtocolInTheSign) {
    table = {
        Entry(80, "TCP", kOtherHost),
        Entry(8080, "TCP", kThisHost),
        Entry(5000, "UDP", kOtherHost),
        Entry(443, "tcp", kOtherHost),
        Entry(5353, "udp", kOtherHost),
        Entry(22, "TCP", kOtherHost, "0"),    // disabled
        Entry(6000, "UDP", ""),               // no internal client
        Entry(5000, "UDP", kOtherHost),       // reported again
        Entry(9000, "TCP", "192.168.1.020"),  // this host, written otherwise
    };
    EXPECT_EQ(QUVOUpnpGetOtherDeviceUsedPorts(record, ports.data(), 8), 8);
    EXPECT_EQ(Ports(8), (std::vector<int>{80, -5000, 443, -5353, 22, -6000,
                                          -5000, 9000}));
    EXPECT_EQ(Queried(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST_F(OtherDevicesTest, EntriesWhoseExternalPortIsNoPortAreLeftOut) {
    // The query reads numbers as they come and saturates them at the 32-bit
    // limits; none of these is a port, and none may come out, negated or not.
    const auto odd = [](const char *port, const char *protocol) {
        return fake::Response({{"NewExternalPort", port},
                               {"NewProtocol", protocol},
                               {"NewInternalClient", kOtherHost}});
    };
    table = {odd("-1", "UDP"),           odd("99999999999", "TCP"),
             odd("-99999999999", "TCP"), odd("-99999999999", "UDP"),
             odd("65536", "UDP"),        odd("0", "TCP"),
             odd("65535", "UDP"),        odd("-65535", "TCP")};
    EXPECT_EQ(QUVOUpnpGetOtherDeviceUsedPorts(record, ports.data(), 8), 2);
    EXPECT_EQ(Ports(3), (std::vector<int>{0, -65535, kUntouched}));
    EXPECT_EQ(Queried(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST_F(OtherDevicesTest, AFullArrayEndsTheWalk) {
    table = {Entry(1, "TCP", kOtherHost), Entry(2, "TCP", kThisHost),
             Entry(3, "UDP", kOtherHost), Entry(4, "TCP", kOtherHost),
             Entry(5, "TCP", kOtherHost), Entry(6, "TCP", kOtherHost)};
    EXPECT_EQ(QUVOUpnpGetOtherDeviceUsedPorts(record, ports.data(), 2), 2);
    EXPECT_EQ(Ports(3), (std::vector<int>{1, -3, kUntouched}));
    EXPECT_EQ(Queried(), (std::vector<int>{0, 1, 2}));
}

TEST_F(OtherDevicesTest, AFailingQueryEndsTheWalkWithWhatCameBefore) {
    for (const int code : {501, -207}) {
        SCOPED_TRACE(code);
        Fresh();
        table = {Entry(1, "TCP", kOtherHost), Entry(2, "UDP", kOtherHost),
                 Entry(3, "TCP", kThisHost), fake::Fault(code),
                 Entry(5, "TCP", kOtherHost)};
        EXPECT_EQ(QUVOUpnpGetOtherDeviceUsedPorts(record, ports.data(), 8), 2);
        EXPECT_EQ(Ports(3), (std::vector<int>{1, -2, kUntouched}));
        EXPECT_EQ(Queried(), (std::vector<int>{0, 1, 2, 3}));
        // Only the query's own message.
        EXPECT_EQ(
            script::Log(),
            (std::vector<Line>{
                {3,
                 "Port mapping send action for GetGenericPortMappingEntry "
                 "failed [index = 3] " +
                     std::to_string(code) + "\n"}}));
    }
}

TEST_F(OtherDevicesTest, AnUninitialisedRecordListsNothing) {
    table = {Entry(1, "TCP", kOtherHost)};
    record->isInit = 0;
    EXPECT_EQ(QUVOUpnpGetOtherDeviceUsedPorts(record, ports.data(), 8), 0);
    EXPECT_EQ(script::Log(),
              (std::vector<Line>{{3, "libupnp SDK not initiate"}}));
    EXPECT_TRUE(Sent().empty());
}

TEST_F(OtherDevicesTest, RefusedArguments) {
    table = {Entry(1, "TCP", kOtherHost)};
    EXPECT_EQ(QUVOUpnpGetOtherDeviceUsedPorts(nullptr, ports.data(), 8), -1);
    EXPECT_EQ(script::Log(), (std::vector<Line>{{3, "pQuvoUpnp is NULL"}}));
    EXPECT_EQ(script::LogFormats(), std::vector<std::string>{"%s"});
    fake::ResetPlatform();
    for (const int maxPorts : {0, -1}) {
        EXPECT_EQ(
            QUVOUpnpGetOtherDeviceUsedPorts(record, ports.data(), maxPorts),
            -1);
    }
    EXPECT_EQ(QUVOUpnpGetOtherDeviceUsedPorts(record, nullptr, 8), -1);
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(ports, std::vector<int>(8, kUntouched));
    std::lock_guard<std::mutex> lock(fake::platformMutex());
    EXPECT_TRUE(fake::platform().interfaceLookups.empty());
}

TEST_F(OtherDevicesTest, ThisHostsAddressUnknown) {
    {
        std::lock_guard<std::mutex> lock(fake::platformMutex());
        fake::platform().interfaces.clear();
    }
    table = {Entry(1, "TCP", kOtherHost)};
    EXPECT_EQ(QUVOUpnpGetOtherDeviceUsedPorts(record, ports.data(), 8), -1);
    EXPECT_EQ(script::Log(),
              (std::vector<Line>{
                  {3, "failed to get net info[0x0D01 net.c:77]"},
                  {3,
                   "Fail to get IP address of interface responding to default "
                   "gateway."}}));
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(ports, std::vector<int>(8, kUntouched));
}

}  // namespace
