// SPDX-License-Identifier: BSD-3-Clause
// The mapping service against miniupnpd that drops every packet once the
// port is mapped: the check fails within the service's timeoutMs, not the
// kernel's connection retries that the stack's blocking connect waits for,
// and the stop returns as soon, telling that the mapping may stand.
#include <gtest/gtest.h>
#include <time.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "lab_env.h"
#include "upnpclient-mapping.h"

namespace {

constexpr std::uint32_t kTimeoutMs = 3000;
constexpr std::uint32_t kIntervalSeconds = 1;
// What comes on top of a bound on a busy machine: the service's own
// steps, the stack's clean-up, the test's threads being scheduled.
constexpr double kSlackS = 3.0;
// Bound on what must come, generous for a busy machine.
constexpr double kLimitS = 60.0;
// A port of each test's own: each leaves its mapping on the router.
constexpr int kCheckPort = 40610;
constexpr int kStopPort = 40611;

double Seconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) +
           static_cast<double>(now.tv_nsec) / 1e9;
}

struct Seen {
    int type;
    int code;
    int isLeftOnRouter;
    double at;
};

class Events {
public:
    static void Receive(const QUVO_MAPPING_EVENT *event, void *cookie) {
        auto *events = static_cast<Events *>(cookie);
        std::lock_guard<std::mutex> lock(events->mutex_);
        events->seen_.push_back(
            {event->type, event->code, event->isLeftOnRouter, Seconds()});
        events->arrived_.notify_all();
    }

    // The first event of the type after the first `after` events; false
    // when none came within kLimitS.
    bool WaitFor(int type, std::size_t after, Seen *found) {
        std::unique_lock<std::mutex> lock(mutex_);
        const bool came = arrived_.wait_for(
            lock, std::chrono::duration<double>(kLimitS), [&] {
                for (std::size_t i = after; i < seen_.size(); ++i)
                    if (seen_[i].type == type) {
                        *found = seen_[i];
                        return true;
                    }
                return false;
            });
        return came;
    }
    std::size_t Count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Seen> seen_;
};

class RouterDroppingPackets : public testing::Test {
protected:
    void TearDown() override {
        QUVOMappingServiceStop(&service_);
        lab::Ctl("gateway drop off");
    }

    // The service with the port mapped, then every packet dropped; false,
    // after a failure, when that did not come about.
    bool MapThenSilence(std::uint32_t intervalSeconds, int port) {
        port_ = port;
        QUVO_MAPPING_SETTINGS settings{};
        settings.via = QUVO_MAPPING_VIA_UPNP;
        settings.timeoutMs = kTimeoutMs;
        settings.intervalSeconds = intervalSeconds;
        settings.callback = Events::Receive;
        settings.pCookie = &events_;
        EXPECT_EQ(QUVOMappingServiceStart(&settings, &service_), 0);
        QUVO_MAPPING_REQUEST request{};
        request.protocol = QUVO_MAPPING_PROTOCOL_TCP;
        request.internalPort = port;
        request.externalPort = port;
        EXPECT_EQ(QUVOMappingStart(&request, &mapping_, &service_), 0);
        Seen mapped{};
        EXPECT_TRUE(events_.WaitFor(QUVO_MAPPING_EVENT_MAPPED, 0, &mapped));
        int status = -1;
        lab::Ctl("gateway drop on", &status);
        EXPECT_EQ(status, 0);
        silentAt_ = Seconds();
        silentEvents_ = events_.Count();
        return !HasFailure();
    }

    // The stop's event: the mapping may stand, and the silent router
    // indeed still holds it.
    void ExpectLeftOnRouter() {
        Seen end{};
        ASSERT_TRUE(
            events_.WaitFor(QUVO_MAPPING_EVENT_STOPPED, silentEvents_, &end));
        EXPECT_EQ(end.isLeftOnRouter, 1);
        EXPECT_NE(lab::Ctl("gateway rules").find(std::to_string(port_)),
                  std::string::npos);
    }

    static constexpr double kBoundS = kTimeoutMs / 1000.0;
    Events events_;
    QUVO_MAPPING_SERVICE service_{};
    QUVO_MAPPING mapping_{};
    int port_ = 0;
    double silentAt_ = 0;
    std::size_t silentEvents_ = 0;
};

TEST_F(RouterDroppingPackets, CheckFailsWithinTheServiceBound) {
    ASSERT_TRUE(MapThenSilence(1, kCheckPort));
    Seen failed{};
    ASSERT_TRUE(
        events_.WaitFor(QUVO_MAPPING_EVENT_FAILED, silentEvents_, &failed));
    EXPECT_EQ(failed.code, QUVO_MAPPING_ERROR_NO_ANSWER);
    // The check that failed began within an interval of the silence and
    // waited out its whole bound.
    EXPECT_GE(failed.at - silentAt_, kBoundS * 0.9);
    EXPECT_LE(failed.at - silentAt_, 1 + kBoundS + kSlackS);
    const double stopAsked = Seconds();
    QUVOMappingServiceStop(&service_);
    const double stopped = Seconds();
    EXPECT_LE(stopped - stopAsked, kBoundS + kSlackS);
    ExpectLeftOnRouter();
    std::printf(
        "failed %.2f s after the silence; the service stopped in "
        "%.2f s\n",
        failed.at - silentAt_, stopped - stopAsked);
}

// No check is due while the mapping's delete waits for the silent router.
TEST_F(RouterDroppingPackets, StopWaitsOnlyTheServiceBound) {
    ASSERT_TRUE(MapThenSilence(600, kStopPort));
    const double stopAsked = Seconds();
    QUVOMappingStop(&mapping_, &service_);
    const double stopped = Seconds();
    EXPECT_GE(stopped - stopAsked, kBoundS * 0.9);
    EXPECT_LE(stopped - stopAsked, kBoundS + kSlackS);
    ExpectLeftOnRouter();
    const double serviceStopAsked = Seconds();
    QUVOMappingServiceStop(&service_);
    const double serviceStopped = Seconds();
    EXPECT_LE(serviceStopped - serviceStopAsked, kBoundS + kSlackS);
    std::printf("the mapping stopped in %.2f s, the service in %.2f s\n",
                stopped - stopAsked, serviceStopped - serviceStopAsked);
}

}  // namespace
