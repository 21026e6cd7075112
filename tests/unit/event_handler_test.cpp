// SPDX-License-Identifier: BSD-3-Clause
// The discovery callback: every event is logged, and only alive
// advertisements and search results of a WAN connection service reach the
// description parser, with the client record.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "library_test.h"

namespace {

constexpr const char kLocation[] = "http://192.168.1.1:5000/desc.xml";

struct EventCase {
    const char *name;
    Upnp_EventType type;
    const char *serviceType;  // nullptr: the event carries no record
    bool parsed;
};

void PrintTo(const EventCase &c, std::ostream *os) { *os << c.name; }

class EventHandlerTest : public LibraryTest,
                         public ::testing::WithParamInterface<EventCase> {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        const std::string xml =
            fake::ReadFixture("description/root-identity-wins.xml");
        ASSERT_FALSE(xml.empty());
        std::lock_guard<std::mutex> lock(fake::stackMutex());
        fake::stack().descriptionXml = xml;
    }
};

TEST_P(EventHandlerTest, PassesOnlyWANConnectionAnnouncements) {
    const EventCase &c = GetParam();
    int result;
    if (c.serviceType == nullptr) {
        result = QUVOUpnpIEventHandler(c.type, nullptr, &record_);
    } else {
        const fake::Discovery discovery(c.serviceType, kLocation);
        result = QUVOUpnpIEventHandler(c.type, discovery.get(), &record_);
    }
    EXPECT_EQ(result, 0);

    const auto lines = fake::LogTexts();
    ASSERT_FALSE(lines.empty());
    const std::string event = "event type=[" +
                              std::to_string(static_cast<int>(c.type)) +
                              "] service type=";
    if (c.serviceType != nullptr)
        EXPECT_EQ(lines[0], event + c.serviceType);
    else
        EXPECT_EQ(lines[0].substr(0, event.size()), event);
    EXPECT_EQ(fake::platform().log[0].format,
              "event type=[%d] service type=%s");
    EXPECT_EQ(fake::platform().log[0].level, 6);

    std::vector<std::string> downloads;
    {
        std::lock_guard<std::mutex> lock(fake::stackMutex());
        downloads = fake::stack().downloads;
    }
    if (c.parsed) {
        // The parser ran with the client record: it logged the location,
        // fetched the description and handed the result into our record.
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[1], std::string("url=") + kLocation);
        EXPECT_EQ(downloads, std::vector<std::string>{kLocation});
        EXPECT_EQ(record_.isGatewayFound, 1);
        EXPECT_STREQ(record_.szIPActionURL,
                     "http://192.168.1.1:5555/ctl/IPConn");
    } else {
        EXPECT_EQ(lines.size(), 1u);
        EXPECT_TRUE(downloads.empty());
        EXPECT_EQ(fake::platform().gatewayLookups, 0);
        EXPECT_EQ(record_.isGatewayFound, 0);
    }
}

constexpr const char kIP[] = "urn:schemas-upnp-org:service:WANIPConnection:";
constexpr const char kPPP[] = "urn:schemas-upnp-org:service:WANPPPConnection:";

INSTANTIATE_TEST_SUITE_P(
    Events, EventHandlerTest,
    ::testing::Values(
        EventCase{"SearchTimeout", UPNP_DISCOVERY_SEARCH_TIMEOUT, nullptr,
                  false},
        EventCase{"AlivePPP1", UPNP_DISCOVERY_ADVERTISEMENT_ALIVE,
                  "urn:schemas-upnp-org:service:WANPPPConnection:1", true},
        EventCase{"AliveIP1", UPNP_DISCOVERY_ADVERTISEMENT_ALIVE,
                  "urn:schemas-upnp-org:service:WANIPConnection:1", true},
        EventCase{"ResultIP2", UPNP_DISCOVERY_SEARCH_RESULT,
                  "urn:schemas-upnp-org:service:WANIPConnection:2", true},
        EventCase{"ResultBareIPPrefix", UPNP_DISCOVERY_SEARCH_RESULT, kIP,
                  true},
        EventCase{"ResultBarePPPPrefix", UPNP_DISCOVERY_SEARCH_RESULT, kPPP,
                  true},
        EventCase{"ResultIPWithoutColon", UPNP_DISCOVERY_SEARCH_RESULT,
                  "urn:schemas-upnp-org:service:WANIPConnection", false},
        EventCase{"ResultPPPWithoutColon", UPNP_DISCOVERY_SEARCH_RESULT,
                  "urn:schemas-upnp-org:service:WANPPPConnection", false},
        EventCase{"ResultOtherService", UPNP_DISCOVERY_SEARCH_RESULT,
                  "urn:schemas-upnp-org:service:Layer3Forwarding:1", false},
        EventCase{"ResultCommonInterface", UPNP_DISCOVERY_SEARCH_RESULT,
                  "urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1",
                  false},
        EventCase{"ResultGatewayDevice", UPNP_DISCOVERY_SEARCH_RESULT,
                  "urn:schemas-upnp-org:device:InternetGatewayDevice:1", false},
        EventCase{"ResultConnectionDevice", UPNP_DISCOVERY_SEARCH_RESULT,
                  "urn:schemas-upnp-org:device:WANConnectionDevice:1", false},
        EventCase{"ResultRootDevice", UPNP_DISCOVERY_SEARCH_RESULT,
                  "upnp:rootdevice", false},
        EventCase{"ResultEmpty", UPNP_DISCOVERY_SEARCH_RESULT, "", false},
        EventCase{"ResultLowerCase", UPNP_DISCOVERY_SEARCH_RESULT,
                  "urn:schemas-upnp-org:service:wanipconnection:1", false},
        EventCase{"AliveUpperCase", UPNP_DISCOVERY_ADVERTISEMENT_ALIVE,
                  "URN:SCHEMAS-UPNP-ORG:SERVICE:WANPPPCONNECTION:1", false},
        EventCase{"ResultLeadingBlank", UPNP_DISCOVERY_SEARCH_RESULT,
                  " urn:schemas-upnp-org:service:WANIPConnection:1", false},
        EventCase{"ByeByeIP1", UPNP_DISCOVERY_ADVERTISEMENT_BYEBYE,
                  "urn:schemas-upnp-org:service:WANIPConnection:1", false},
        EventCase{"ByeByePPP1", UPNP_DISCOVERY_ADVERTISEMENT_BYEBYE,
                  "urn:schemas-upnp-org:service:WANPPPConnection:1", false}),
    [](const auto &info) { return std::string(info.param.name); });

// A TR-064 type from the default gateway's address is told to an observer,
// and goes no further than any other type that is not looked at.
std::vector<std::pair<std::string, int>> gReports;
void Report(void *, const char *location, int verdict, int, uint32_t) {
    gReports.emplace_back(location, verdict);
}

TEST_F(LibraryTest, ATr064TypeFromTheGatewayIsToldToTheObserver) {
    const struct {
        const char *name;
        Upnp_EventType type;
        const char *serviceType;
        const char *location;
        bool reported;
    } cases[] = {
        {"service", UPNP_DISCOVERY_SEARCH_RESULT,
         "urn:dslforum-org:service:DeviceInfo:1", kLocation, true},
        {"device, advertised", UPNP_DISCOVERY_ADVERTISEMENT_ALIVE,
         "urn:dslforum-org:device:InternetGatewayDevice:1", kLocation, true},
        {"from another host", UPNP_DISCOVERY_SEARCH_RESULT,
         "urn:dslforum-org:service:DeviceInfo:1",
         "http://192.168.1.7:49000/tr64desc.xml", false},
        {"bye-bye", UPNP_DISCOVERY_ADVERTISEMENT_BYEBYE,
         "urn:dslforum-org:service:DeviceInfo:1", kLocation, false},
        {"letter case", UPNP_DISCOVERY_SEARCH_RESULT,
         "urn:DSLforum-org:service:DeviceInfo:1", kLocation, false},
        {"another type", UPNP_DISCOVERY_SEARCH_RESULT,
         "urn:schemas-upnp-org:service:Layer3Forwarding:1", kLocation, false},
    };
    QUVOUpnpDiscoveryObserverSet(&Report, nullptr);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fake::Reset();
        fake::ResetPlatform();
        gReports.clear();
        const fake::Discovery discovery(c.serviceType, c.location);
        EXPECT_EQ(QUVOUpnpIEventHandler(c.type, discovery.get(), &record_), 0);
        EXPECT_EQ(gReports.size(), c.reported ? 1u : 0u);
        if (c.reported) {
            EXPECT_EQ(gReports[0], std::make_pair(std::string(c.location),
                                                  QUVO_UPNP_DEVICE_TR064));
        }
        // Only the event's line; nothing is downloaded.
        EXPECT_EQ(fake::LogTexts().size(), 1u);
        EXPECT_TRUE(fake::stack().downloads.empty());
        EXPECT_EQ(record_.isGatewayFound, 0);
    }
    QUVOUpnpDiscoveryObserverSet(nullptr, nullptr);
}

using EventHandlerPayloadTest = LibraryTest;

// Events other than the three discovery ones carry no discovery record;
// their payload is not read as one. A one-byte payload shows any read
// under the address sanitizer.
TEST_F(EventHandlerPayloadTest, OtherEventsAreNotReadAsDiscoveries) {
    const Upnp_EventType types[] = {UPNP_DISCOVERY_SEARCH_TIMEOUT,
                                    UPNP_CONTROL_ACTION_COMPLETE,
                                    UPNP_EVENT_RECEIVED};
    for (Upnp_EventType type : types) {
        SCOPED_TRACE(static_cast<int>(type));
        fake::ResetPlatform();
        auto payload = std::make_unique<char>('x');
        EXPECT_EQ(QUVOUpnpIEventHandler(type, payload.get(), &record_), 0);
        const auto lines = fake::LogTexts();
        ASSERT_EQ(lines.size(), 1u);
        const std::string event =
            "event type=[" + std::to_string(static_cast<int>(type)) + "]";
        EXPECT_EQ(lines[0].substr(0, event.size()), event);
    }
    EXPECT_TRUE(fake::stack().downloads.empty());
}

// Once the window has closed the callback still logs and filters, and the
// parser leaves the record alone.
TEST_F(EventHandlerPayloadTest, ClosedWindowStillLogsTheEvent) {
    upnpclient::CloseDiscoveryWindow(nullptr);
    const fake::Discovery discovery(
        "urn:schemas-upnp-org:service:WANIPConnection:1", kLocation);
    EXPECT_EQ(QUVOUpnpIEventHandler(UPNP_DISCOVERY_SEARCH_RESULT,
                                    discovery.get(), &record_),
              0);
    EXPECT_EQ(fake::LogTexts(),
              std::vector<std::string>{
                  "event type=[6] service type="
                  "urn:schemas-upnp-org:service:WANIPConnection:1"});
    EXPECT_TRUE(fake::stack().downloads.empty());
    EXPECT_EQ(record_.isGatewayFound, 0);
}

}  // namespace
