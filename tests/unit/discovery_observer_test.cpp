// SPDX-License-Identifier: BSD-3-Clause
// The discovery observer: one verdict per announcement, from the code that
// decides, in the window and after it; and its registration.
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "library_test.h"

namespace {

constexpr const char kIPService[] =
    "urn:schemas-upnp-org:service:WANIPConnection:1";

struct Report {
    std::string location;
    int verdict;
    int error;
    bool operator==(const Report &other) const {
        return location == other.location && verdict == other.verdict &&
               error == other.error;
    }
};

std::ostream &operator<<(std::ostream &out, const Report &r) {
    return out << "{" << r.location << ", verdict " << r.verdict << ", error "
               << r.error << "}";
}

struct Heard {
    std::vector<Report> reports;
    std::vector<uint32_t> milliseconds;
    // Whether the discovery lock was free in every call.
    bool lockFree = true;
    // The search's answers may be reported on the search's thread after
    // initialisation has returned with the gateway.
    std::mutex mutex;
    std::condition_variable arrived;

    bool WaitForReports(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        return arrived.wait_for(lock, std::chrono::seconds(30),
                                [&] { return reports.size() >= count; });
    }
};

extern "C" void Hear(void *cookie, const char *location, int verdict, int error,
                     uint32_t milliseconds) {
    auto *heard = static_cast<Heard *>(cookie);
    if (pthread_mutex_trylock(&DiscoveryMutex()) == 0)
        pthread_mutex_unlock(&DiscoveryMutex());
    else
        heard->lockFree = false;
    std::lock_guard<std::mutex> lock(heard->mutex);
    heard->reports.push_back({location, verdict, error});
    heard->milliseconds.push_back(milliseconds);
    heard->arrived.notify_all();
}

class DiscoveryObserverTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        QUVOUpnpDiscoveryObserverSet(Hear, &heard_);
    }
    void TearDown() override {
        QUVOUpnpDiscoveryObserverSet(nullptr, nullptr);
        LibraryTest::TearDown();
    }

    int ParseAt(const std::string &location) {
        const fake::Discovery discovery(kIPService, location);
        return QUVOUpnpIDescriptionParse(discovery.get(), &record_);
    }

    Heard heard_;
};

// How the world stands when one announcement comes.
struct VerdictCase {
    const char *name;
    const char *location;
    const char *gateway;    // the default gateway; nullptr: none known
    const char *fixture;    // the description served
    int downloadResult;     // the stack's result of the download
    bool handedOverBefore;  // the record already holds a result
    bool windowClosed;      // discovery has ended
    int verdict;
    int error;
    bool downloaded;
};

void PrintTo(const VerdictCase &c, std::ostream *os) { *os << c.name; }

class ObserverVerdictTest : public DiscoveryObserverTest,
                            public ::testing::WithParamInterface<VerdictCase> {
};

TEST_P(ObserverVerdictTest, EachAnnouncementIsReportedOnceWithItsVerdict) {
    const VerdictCase &c = GetParam();
    {
        std::lock_guard<std::mutex> lock(fake::platformMutex());
        if (c.gateway == nullptr)
            fake::platform().defaultGateway.reset();
        else
            fake::platform().defaultGateway = c.gateway;
    }
    {
        std::lock_guard<std::mutex> lock(fake::stackMutex());
        fake::stack().descriptionXml = fake::ReadFixture(c.fixture);
        fake::stack().downloadResult = c.downloadResult;
    }
    if (c.handedOverBefore) ReadyRecord();
    if (c.windowClosed) upnpclient::CloseDiscoveryWindow(nullptr);
    const QUVO_UPNP before = record_;

    const int result = ParseAt(c.location);

    EXPECT_EQ(heard_.reports,
              (std::vector<Report>{{c.location, c.verdict, c.error}}));
    EXPECT_TRUE(heard_.lockFree);
    EXPECT_EQ(!fake::stack().downloads.empty(), c.downloaded);
    const bool accepted = c.verdict == QUVO_UPNP_DEVICE_ACCEPTED;
    EXPECT_EQ(result, accepted || (c.verdict == QUVO_UPNP_DEVICE_LATE &&
                                   !c.windowClosed)
                          ? 0
                          : -1);
    EXPECT_EQ(record_.isGatewayFound, accepted || c.handedOverBefore ? 1 : 0);
    if (!accepted) {
        EXPECT_EQ(std::memcmp(&record_, &before, sizeof before), 0);
    }
    // After the window nothing is logged, observer or not.
    if (c.windowClosed) {
        EXPECT_TRUE(fake::LogTexts().empty());
    }
}

constexpr const char kGatewayLocation[] = "http://192.168.1.1:5000/desc.xml";
constexpr const char kRogueLocation[] = "http://192.168.1.10:5000/desc.xml";
// The stack would fetch this from 10.0.0.9, whatever the text before "@".
constexpr const char kUserinfoLocation[] =
    "http://10.0.0.1:80@10.0.0.9/desc.xml";
constexpr const char kUsable[] = "description/no-urlbase.xml";

INSTANTIATE_TEST_SUITE_P(
    Verdicts, ObserverVerdictTest,
    ::testing::Values(
        VerdictCase{"accepted", kGatewayLocation, "192.168.1.1", kUsable, 0,
                    false, false, QUVO_UPNP_DEVICE_ACCEPTED, 0, true},
        VerdictCase{"not_the_default_gateway", kRogueLocation, "192.168.1.1",
                    kUsable, 0, false, false,
                    QUVO_UPNP_DEVICE_NOT_DEFAULT_GATEWAY, 0, false},
        VerdictCase{"no_default_gateway_known", kGatewayLocation, nullptr,
                    kUsable, 0, false, false,
                    QUVO_UPNP_DEVICE_NOT_DEFAULT_GATEWAY, 0, false},
        VerdictCase{"userinfo_location_refused", kUserinfoLocation, "10.0.0.1",
                    kUsable, 0, false, false, QUVO_UPNP_DEVICE_LOCATION_REFUSED,
                    0, false},
        VerdictCase{"other_scheme_refused", "https://192.168.1.1:5000/d.xml",
                    "192.168.1.1", kUsable, 0, false, false,
                    QUVO_UPNP_DEVICE_LOCATION_REFUSED, 0, false},
        VerdictCase{"download_failed_with_the_stacks_error", kGatewayLocation,
                    "192.168.1.1", kUsable, UPNP_E_SOCKET_CONNECT, false, false,
                    QUVO_UPNP_DEVICE_DESCRIPTION_FAILED, UPNP_E_SOCKET_CONNECT,
                    true},
        VerdictCase{"description_unusable", kGatewayLocation, "192.168.1.1",
                    "description/empty-model-number.xml", 0, false, false,
                    QUVO_UPNP_DEVICE_DESCRIPTION_FAILED, 0, true},
        VerdictCase{"no_usable_control_url", kGatewayLocation, "192.168.1.1",
                    "description/ip-without-control.xml", 0, false, false,
                    QUVO_UPNP_DEVICE_NO_CONTROL_URL, 0, true},
        VerdictCase{"after_the_hand_over", kGatewayLocation, "192.168.1.1",
                    kUsable, 0, true, false, QUVO_UPNP_DEVICE_LATE, 0, true},
        VerdictCase{"after_the_window_the_gateway", kGatewayLocation,
                    "192.168.1.1", kUsable, 0, true, true,
                    QUVO_UPNP_DEVICE_LATE, 0, false},
        VerdictCase{"after_the_window_another_device", kRogueLocation,
                    "192.168.1.1", kUsable, 0, true, true,
                    QUVO_UPNP_DEVICE_NOT_DEFAULT_GATEWAY, 0, false},
        VerdictCase{"after_the_window_a_refused_location", kUserinfoLocation,
                    "10.0.0.1", kUsable, 0, true, true,
                    QUVO_UPNP_DEVICE_LOCATION_REFUSED, 0, false}),
    [](const ::testing::TestParamInfo<VerdictCase> &info) {
        return std::string(info.param.name);
    });

TEST_F(DiscoveryObserverTest, AReplacedObserverIsNotCalledAgain) {
    QUVOUpnpDiscoveryObserverSet(nullptr, nullptr);
    ParseAt(kRogueLocation);
    EXPECT_TRUE(heard_.reports.empty());

    Heard other;
    QUVOUpnpDiscoveryObserverSet(Hear, &other);
    ParseAt(kRogueLocation);
    EXPECT_TRUE(heard_.reports.empty());
    EXPECT_EQ(other.reports.size(), 1u);
}

TEST_F(DiscoveryObserverTest, WithoutAnObserverALateAnswerIsNotLookedAt) {
    QUVOUpnpDiscoveryObserverSet(nullptr, nullptr);
    upnpclient::CloseDiscoveryWindow(nullptr);
    EXPECT_EQ(ParseAt(kGatewayLocation), -1);
    EXPECT_EQ(fake::platform().gatewayLookups, 0);
}

// Through the whole road: the stack's callback during initialisation, and
// after it while the stack still runs.
TEST_F(DiscoveryObserverTest, InitialisationsAnswersAndLaterOnesAreHeard) {
    {
        std::lock_guard<std::mutex> lock(fake::stackMutex());
        fake::stack().descriptionXml = fake::ReadFixture(kUsable);
        fake::stack().onSearch = [] {
            Upnp_FunPtr callback;
            const void *cookie;
            {
                std::lock_guard<std::mutex> lock(fake::stackMutex());
                callback = fake::stack().callback;
                cookie = fake::stack().cookie;
            }
            for (const char *location : {kRogueLocation, kGatewayLocation}) {
                const fake::Discovery discovery(kIPService, location);
                callback(UPNP_DISCOVERY_SEARCH_RESULT, discovery.get(),
                         const_cast<void *>(cookie));
            }
        };
    }
    ASSERT_EQ(QUVOUpnpInit(1900, "192.168.1.10", &record_), 0);
    // Initialisation returns at the hand-over; the gateway's verdict may
    // still be on its way from the search's thread.
    ASSERT_TRUE(heard_.WaitForReports(2));
    {
        // A bye-bye and another service type are no announcement of a WAN
        // connection service.
        const fake::Discovery byebye(kIPService, kRogueLocation);
        QUVOUpnpIEventHandler(UPNP_DISCOVERY_ADVERTISEMENT_BYEBYE, byebye.get(),
                              &record_);
        const fake::Discovery other("urn:schemas-upnp-org:service:Layer3:1",
                                    kRogueLocation);
        QUVOUpnpIEventHandler(UPNP_DISCOVERY_SEARCH_RESULT, other.get(),
                              &record_);
        const fake::Discovery late(kIPService, kGatewayLocation);
        QUVOUpnpIEventHandler(UPNP_DISCOVERY_ADVERTISEMENT_ALIVE, late.get(),
                              &record_);
    }
    EXPECT_EQ(heard_.reports,
              (std::vector<Report>{
                  {kRogueLocation, QUVO_UPNP_DEVICE_NOT_DEFAULT_GATEWAY, 0},
                  {kGatewayLocation, QUVO_UPNP_DEVICE_ACCEPTED, 0},
                  {kGatewayLocation, QUVO_UPNP_DEVICE_LATE, 0}}));
    // The stand-ins answer at once, on the real monotonic clock.
    for (const uint32_t ms : heard_.milliseconds) EXPECT_LT(ms, 5000u);
    QUVOUpnpCleanup(&record_);
}

}  // namespace
