// SPDX-License-Identifier: BSD-3-Clause
// The mapping service's thread and records, on a host whose routes (a
// stand-in of the kernel's) lead to no gateway: nothing can be sent, so
// every mapping fails and ends without leaving anything behind; its
// commands, its events' thread and order, the one service of a process,
// and what it asks of the routes.
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "library_test.h"
#include "service/service.h"
#include "upnpclient-mapping.h"

namespace {

using upnpclient::service::StartService;

// The stand-in of the kernel's routes: what each lookup asked for, and the
// one route that it tells (none when unset).
struct Routes {
    std::mutex mutex;
    std::vector<std::string> asked;
    bool has = false;
    QUVO_UPNP_ROUTE route{};
};
Routes gRoutes;

int ReadRoute(const char *destination, const char *interfaceName,
              QUVO_UPNP_ROUTE *route) {
    std::lock_guard<std::mutex> lock(gRoutes.mutex);
    gRoutes.asked.push_back(std::string(destination) + " via " + interfaceName);
    if (!gRoutes.has) return -1;
    *route = gRoutes.route;
    return 0;
}

struct Seen {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<QUVO_MAPPING_EVENT> events;
    std::vector<pthread_t> threads;

    // The events of one record, in order.
    std::vector<int> TypesOf(const QUVO_MAPPING *mapping) {
        std::lock_guard<std::mutex> lock(this->mutex);
        std::vector<int> types;
        for (const QUVO_MAPPING_EVENT &event : events)
            if (event.pMapping == mapping) types.push_back(event.type);
        return types;
    }
    // Waits, with a bound for a busy machine, until the record has told
    // an event of this type.
    bool WaitFor(const QUVO_MAPPING *mapping, int type) {
        std::unique_lock<std::mutex> lock(this->mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] {
            for (const QUVO_MAPPING_EVENT &event : events)
                if (event.pMapping == mapping && event.type == type)
                    return true;
            return false;
        });
    }
};

void Record(const QUVO_MAPPING_EVENT *event, void *cookie) {
    Seen &seen = *static_cast<Seen *>(cookie);
    std::lock_guard<std::mutex> lock(seen.mutex);
    seen.events.push_back(*event);
    seen.threads.push_back(pthread_self());
    seen.changed.notify_all();
}

class MappingServiceTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        std::lock_guard<std::mutex> lock(gRoutes.mutex);
        gRoutes.asked.clear();
        gRoutes.has = false;
        gRoutes.route = QUVO_UPNP_ROUTE{};
    }

    static QUVO_MAPPING_REQUEST Request(int protocol, int port) {
        QUVO_MAPPING_REQUEST request{};
        request.protocol = protocol;
        request.internalPort = port;
        request.externalPort = port;
        return request;
    }

    Seen seen_;
    QUVO_MAPPING_SERVICE service_;
    QUVO_MAPPING first_, second_, bad_;
};

TEST_F(MappingServiceTest,
       WithoutAGatewayEachMappingFailsAndEndsLeavingNothing) {
    QUVO_MAPPING_SETTINGS settings{};
    settings.callback = Record;
    settings.pCookie = &seen_;
    ASSERT_EQ(StartService(&settings, ReadRoute, &service_), 0);
    // One service per process: the UPnP stack is the process's.
    QUVO_MAPPING_SERVICE another;
    EXPECT_EQ(StartService(&settings, ReadRoute, &another), -1);

    const QUVO_MAPPING_REQUEST tcp = Request(QUVO_MAPPING_PROTOCOL_TCP, 8080);
    const QUVO_MAPPING_REQUEST udp = Request(QUVO_MAPPING_PROTOCOL_UDP, 5000);
    ASSERT_EQ(QUVOMappingStart(&tcp, &first_, &service_), 0);
    ASSERT_EQ(QUVOMappingStart(&udp, &second_, &service_), 0);
    for (const QUVO_MAPPING_REQUEST &wrong :
         {Request(1, 8080), Request(QUVO_MAPPING_PROTOCOL_TCP, 0),
          Request(QUVO_MAPPING_PROTOCOL_TCP, 65536)})
        EXPECT_EQ(QUVOMappingStart(&wrong, &bad_, &service_), -1);

    ASSERT_TRUE(seen_.WaitFor(&first_, QUVO_MAPPING_EVENT_FAILED));
    ASSERT_TRUE(seen_.WaitFor(&second_, QUVO_MAPPING_EVENT_FAILED));
    {
        std::lock_guard<std::mutex> lock(seen_.mutex);
        const QUVO_MAPPING_EVENT &failed = seen_.events.front();
        EXPECT_EQ(failed.code, QUVO_MAPPING_ERROR_NO_GATEWAY);
        EXPECT_EQ(failed.via, QUVO_MAPPING_VIA_AUTO);
        EXPECT_NE(failed.failingSinceMs, 0);
    }

    // A stop ends its mapping's wait at once and returns after its last
    // event; nothing was ever sent, so nothing is left.
    QUVOMappingStop(&first_, &service_);
    EXPECT_EQ(seen_.TypesOf(&first_).back(), QUVO_MAPPING_EVENT_STOPPED);
    EXPECT_NE(seen_.TypesOf(&second_).back(), QUVO_MAPPING_EVENT_STOPPED);
    // A record that no longer runs is left alone.
    QUVOMappingStop(&first_, &service_);
    EXPECT_EQ(seen_.TypesOf(&first_).size(), 2u);

    // The service's stop ends every mapping still held.
    QUVOMappingServiceStop(&service_);
    const std::vector<int> expected = {QUVO_MAPPING_EVENT_FAILED,
                                       QUVO_MAPPING_EVENT_STOPPED};
    EXPECT_EQ(seen_.TypesOf(&first_), expected);
    EXPECT_EQ(seen_.TypesOf(&second_), expected);
    std::lock_guard<std::mutex> lock(seen_.mutex);
    for (const QUVO_MAPPING_EVENT &event : seen_.events)
        EXPECT_TRUE(event.type != QUVO_MAPPING_EVENT_STOPPED ||
                    event.isLeftOnRouter == 0);
    // Every event came from the service's one thread.
    for (const pthread_t thread : seen_.threads) {
        EXPECT_TRUE(pthread_equal(thread, seen_.threads.front()));
        EXPECT_FALSE(pthread_equal(thread, pthread_self()));
    }
}

// An IPv6 request is served by UPnP's pinholes and by PCP over IPv6, not
// by NAT-PMP, which maps IPv4 only; it opens the internal port itself,
// whatever external port was asked for.
TEST_F(MappingServiceTest, TakesIPv6RequestsWhereUPnPOrPCPServeThem) {
    struct Row {
        int via;
        int family;
        int result;
    };
    for (const Row &row :
         {Row{QUVO_MAPPING_VIA_AUTO, QUVO_MAPPING_FAMILY_IPV6, 0},
          Row{QUVO_MAPPING_VIA_UPNP, QUVO_MAPPING_FAMILY_IPV6, 0},
          Row{QUVO_MAPPING_VIA_PCP, QUVO_MAPPING_FAMILY_IPV6, 0},
          Row{QUVO_MAPPING_VIA_NATPMP, QUVO_MAPPING_FAMILY_IPV6, -1},
          Row{QUVO_MAPPING_VIA_AUTO, 2, -1}}) {
        SCOPED_TRACE(testing::Message() << row.via << " " << row.family);
        {
            std::lock_guard<std::mutex> lock(seen_.mutex);
            seen_.events.clear();
        }
        QUVO_MAPPING_SETTINGS settings{};
        settings.via = row.via;
        settings.callback = Record;
        settings.pCookie = &seen_;
        ASSERT_EQ(StartService(&settings, ReadRoute, &service_), 0);
        QUVO_MAPPING_REQUEST request = Request(QUVO_MAPPING_PROTOCOL_TCP, 8080);
        request.externalPort = 9090;
        request.family = row.family;
        EXPECT_EQ(QUVOMappingStart(&request, &first_, &service_), row.result);
        if (row.result == 0) {
            ASSERT_TRUE(seen_.WaitFor(&first_, QUVO_MAPPING_EVENT_FAILED));
            std::lock_guard<std::mutex> lock(seen_.mutex);
            EXPECT_EQ(seen_.events.front().code, QUVO_MAPPING_ERROR_NO_GATEWAY);
            EXPECT_EQ(seen_.events.front().externalPort, 8080);
        }
        QUVOMappingServiceStop(&service_);
    }
}

TEST_F(MappingServiceTest, StartsAgainOnceStopped) {
    QUVO_MAPPING_SETTINGS settings{};
    settings.via = QUVO_MAPPING_VIA_NATPMP + 1;
    EXPECT_EQ(QUVOMappingServiceStart(&settings, &service_), -1);
    settings.via = QUVO_MAPPING_VIA_UPNP;
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(StartService(&settings, ReadRoute, &service_), 0);
        QUVOMappingServiceStop(&service_);
    }
    // A service that does not run takes no mapping, and stops nothing.
    const QUVO_MAPPING_REQUEST tcp = Request(QUVO_MAPPING_PROTOCOL_TCP, 8080);
    EXPECT_EQ(QUVOMappingStart(&tcp, &first_, &service_), -1);
    QUVOMappingServiceStop(&service_);
}

// The interface and the gateway chosen are what the routes are asked for;
// a gateway without a route to it, or a route without a next hop or a peer
// (a tunnel's), leads to no gateway. Settings that name neither properly
// are refused.
TEST_F(MappingServiceTest, AsksTheRouteOfTheInterfaceAndGatewayChosen) {
    QUVO_MAPPING_SETTINGS settings{};
    settings.callback = Record;
    settings.pCookie = &seen_;
    QUVO_MAPPING_SETTINGS wrong = settings;
    std::memset(wrong.szInterface, 'e', sizeof wrong.szInterface);
    EXPECT_EQ(StartService(&wrong, ReadRoute, &service_), -1);
    for (const char *gateway : {"10.0.0", "0.0.0.0", "fe80::1", "10.0.0.1 "}) {
        wrong = settings;
        std::snprintf(wrong.szGateway, sizeof wrong.szGateway, "%s", gateway);
        EXPECT_EQ(StartService(&wrong, ReadRoute, &service_), -1) << gateway;
    }
    EXPECT_TRUE(gRoutes.asked.empty());

    struct Round {
        const char *interfaceName;
        const char *gateway;
        const char *tunnelSource;  // a route without next hop, or none
        const char *asked;
    };
    for (const Round &round :
         {Round{"", "192.168.7.1", nullptr, "192.168.7.1 via "},
          Round{"wg0", "", "10.8.0.2", " via wg0"}}) {
        SCOPED_TRACE(round.asked);
        seen_.events.clear();
        {
            std::lock_guard<std::mutex> lock(gRoutes.mutex);
            gRoutes.asked.clear();
            gRoutes.has = round.tunnelSource != nullptr;
            if (gRoutes.has)
                std::snprintf(gRoutes.route.szLocalIP,
                              sizeof gRoutes.route.szLocalIP, "%s",
                              round.tunnelSource);
        }
        std::snprintf(settings.szInterface, sizeof settings.szInterface, "%s",
                      round.interfaceName);
        std::snprintf(settings.szGateway, sizeof settings.szGateway, "%s",
                      round.gateway);
        ASSERT_EQ(StartService(&settings, ReadRoute, &service_), 0);
        const QUVO_MAPPING_REQUEST tcp =
            Request(QUVO_MAPPING_PROTOCOL_TCP, 8080);
        ASSERT_EQ(QUVOMappingStart(&tcp, &first_, &service_), 0);
        ASSERT_TRUE(seen_.WaitFor(&first_, QUVO_MAPPING_EVENT_FAILED));
        QUVOMappingServiceStop(&service_);
        {
            std::lock_guard<std::mutex> lock(seen_.mutex);
            EXPECT_EQ(seen_.events.front().code, QUVO_MAPPING_ERROR_NO_GATEWAY);
        }
        std::lock_guard<std::mutex> lock(gRoutes.mutex);
        ASSERT_FALSE(gRoutes.asked.empty());
        for (const std::string &asked : gRoutes.asked)
            EXPECT_EQ(asked, round.asked);
    }
}

TEST(MappingNames, NameEveryEventErrorAndProtocol) {
    EXPECT_STREQ(QUVOMappingEventName(QUVO_MAPPING_EVENT_MAPPED), "mapped");
    EXPECT_STREQ(QUVOMappingEventName(QUVO_MAPPING_EVENT_STOPPED), "stopped");
    EXPECT_STREQ(QUVOMappingEventName(0), "unknown");
    EXPECT_STREQ(QUVOMappingEventName(QUVO_MAPPING_EVENT_STOPPED + 1),
                 "unknown");
    for (int type = QUVO_MAPPING_EVENT_MAPPED;
         type <= QUVO_MAPPING_EVENT_STOPPED; ++type)
        EXPECT_STRNE(QUVOMappingEventName(type), "unknown") << type;
    for (int code = QUVO_MAPPING_ERROR_NO_GATEWAY;
         code <= QUVO_MAPPING_ERROR_LOCAL; ++code)
        EXPECT_STRNE(QUVOMappingErrorName(code), "unknown") << code;
    EXPECT_STREQ(QUVOMappingErrorName(QUVO_MAPPING_ERROR_NO_ANSWER),
                 "no answer");
    EXPECT_STREQ(QUVOMappingErrorName(QUVO_MAPPING_ERROR_LOCAL + 1), "unknown");
    EXPECT_STREQ(QUVOMappingViaName(QUVO_MAPPING_VIA_AUTO), "auto");
    EXPECT_STREQ(QUVOMappingViaName(QUVO_MAPPING_VIA_UPNP), "UPnP");
    EXPECT_STREQ(QUVOMappingViaName(QUVO_MAPPING_VIA_PCP), "PCP");
    EXPECT_STREQ(QUVOMappingViaName(QUVO_MAPPING_VIA_NATPMP), "NAT-PMP");
    EXPECT_STREQ(QUVOMappingViaName(9), "unknown");
}

}  // namespace
