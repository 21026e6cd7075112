// SPDX-License-Identifier: BSD-3-Clause
// Initialisation and clean-up: the start of the stack with its time limit,
// registration, the search, the wait for the gateway's result, the close of
// the discovery window, and undoing on every failure. The fake clock makes
// every sleep and every pause between polls instant.
#include <pthread.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "discovery/race_init.h"
#include "discovery/stack_stop.h"
#include "library_test.h"

namespace {

constexpr const char kHost[] = "192.168.1.20";
constexpr const char kLocation[] = "http://192.168.1.1:5000/desc.xml";
constexpr time_t kClockStart = 1700000000;

const char *const kStart = "[Flow] Start to init Upnp";
const char *const kEnd = "[Flow] QUVOUpnpInit End";
const char *const kWait = "wait for other threads to handle events";
const char *const kNoURL = "Cannot find uPnP NAT IP/PPP Action URL";
const char *const kNoGateway = "can not find any gateway";

const char *const kEmptyDump =
    "isInit=0 upnpErrno=0 isIPService=0 isPPPService=0 szIPActionURL= "
    "szPPPActionURL= szManufacturer= szModelName= szModelNumber=";
const char *const kResultDump =
    "isInit=0 upnpErrno=0 isIPService=1 isPPPService=0 "
    "szIPActionURL=http://192.168.1.1:5555/ctl/IPConn szPPPActionURL= "
    "szManufacturer=Root Maker szModelName=Root Model szModelNumber=R-1";

using fake::Lines;

std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(fake::stackMutex());
    return fake::stack().calls;
}

std::vector<unsigned> Sleeps() {
    std::lock_guard<std::mutex> lock(fake::stackMutex());
    return fake::stack().sleeps;
}

// The pauses between polls, in milliseconds.
std::vector<unsigned> Waits() {
    std::lock_guard<std::mutex> lock(fake::stackMutex());
    return fake::stack().waits;
}

bool DiscoveryDone() { return upnpclient::DiscoveryWindowClosed(); }

// Whether the discovery lock comes free. Other threads of the library take
// it for a moment (a hand-over, an answer's verdict); one held across a
// stack call or a pause stays held for all of it, far beyond this bound.
bool DiscoveryLockFree() {
    for (int tries = 0; tries < 2000; ++tries) {
        if (pthread_mutex_trylock(&DiscoveryMutex()) == 0) {
            pthread_mutex_unlock(&DiscoveryMutex());
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// The texts of the lines, in order, that are one of the given texts.
std::vector<std::string> Only(const std::vector<std::string> &texts) {
    std::vector<std::string> kept;
    for (const auto &text : fake::LogTexts())
        for (const auto &wanted : texts)
            if (text == wanted) kept.push_back(text);
    return kept;
}

class InitTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        ServeGateway();
    }

    static void ServeGateway() {
        const std::string xml =
            fake::ReadFixture("description/root-identity-wins.xml");
        ASSERT_FALSE(xml.empty());
        std::lock_guard<std::mutex> lock(fake::stackMutex());
        fake::stack().descriptionXml = xml;
    }

    // The gateway answers the search: the stack's callback runs on a
    // thread of its own, as the stack would run it, while the initialising
    // thread waits in a stack call or a pause. That thread must not hold
    // the discovery lock then, or the hand-over could never happen.
    static void AnswerSearch() {
        if (!DiscoveryLockFree()) {
            ADD_FAILURE() << "the discovery lock is held across a stack call "
                             "or a pause";
            return;
        }
        Upnp_FunPtr callback;
        const void *cookie;
        {
            std::lock_guard<std::mutex> lock(fake::stackMutex());
            callback = fake::stack().callback;
            cookie = fake::stack().cookie;
        }
        ASSERT_NE(callback, nullptr);
        std::thread stackThread([callback, cookie] {
            const fake::Discovery discovery(
                "urn:schemas-upnp-org:service:WANIPConnection:1", kLocation);
            callback(UPNP_DISCOVERY_SEARCH_RESULT, discovery.get(),
                     const_cast<void *>(cookie));
        });
        stackThread.join();
    }

    static void AnswerOnSearch() {
        std::lock_guard<std::mutex> lock(fake::stackMutex());
        fake::stack().onSearch = [] { AnswerSearch(); };
    }

    // Answers during the wait, in the n-th pause (1 for the first).
    static void AnswerInPause(int n) {
        std::lock_guard<std::mutex> lock(fake::stackMutex());
        // The stand-in calls a copy of the hook, so count its pauses.
        fake::stack().onWait = [n](unsigned) {
            std::size_t pauses;
            {
                std::lock_guard<std::mutex> clock(fake::stackMutex());
                pauses = fake::stack().waits.size();
            }
            if (pauses == static_cast<std::size_t>(n)) AnswerSearch();
        };
    }

    int Init() { return QUVOUpnpInit(1900, kHost, &record_); }
};

TEST_F(InitTest, NullRecordOnlyLogsTheEnd) {
    EXPECT_EQ(QUVOUpnpInit(1900, kHost, nullptr), -1);
    EXPECT_EQ(fake::Log(), (Lines{{6, kEnd}}));
    EXPECT_EQ(fake::platform().log[0].format, "%s");
    EXPECT_EQ(fake::platform().log[0].module, "libupnpclient");
    EXPECT_TRUE(Calls().empty());
}

// --- start of the stack -------------------------------------------------

struct StartCase {
    int failures;  // UpnpInit fails this many times, then succeeds
    int extraSecondsPerSleep;
    int attempts;
    bool started;
};

void PrintTo(const StartCase &c, std::ostream *os) {
    *os << c.failures << " failures, +" << c.extraSecondsPerSleep << " s";
}

class StartTest : public InitTest,
                  public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartTest, RetriesForFortySeconds) {
    const StartCase &c = GetParam();
    {
        std::lock_guard<std::mutex> lock(fake::stackMutex());
        fake::stack().initResults.assign(c.failures, UPNP_E_INIT_FAILED);
        // Refused registration ends a started call right away.
        fake::stack().registerResult = UPNP_E_OUTOF_MEMORY;
        const int extra = c.extraSecondsPerSleep;
        fake::stack().onSleep = [extra](unsigned) {
            std::lock_guard<std::mutex> clock(fake::stackMutex());
            fake::stack().now += extra;
        };
    }
    std::memset(&record_, 0x5A, sizeof record_);

    EXPECT_EQ(Init(), -1);

    std::vector<std::string> expectedCalls;
    for (int attempt = 1; attempt <= c.attempts; ++attempt) {
        expectedCalls.push_back("UpnpInit");
        if (attempt <= c.failures) expectedCalls.push_back("sleep");
    }
    if (c.started) {
        expectedCalls.push_back("UpnpRegisterClient");
        expectedCalls.push_back("UpnpFinish");
    }
    EXPECT_EQ(Calls(), expectedCalls);
    const int sleeps = c.started ? c.failures : c.attempts;
    EXPECT_EQ(Sleeps(), std::vector<unsigned>(sleeps, 1u));

    if (c.started) {
        // Registration refused: the stack is stopped, nothing is reported.
        EXPECT_EQ(fake::Log(), (Lines{{6, kStart}, {6, kEnd}}));
        EXPECT_EQ(fake::stack().maxContentLength, 1u << 20);
    } else {
        EXPECT_EQ(fake::Log(),
                  (Lines{{6, kStart}, {3, "Upnp init TIMEOUT"}, {6, kEnd}}));
        EXPECT_GT(fake::stack().now - kClockStart, 40);
        EXPECT_EQ(fake::stack().maxContentLength, 0u);
    }
    // The record was cleared first and nothing was stored in it.
    const QUVO_UPNP cleared{};
    EXPECT_EQ(std::memcmp(&record_, &cleared, sizeof record_), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Attempts, StartTest,
    ::testing::Values(StartCase{0, 0, 1, true}, StartCase{2, 0, 3, true},
                      // At exactly 40 seconds one more attempt is made.
                      StartCase{40, 0, 41, true}, StartCase{41, 0, 41, false},
                      StartCase{1000, 0, 41, false},
                      // Slow attempts: the limit is time, not a count.
                      StartCase{1000, 4, 9, false}, StartCase{8, 4, 9, true}),
    [](const auto &info) {
        return "Fail" + std::to_string(info.param.failures) + "Extra" +
               std::to_string(info.param.extraSecondsPerSleep);
    });

TEST_F(InitTest, PassesItsArgumentsToTheStack) {
    {
        std::lock_guard<std::mutex> lock(fake::stackMutex());
        fake::stack().clientHandle = 1234;
        fake::stack().searchResult = UPNP_E_INVALID_HANDLE;
    }
    EXPECT_EQ(QUVOUpnpInit(49152, "10.0.0.7", &record_), -1);

    const fake::Stack &s = fake::stack();
    EXPECT_EQ(s.initHost, "10.0.0.7");
    EXPECT_EQ(s.initPort, 49152);
    EXPECT_EQ(s.callback, &QUVOUpnpIEventHandler);
    EXPECT_EQ(s.cookie, &record_);
    EXPECT_EQ(s.searchTarget, "ssdp:all");
    EXPECT_EQ(s.searchMx, 30);
    EXPECT_EQ(record_.clientHandle, 1234);
    EXPECT_EQ(Calls().back(), "UpnpFinish");
    EXPECT_EQ(Calls()[Calls().size() - 2], "UpnpUnRegisterClient:1234");
}

TEST_F(InitTest, RefusedSearchUnregistersThenStops) {
    {
        std::lock_guard<std::mutex> lock(fake::stackMutex());
        fake::stack().searchResult = -1234;
    }
    EXPECT_EQ(Init(), -1);

    EXPECT_EQ(fake::Log(), (Lines{{6, kStart},
                                  {3, "UPnP search failed return=[-1234]"},
                                  {3, kNoGateway},
                                  {6, kEnd}}));
    EXPECT_EQ(fake::platform().log[1].format, "UPnP search failed return=[%d]");
    EXPECT_EQ(Calls(), (std::vector<std::string>{
                           "UpnpInit", "UpnpRegisterClient", "UpnpSearchAsync",
                           "UpnpUnRegisterClient:42", "UpnpFinish"}));
    EXPECT_TRUE(Sleeps().empty());
    EXPECT_EQ(record_.isInit, 0);
}

// --- port 0: a port that is free now -----------------------------------

std::vector<fake::Bind> Binds() {
    std::lock_guard<std::mutex> lock(fake::stackMutex());
    return fake::stack().binds;
}

std::vector<unsigned short> InitPorts() {
    std::lock_guard<std::mutex> lock(fake::stackMutex());
    return fake::stack().initPorts;
}

class AnyPortTest : public InitTest {
protected:
    void SetUp() override {
        InitTest::SetUp();
        std::lock_guard<std::mutex> lock(fake::stackMutex());
        // Registration refused ends a started call right away.
        fake::stack().registerResult = UPNP_E_OUTOF_MEMORY;
    }

    static void Take(int family, unsigned short port) {
        std::lock_guard<std::mutex> lock(fake::stackMutex());
        fake::stack().takenPorts.insert({family, port});
    }

    // Another program takes each port that the library hands the stack,
    // before the stack binds it, the first `times` times.
    static void TakenBeforeTheStackBinds(int times) {
        std::lock_guard<std::mutex> lock(fake::stackMutex());
        fake::stack().onInit = [times](unsigned short port) {
            std::lock_guard<std::mutex> clock(fake::stackMutex());
            if (static_cast<int>(fake::stack().initPorts.size()) < times)
                fake::stack().takenPorts.insert({AF_INET, port});
        };
    }

    int InitOnAnyPort() { return QUVOUpnpInit(0, kHost, &record_); }
};

TEST_F(AnyPortTest, SkipsPortsTakenOnTheHostAddressOrTheIPv6Wildcard) {
    {
        std::lock_guard<std::mutex> lock(fake::stackMutex());
        fake::stack().randomValue = 5;
    }
    Take(AF_INET, 49157);
    Take(AF_INET6, 49158);
    // Taken on another address family only: no obstacle.
    Take(AF_INET6, 49157 + 100);

    EXPECT_EQ(InitOnAnyPort(), -1);

    EXPECT_EQ(InitPorts(), (std::vector<unsigned short>{49159}));
    EXPECT_TRUE(Sleeps().empty());
    const std::vector<fake::Bind> binds = Binds();
    std::vector<std::pair<int, unsigned short>> tried;
    for (const fake::Bind &bind : binds) {
        tried.emplace_back(bind.family, bind.port);
        // Bound as the stack binds its server sockets.
        EXPECT_TRUE(bind.reuseAddress);
        if (bind.family == AF_INET) {
            EXPECT_EQ(bind.address, kHost);
        } else {
            EXPECT_EQ(bind.address, "::");
            EXPECT_TRUE(bind.v6Only);
        }
    }
    EXPECT_EQ(tried,
              (std::vector<std::pair<int, unsigned short>>{{AF_INET, 49157},
                                                           {AF_INET, 49158},
                                                           {AF_INET6, 49158},
                                                           {AF_INET, 49159},
                                                           {AF_INET6, 49159}}));
}

TEST_F(AnyPortTest, CandidatesWrapAroundWithinTheStacksRange) {
    {
        std::lock_guard<std::mutex> lock(fake::stackMutex());
        // The last port of the range comes first.
        fake::stack().randomValue = 65535 - 49152 + 3 * 16384;
    }
    Take(AF_INET, 65535);
    EXPECT_EQ(InitOnAnyPort(), -1);
    EXPECT_EQ(InitPorts(), (std::vector<unsigned short>{49152}));
}

TEST_F(AnyPortTest, CallersOwnPortIsRetriedOnceASecondAsBefore) {
    Take(AF_INET, 50000);
    EXPECT_EQ(QUVOUpnpInit(50000, kHost, &record_), -1);

    EXPECT_EQ(InitPorts(), std::vector<unsigned short>(41, 50000));
    EXPECT_EQ(Sleeps(), std::vector<unsigned>(41, 1u));
    EXPECT_TRUE(Binds().empty());
    EXPECT_EQ(QUVOUpnpInitErrGet(), UPNP_E_SOCKET_BIND);
    EXPECT_EQ(fake::Log(),
              (Lines{{6, kStart}, {3, "Upnp init TIMEOUT"}, {6, kEnd}}));
}

struct RetryCase {
    const char *name;
    // Makes the attempts fail.
    void (*prepare)();
    int attempts;  // UpnpInit calls, counted with each choice of a port
    int sleeps;
    bool started;
    bool portsDiffer;  // every attempt on a port of its own
};

void PrintTo(const RetryCase &c, std::ostream *os) { *os << c.name; }

class AnyPortRetryTest : public AnyPortTest,
                         public ::testing::WithParamInterface<RetryCase> {
public:
    static void TakenBefore(int times) { TakenBeforeTheStackBinds(times); }
};

TEST_P(AnyPortRetryTest, MovesOnFromATakenPortAtOnce) {
    const RetryCase &c = GetParam();
    c.prepare();

    EXPECT_EQ(InitOnAnyPort(), -1);

    const std::vector<unsigned short> ports = InitPorts();
    EXPECT_EQ(ports.size(), static_cast<std::size_t>(c.attempts));
    EXPECT_EQ(Sleeps(), std::vector<unsigned>(c.sleeps, 1u));
    EXPECT_EQ(Calls().back(), c.started ? "UpnpFinish" : "sleep");
    if (c.portsDiffer) {
        const std::set<unsigned short> distinct(ports.begin(), ports.end());
        EXPECT_EQ(distinct.size(), ports.size());
    }
    for (const unsigned short port : ports)
        EXPECT_TRUE(port == 0 || port >= 49152) << port;
}

INSTANTIATE_TEST_SUITE_P(
    Failures, AnyPortRetryTest,
    ::testing::Values(
        // Another program wins the race for the port three times.
        RetryCase{"TakenMeanwhile", [] { AnyPortRetryTest::TakenBefore(3); }, 4,
                  0, true, true},
        // Every port that the library finds free is taken before the stack
        // binds it: 16 moves at once, then one attempt a second until the
        // time limit (attempts at 0 s and at 1 to 40 s).
        RetryCase{"AlwaysTakenMeanwhile",
                  [] { AnyPortRetryTest::TakenBefore(1000); }, 17 + 40, 41,
                  false, false},
        // A bind failure with the port still free is not the port's
        // fault, nor is any other failure: a second's pause, as before.
        RetryCase{
            "BindFailsOnAFreePort",
            [] {
                fake::stack().initResults = {UPNP_E_SOCKET_BIND, UPNP_E_LISTEN};
            },
            3, 2, true, false},
        RetryCase{
            "OtherFailure",
            [] { fake::stack().initResults.assign(100, UPNP_E_INIT_FAILED); },
            41, 41, false, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(AnyPortTest, EveryCandidateTakenLeavesTheChoiceToTheStack) {
    {
        std::lock_guard<std::mutex> lock(fake::stackMutex());
        fake::stack().bindError = EADDRINUSE;
        // The host's ports come free during the third pause.
        fake::stack().onSleep = [](unsigned) {
            std::lock_guard<std::mutex> clock(fake::stackMutex());
            if (fake::stack().sleeps.size() == 3) fake::stack().bindError = 0;
        };
    }
    EXPECT_EQ(InitOnAnyPort(), -1);

    const std::vector<unsigned short> ports = InitPorts();
    ASSERT_EQ(ports.size(), 4u);
    EXPECT_EQ(std::vector<unsigned short>(ports.begin(), ports.begin() + 3),
              std::vector<unsigned short>(3, 0));
    EXPECT_GE(ports[3], 49152);
    EXPECT_EQ(Sleeps(), std::vector<unsigned>(3, 1u));
    // 64 candidates for each of the three attempts, then the free one on
    // both families.
    EXPECT_EQ(Binds().size(), 3u * 64u + 2u);
}

TEST_F(AnyPortTest, AnAddressOfAnotherHostKeepsTheRetries) {
    {
        std::lock_guard<std::mutex> lock(fake::stackMutex());
        fake::stack().bindError = EADDRNOTAVAIL;
        fake::stack().initResults.assign(100, UPNP_E_SOCKET_BIND);
    }
    EXPECT_EQ(InitOnAnyPort(), -1);

    // The sockets cannot tell, so the stack gets 0, once a second.
    EXPECT_EQ(InitPorts(), std::vector<unsigned short>(41, 0));
    EXPECT_EQ(Sleeps(), std::vector<unsigned>(41, 1u));
    EXPECT_EQ(Binds().size(), 41u);
    EXPECT_EQ(QUVOUpnpInitErrGet(), UPNP_E_SOCKET_BIND);
    EXPECT_EQ(fake::Log(),
              (Lines{{6, kStart}, {3, "Upnp init TIMEOUT"}, {6, kEnd}}));
}

// --- why the stack did not start ----------------------------------------

struct StackErrorCase {
    const char *name;
    void (*prepare)();
    int result;
    int stackError;
};

void PrintTo(const StackErrorCase &c, std::ostream *os) { *os << c.name; }

class StackErrorTest : public InitTest,
                       public ::testing::WithParamInterface<StackErrorCase> {
public:
    static void AnswerTheSearch() { AnswerOnSearch(); }
};

TEST_P(StackErrorTest, TellsTheCodeOfAFailureBeforeTheSearch) {
    const StackErrorCase &c = GetParam();
    {
        // A value from an earlier call on this thread does not linger.
        std::lock_guard<std::mutex> lock(fake::stackMutex());
        fake::stack().registerResult = UPNP_E_OUTOF_HANDLE;
    }
    ASSERT_EQ(Init(), -1);
    ASSERT_EQ(QUVOUpnpInitErrGet(), UPNP_E_OUTOF_HANDLE);
    fake::Reset();
    ServeGateway();
    c.prepare();

    EXPECT_EQ(Init(), c.result);
    EXPECT_EQ(QUVOUpnpInitErrGet(), c.stackError);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, StackErrorTest,
    ::testing::Values(
        StackErrorCase{"Ready", [] { StackErrorTest::AnswerTheSearch(); }, 0,
                       0},
        StackErrorCase{"NoGatewayAnswered", [] {}, -1, 0},
        // The last attempt's code.
        StackErrorCase{"StackDidNotStart",
                       [] {
                           auto &results = fake::stack().initResults;
                           results.assign(40, UPNP_E_INIT_FAILED);
                           results.push_back(UPNP_E_SOCKET_BIND);
                       },
                       -1, UPNP_E_SOCKET_BIND},
        // A failed attempt that a successful one follows is no cause.
        StackErrorCase{"StartedOnTheSecondAttempt",
                       [] { fake::stack().initResults = {UPNP_E_SOCKET_BIND}; },
                       -1, 0},
        StackErrorCase{
            "ClientRefused",
            [] { fake::stack().registerResult = UPNP_E_OUTOF_MEMORY; }, -1,
            UPNP_E_OUTOF_MEMORY},
        StackErrorCase{
            "SearchRefused",
            [] { fake::stack().searchResult = UPNP_E_INVALID_HANDLE; }, -1,
            UPNP_E_INVALID_HANDLE}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(InitTest, StackErrorIsTheCallingThreadsOwn) {
    {
        std::lock_guard<std::mutex> lock(fake::stackMutex());
        fake::stack().searchResult = UPNP_E_INVALID_HANDLE;
    }
    ASSERT_EQ(Init(), -1);
    ASSERT_EQ(QUVOUpnpInitErrGet(), UPNP_E_INVALID_HANDLE);
    {
        std::lock_guard<std::mutex> lock(fake::stackMutex());
        fake::stack().registerResult = UPNP_E_OUTOF_MEMORY;
    }
    int otherThreads = 1;
    std::thread other([&otherThreads] {
        QUVO_UPNP record{};
        QUVOUpnpInit(1900, kHost, &record);
        otherThreads = QUVOUpnpInitErrGet();
    });
    other.join();
    EXPECT_EQ(otherThreads, UPNP_E_OUTOF_MEMORY);
    EXPECT_EQ(QUVOUpnpInitErrGet(), UPNP_E_INVALID_HANDLE);

    // A null record sends nothing: no cause, and the earlier one is gone.
    EXPECT_EQ(QUVOUpnpInit(0, kHost, nullptr), -1);
    EXPECT_EQ(QUVOUpnpInitErrGet(), 0);
}

// --- the wait for the gateway -------------------------------------------

TEST_F(InitTest, NoGatewayWaitsSixtyPollsThenStops) {
    int lockHeldInPause = 0;
    int windowClosedInPause = 0;
    {
        std::lock_guard<std::mutex> lock(fake::stackMutex());
        fake::stack().onWait = [&](unsigned) {
            if (!DiscoveryLockFree()) ++lockHeldInPause;
            if (DiscoveryDone()) ++windowClosedInPause;
        };
    }
    EXPECT_EQ(Init(), -1);

    EXPECT_EQ(fake::Log(), (Lines{{6, kStart},
                                  {6, kWait},
                                  {6, kEmptyDump},
                                  {3, kNoURL},
                                  {3, kNoGateway},
                                  {6, kEnd}}));
    std::vector<std::string> expectedCalls{"UpnpInit", "UpnpRegisterClient",
                                           "UpnpSearchAsync"};
    expectedCalls.insert(expectedCalls.end(), 60, "wait");
    expectedCalls.push_back("UpnpUnRegisterClient:42");
    expectedCalls.push_back("UpnpFinish");
    EXPECT_EQ(Calls(), expectedCalls);
    // Sixty pauses of a second each, and no other sleep.
    EXPECT_EQ(Waits(), std::vector<unsigned>(60, 1000u));
    EXPECT_TRUE(Sleeps().empty());
    EXPECT_EQ(fake::stack().now - kClockStart, 60);
    EXPECT_EQ(lockHeldInPause, 0);
    EXPECT_EQ(windowClosedInPause, 0);
    EXPECT_TRUE(DiscoveryDone());
    EXPECT_EQ(record_.isInit, 0);
    EXPECT_EQ(record_.isGatewayFound, 0);
}

TEST_F(InitTest, ResultBeforeTheFirstPollNeedsNoPause) {
    AnswerOnSearch();
    EXPECT_EQ(Init(), 0);

    EXPECT_TRUE(Waits().empty());
    EXPECT_TRUE(Sleeps().empty());
    const std::vector<std::string> lines = fake::LogTexts();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines.front(), kStart);
    // The dump is written before isInit is set.
    EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
              (std::vector<std::string>{kWait, kResultDump, kEnd}));
    EXPECT_TRUE(fake::LogTexts(3).empty());
    EXPECT_EQ(Calls(),
              (std::vector<std::string>{"UpnpInit", "UpnpRegisterClient",
                                        "UpnpSearchAsync"}));
    EXPECT_EQ(record_.isInit, 1);
    EXPECT_EQ(record_.isGatewayFound, 1);
    EXPECT_EQ(record_.clientHandle, 42);
    EXPECT_STREQ(record_.szIPActionURL, "http://192.168.1.1:5555/ctl/IPConn");
    EXPECT_STREQ(record_.szManufacturer, "Root Maker");
    EXPECT_TRUE(DiscoveryDone());
}

struct WaitCase {
    int answerInPause;
    int result;
    std::size_t pauses;
};

void PrintTo(const WaitCase &c, std::ostream *os) {
    *os << "answer in pause " << c.answerInPause;
}

class WaitTest : public InitTest,
                 public ::testing::WithParamInterface<WaitCase> {};

TEST_P(WaitTest, PollsOnceASecond) {
    const WaitCase &c = GetParam();
    AnswerInPause(c.answerInPause);

    EXPECT_EQ(Init(), c.result);

    EXPECT_EQ(Waits(), std::vector<unsigned>(c.pauses, 1000u));
    EXPECT_TRUE(Sleeps().empty());
    // The result is in the record either way, and shows in the dump.
    EXPECT_EQ(Only({kWait, kResultDump, kNoURL, kNoGateway, kEnd}),
              c.result == 0
                  ? (std::vector<std::string>{kWait, kResultDump, kEnd})
                  : (std::vector<std::string>{kWait, kResultDump, kNoURL,
                                              kNoGateway, kEnd}));
    EXPECT_EQ(record_.isInit, c.result == 0 ? 1 : 0);
    EXPECT_EQ(record_.isGatewayFound, 1);
    EXPECT_STREQ(record_.szIPActionURL, "http://192.168.1.1:5555/ctl/IPConn");
    const std::vector<std::string> calls = Calls();
    const bool stopped = calls.back() == "UpnpFinish";
    EXPECT_EQ(stopped, c.result != 0);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, WaitTest,
    ::testing::Values(WaitCase{1, 0, 1}, WaitCase{3, 0, 3}, WaitCase{59, 0, 59},
                      // After the 60th poll no poll follows: the result
                      // is written but initialisation still fails.
                      WaitCase{60, -1, 60}),
    [](const auto &info) {
        return "InPause" + std::to_string(info.param.answerInPause);
    });

// A caller's own bound on the wait: pauses of at most a second that add
// up to the bound (less the real time that the stand-ins took, a few
// milliseconds at most), and a result handed over in the last one counts.
struct BoundedWaitCase {
    const char *name;
    unsigned waitMilliseconds;
    int answerInPause;  // 0: never; -1: while the search is sent
    int result;
    std::vector<unsigned> pauses;
};

class BoundedWaitTest : public InitTest,
                        public ::testing::WithParamInterface<BoundedWaitCase> {
};

TEST_P(BoundedWaitTest, EndsWithinTheBound) {
    const BoundedWaitCase &c = GetParam();
    if (c.answerInPause > 0) AnswerInPause(c.answerInPause);
    if (c.answerInPause < 0) AnswerOnSearch();

    EXPECT_EQ(QUVOUpnpInitEx(0, kHost, c.waitMilliseconds, &record_), c.result);

    const std::vector<unsigned> waits = Waits();
    ASSERT_EQ(waits.size(), c.pauses.size());
    for (std::size_t i = 0; i < waits.size(); ++i) {
        EXPECT_LE(waits[i], c.pauses[i]) << i;
        EXPECT_GE(waits[i] + 50, c.pauses[i]) << i;
    }
    EXPECT_TRUE(Sleeps().empty());
    EXPECT_EQ(record_.isInit, c.result == 0 ? 1 : 0);
    EXPECT_TRUE(DiscoveryDone());
    EXPECT_EQ(Only({kWait, kNoURL, kNoGateway, kEnd}),
              c.result == 0 ? (std::vector<std::string>{kWait, kEnd})
                            : (std::vector<std::string>{kWait, kNoURL,
                                                        kNoGateway, kEnd}));
    EXPECT_EQ(Calls().back() == "UpnpFinish", c.result != 0);
}

INSTANTIATE_TEST_SUITE_P(
    Bounds, BoundedWaitTest,
    ::testing::Values(
        BoundedWaitCase{"NothingIn2500", 2500, 0, -1, {1000, 1000, 500}},
        BoundedWaitCase{"AnswerInTheLastPause", 2500, 3, 0, {1000, 1000, 500}},
        BoundedWaitCase{"AnswerInTheFirstPause", 6000, 1, 0, {1000}},
        BoundedWaitCase{"ShortBound", 300, 0, -1, {300}},
        BoundedWaitCase{"NoWaitNoAnswer", 0, 0, -1, {}},
        BoundedWaitCase{"NoWaitAnswerDuringSearch", 0, -1, 0, {}}),
    [](const auto &info) { return std::string(info.param.name); });

// Real pauses last longer than asked, on a busy machine by far: the bound
// is measured on the clock, so each pause asks for no more than is left of
// it when the pause starts. The times are taken in the pauses themselves,
// so that how long this machine takes to run the library decides nothing.
TEST_F(InitTest, PausesThatOverrunNeverPassTheBound) {
    using Clock = std::chrono::steady_clock;
    // When each pause started and ended, as the stand-in saw it.
    static std::vector<std::pair<Clock::time_point, Clock::time_point>> pauses;
    pauses.clear();
    {
        std::lock_guard<std::mutex> lock(fake::stackMutex());
        fake::stack().onWait = [](unsigned milliseconds) {
            const Clock::time_point started = Clock::now();
            std::this_thread::sleep_for(
                std::chrono::milliseconds(milliseconds + 40));
            pauses.emplace_back(started, Clock::now());
        };
    }
    EXPECT_EQ(QUVOUpnpInitEx(0, kHost, 1500, &record_), -1);

    const std::vector<unsigned> waits = Waits();
    ASSERT_EQ(waits.size(), pauses.size());
    ASSERT_GE(waits.size(), 1u);
    EXPECT_EQ(waits[0], 1000u);
    // The first pause began after the library took its start time, so the
    // time from it is never more than the library counted.
    for (std::size_t i = 1; i < waits.size(); ++i) {
        SCOPED_TRACE(i);
        const auto elapsed = pauses[i].first - pauses[0].first;
        EXPECT_LE(elapsed + std::chrono::milliseconds(waits[i]),
                  std::chrono::milliseconds(1500));
    }
    // The 40 ms that the first pause overran come off the second, when
    // there was time for one.
    if (waits.size() == 2) {
        EXPECT_LE(waits[1], 460u);
    }
    EXPECT_LE(waits.size(), 2u);
}

// --- the unicast search ---------------------------------------------------

// Without a socket of its own only the multicast search goes out.
TEST_F(InitTest, WithoutASocketOnlyTheMulticastSearchGoesOut) {
    AnswerOnSearch();
    EXPECT_EQ(Init(), 0);
    std::lock_guard<std::mutex> lock(fake::stackMutex());
    EXPECT_EQ(fake::stack().unicastSocketHosts,
              std::vector<std::string>{kHost});
    EXPECT_TRUE(fake::stack().unicastSent.empty());
}

const std::string kUnicastAnswer =
    "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\n"
    "ST: urn:schemas-upnp-org:service:WANIPConnection:1\r\nEXT:\r\n"
    "LOCATION: " +
    std::string(kLocation) + "\r\n\r\n";

class UnicastInitTest : public InitTest {
protected:
    void SetUp() override {
        InitTest::SetUp();
        pair_.Install();
    }

    // The first pause lasts until the listener has had its answers dealt
    // with, as a real pause would: until the gateway is handed over, or
    // until done says that the listener is through. The bound is generous,
    // for a busy machine.
    void PausesWaitForTheListener(std::function<bool()> done = {}) {
        std::lock_guard<std::mutex> lock(fake::stackMutex());
        fake::stack().onWait = [this, done](unsigned) {
            {
                std::lock_guard<std::mutex> clock(fake::stackMutex());
                if (fake::stack().waits.size() != 1) return;
            }
            const auto deadline =
                std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!upnpclient::GatewayHandedOver(&record_) &&
                   !(done && done()) &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
    }

    static std::vector<std::pair<std::string, std::string>> UnicastSent() {
        std::lock_guard<std::mutex> lock(fake::stackMutex());
        return fake::stack().unicastSent;
    }

    static std::vector<std::string> Downloads() {
        std::lock_guard<std::mutex> lock(fake::stackMutex());
        return fake::stack().downloads;
    }

    fake::UnicastPair pair_;
};

TEST_F(UnicastInitTest, TheGatewaysAnswerTakesTheRoadOfEveryAnnouncement) {
    PausesWaitForTheListener();
    pair_.Deliver("192.168.1.1", 1900, kUnicastAnswer);
    EXPECT_EQ(Init(), 0);

    // One search per service type, to the gateway's SSDP port.
    const auto sent = UnicastSent();
    ASSERT_EQ(sent.size(), 3u);
    const char *const types[] = {
        "urn:schemas-upnp-org:service:WANIPConnection:1",
        "urn:schemas-upnp-org:service:WANIPConnection:2",
        "urn:schemas-upnp-org:service:WANPPPConnection:1"};
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].first, "192.168.1.1:1900");
        EXPECT_EQ(sent[i].second, std::string("M-SEARCH * HTTP/1.1\r\n"
                                              "HOST: 192.168.1.1:1900\r\n"
                                              "MAN: \"ssdp:discover\"\r\n"
                                              "MX: 1\r\n"
                                              "ST: ") +
                                      types[i] + "\r\n\r\n");
    }
    // The lines of the road of every announcement, as for the stack's
    // events; initialisation's own wait line may come between them.
    std::vector<std::string> lines = fake::LogTexts();
    lines.erase(std::remove(lines.begin(), lines.end(), kWait), lines.end());
    const auto answered =
        std::find(lines.begin(), lines.end(),
                  "[Flow] gateway answered the unicast search for "
                  "urn:schemas-upnp-org:service:WANIPConnection:1");
    ASSERT_NE(answered, lines.end());
    ASSERT_GE(lines.end() - answered, 3);
    EXPECT_EQ(answered[1], std::string("url=") + kLocation);
    EXPECT_EQ(answered[2], "gateway address=192.168.1.1");
    EXPECT_EQ(Downloads(), std::vector<std::string>{kLocation});
    EXPECT_STREQ(record_.szIPActionURL, "http://192.168.1.1:5555/ctl/IPConn");
    // The listener has ended and its socket is closed.
    EXPECT_TRUE(pair_.LibraryEndClosed());
}

// The race holds the multicast search back for the gateway's answer only
// when its deadline falls within that head start, as it does once another
// protocol has answered: a later deadline cannot pass meanwhile, so the
// search goes out at once and its pauses run beside the gateway's answer.
class RaceHeadStartTest : public UnicastInitTest {
protected:
    // The stand-in stack's calls of a race whose deadline is leftMs away.
    std::vector<std::string> RaceCalls(long long leftMs) {
        PausesWaitForTheListener();
        pair_.Deliver("192.168.1.1", 1900, kUnicastAnswer);
        const upnpclient::InitDeadline deadline(
            upnpclient::MonotonicMilliseconds() + leftMs);
        if (upnpclient::InitWithin(1900, kHost, nullptr, deadline, &record_) ==
            0)
            QUVOUpnpCleanup(&record_);
        upnpclient::StackStopWait();
        return Calls();
    }
};

TEST_F(RaceHeadStartTest, AFarDeadlineSendsTheMulticastSearchAtOnce) {
    const std::vector<std::string> calls = RaceCalls(20000);
    const auto search =
        std::find(calls.begin(), calls.end(), "UpnpSearchAsync");
    ASSERT_NE(search, calls.end());
    EXPECT_EQ(std::find(calls.begin(), search, "wait"), search);
}

TEST_F(RaceHeadStartTest, ANearDeadlineHoldsTheSearchForTheGatewaysAnswer) {
    const std::vector<std::string> calls = RaceCalls(100);
    const auto wait = std::find(calls.begin(), calls.end(), "wait");
    ASSERT_NE(wait, calls.end());
    EXPECT_EQ(std::find(calls.begin(), wait, "UpnpSearchAsync"), wait);
}

// A gateway that the unicast search handed over does not wait for the
// stack's pauses between the copies of the multicast search: that search
// still goes out, and clean-up waits for its call before the stack stops.
TEST_F(UnicastInitTest, AHandedOverGatewayDoesNotWaitForTheMulticastSearch) {
    PausesWaitForTheListener();
    pair_.Deliver("192.168.1.1", 1900, kUnicastAnswer);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> searchReturned{false};
    {
        std::lock_guard<std::mutex> lock(fake::stackMutex());
        fake::stack().onSearch = [released, &searchReturned] {
            released.wait_for(std::chrono::seconds(5));
            searchReturned = true;
        };
    }
    EXPECT_EQ(Init(), 0);
    EXPECT_FALSE(searchReturned);
    release.set_value();
    QUVOUpnpCleanup(&record_);
    EXPECT_TRUE(searchReturned);
    const std::vector<std::string> calls = Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "UpnpSearchAsync"), 1);
    EXPECT_EQ(calls.back(), "UpnpFinish");
}

// A gateway chosen instead of the default one is asked directly and is the
// only one accepted; the default gateway's answer is ignored. The next
// initialisation without a choice goes back to the default gateway.
TEST_F(UnicastInitTest, AChosenGatewayTakesTheDefaultOnesPlace) {
    const std::string chosenAnswer =
        "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\n"
        "ST: urn:schemas-upnp-org:service:WANIPConnection:1\r\nEXT:\r\n"
        "LOCATION: http://10.9.0.1:5000/desc.xml\r\n\r\n";
    PausesWaitForTheListener();
    // The default gateway answers both searches, and is not taken.
    AnswerOnSearch();
    pair_.Deliver("192.168.1.1", 1900, kUnicastAnswer);
    pair_.Deliver("10.9.0.1", 1900, chosenAnswer);
    EXPECT_EQ(QUVOUpnpInitGateway(1900, kHost, "10.9.0.1", 2000, &record_), 0);
    const auto sent = UnicastSent();
    ASSERT_EQ(sent.size(), 3u);
    for (const auto &search : sent) EXPECT_EQ(search.first, "10.9.0.1:1900");
    EXPECT_EQ(Downloads(),
              std::vector<std::string>{"http://10.9.0.1:5000/desc.xml"});
    QUVOUpnpCleanup(&record_);

    for (const char *refused : {"10.9.0", "gateway", "0.0.0.0"}) {
        SCOPED_TRACE(refused);
        EXPECT_EQ(QUVOUpnpInitGateway(1900, kHost, refused, 2000, &record_),
                  -1);
    }
    // Without a choice, the default gateway's answer counts again.
    EXPECT_EQ(Init(), 0);
    EXPECT_EQ(Downloads().back(), kLocation);
}

// Only the gateway's address counts; anything else is not read
// further, and the multicast search is then all there is.
TEST_F(UnicastInitTest, AnswersFromAnyoneElseAreIgnored) {
    PausesWaitForTheListener([] {
        const std::vector<std::string> lines = fake::LogTexts();
        return std::count_if(lines.begin(), lines.end(), [](const auto &line) {
                   return line.find(" ignored") != std::string::npos;
               }) == 3;
    });
    pair_.Deliver("192.168.1.2", 1900, kUnicastAnswer);
    pair_.Deliver("192.168.1.3", 1901, kUnicastAnswer);
    pair_.Deliver("192.168.1.1", 1900, "HTTP/1.1 200 OK\r\n\r\n");
    EXPECT_EQ(Init(), -1);

    EXPECT_TRUE(Downloads().empty());
    EXPECT_EQ(Only({"unicast answer from 192.168.1.2:1900 ignored",
                    "unicast answer from 192.168.1.3:1901 ignored",
                    "unicast answer from 192.168.1.1:1900 ignored"}),
              (std::vector<std::string>{
                  "unicast answer from 192.168.1.2:1900 ignored",
                  "unicast answer from 192.168.1.3:1901 ignored",
                  "unicast answer from 192.168.1.1:1900 ignored"}));
    EXPECT_EQ(record_.isGatewayFound, 0);
    EXPECT_TRUE(pair_.LibraryEndClosed());
}

// An answer that the parser refuses (not the gateway's location) does not
// end the listening: the next one is still heard.
// The discovery observer hears each of them with its verdict, as it hears
// the stack's events.
std::vector<std::pair<std::string, int>> gVerdicts;
// The gateway's own answer comes once the refused one has been judged, so
// that the window is still open for that verdict.
void RecordVerdict(void *pair, const char *location, int verdict, int,
                   uint32_t) {
    gVerdicts.emplace_back(location, verdict);
    if (verdict == QUVO_UPNP_DEVICE_NOT_DEFAULT_GATEWAY)
        static_cast<const fake::UnicastPair *>(pair)->Deliver(
            "192.168.1.1", 1900, kUnicastAnswer);
}

TEST_F(UnicastInitTest, ARefusedLocationLeavesTheNextAnswer) {
    PausesWaitForTheListener();
    gVerdicts.clear();
    QUVOUpnpDiscoveryObserverSet(&RecordVerdict, &pair_);
    std::string otherHost = kUnicastAnswer;
    otherHost.replace(otherHost.find("192.168.1.1:5000"), 16,
                      "192.168.1.9:5000");
    pair_.Deliver("192.168.1.1", 1900, otherHost);
    EXPECT_EQ(Init(), 0);
    QUVOUpnpDiscoveryObserverSet(nullptr, nullptr);

    EXPECT_EQ(Downloads(), std::vector<std::string>{kLocation});
    const std::vector<std::string> lines = fake::LogTexts();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "http://192.168.1.9:5000/desc.xml is not gateway"),
              lines.end());
    EXPECT_EQ(gVerdicts, (std::vector<std::pair<std::string, int>>{
                             {"http://192.168.1.9:5000/desc.xml",
                              QUVO_UPNP_DEVICE_NOT_DEFAULT_GATEWAY},
                             {kLocation, QUVO_UPNP_DEVICE_ACCEPTED}}));
}

// An answer whose description does not come holds up neither the answers
// of the multicast search nor the return of initialisation; clean-up waits
// for it before the stack stops.
TEST_F(UnicastInitTest, AHangingAnswerHoldsUpNeitherTheGatewayNorTheReturn) {
    const std::string hanging = "http://192.168.1.1:5000/hang.xml";
    std::string answer = kUnicastAnswer;
    answer.replace(answer.find(kLocation), std::strlen(kLocation), hanging);
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> hangOpened{false};
    std::atomic<bool> hangEnded{false};
    {
        std::lock_guard<std::mutex> lock(fake::stackMutex());
        // The bound keeps a wrong wait from hanging the test.
        fake::stack().onOpen = [&hanging, &hangOpened, &hangEnded,
                                released](const std::string &url) {
            if (url != hanging) return;
            hangOpened = true;
            released.wait_for(std::chrono::seconds(10));
            hangEnded = true;
        };
        // The gateway's own answer comes in the first pause, once the
        // hanging one is being fetched.
        fake::stack().onWait = [&hangOpened](unsigned) {
            {
                std::lock_guard<std::mutex> clock(fake::stackMutex());
                if (fake::stack().waits.size() != 1) return;
            }
            for (int i = 0; i < 5000 && !hangOpened; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            AnswerSearch();
        };
    }
    pair_.Deliver("192.168.1.1", 1900, answer);
    EXPECT_EQ(Init(), 0);
    EXPECT_TRUE(hangOpened);
    EXPECT_FALSE(hangEnded);
    EXPECT_STREQ(record_.szIPActionURL, "http://192.168.1.1:5555/ctl/IPConn");
    EXPECT_TRUE(pair_.LibraryEndClosed());

    release.set_value();
    QUVOUpnpCleanup(&record_);
    EXPECT_TRUE(hangEnded);
    EXPECT_EQ(Calls().back(), "UpnpFinish");
}

TEST_F(InitTest, SecondInitReopensTheWindow) {
    ASSERT_EQ(Init(), -1);
    ASSERT_TRUE(DiscoveryDone());

    fake::Reset();
    fake::ResetPlatform();
    ServeGateway();
    bool openAtSearch = false;
    {
        std::lock_guard<std::mutex> lock(fake::stackMutex());
        fake::stack().onSearch = [&openAtSearch] {
            openAtSearch = !DiscoveryDone();
            AnswerSearch();
        };
    }
    EXPECT_EQ(Init(), 0);
    EXPECT_TRUE(openAtSearch);
    EXPECT_EQ(record_.isInit, 1);
    EXPECT_TRUE(DiscoveryDone());
}

TEST_F(InitTest, ClearsTheRecordBeforeTheSearch) {
    std::memset(&record_, 0x5A, sizeof record_);
    bool clearedAtSearch = false;
    {
        std::lock_guard<std::mutex> lock(fake::stackMutex());
        fake::stack().onSearch = [this, &clearedAtSearch] {
            QUVO_UPNP expected{};
            expected.clientHandle = 42;
            clearedAtSearch =
                std::memcmp(&record_, &expected, sizeof expected) == 0;
            AnswerSearch();
        };
    }
    EXPECT_EQ(Init(), 0);
    EXPECT_TRUE(clearedAtSearch);
    EXPECT_EQ(record_.upnpErrno, 0);
    EXPECT_EQ(record_.isPPPService, 0);
    EXPECT_STREQ(record_.szPPPActionURL, "");
}

// --- the whole life of a record -----------------------------------------

TEST_F(InitTest, LateAnswersAreIgnoredAndCleanupStops) {
    AnswerOnSearch();
    ASSERT_EQ(Init(), 0);
    const QUVO_UPNP ready = record_;

    // An answer after the window closed changes nothing and fetches
    // nothing.
    {
        std::lock_guard<std::mutex> lock(fake::stackMutex());
        fake::stack().downloads.clear();
        fake::stack().descriptionXml =
            fake::ReadFixture("description/ppp-only.xml");
    }
    AnswerSearch();
    EXPECT_TRUE(fake::stack().downloads.empty());
    EXPECT_EQ(std::memcmp(&record_, &ready, sizeof ready), 0);

    fake::Reset();
    fake::ResetPlatform();
    QUVOUpnpCleanup(&record_);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"UpnpUnRegisterClient:42",
                                                 "UpnpFinish"}));
    EXPECT_EQ(record_.isInit, 0);
    EXPECT_STREQ(record_.szIPActionURL, "http://192.168.1.1:5555/ctl/IPConn");
}

// A second record while the first one's stack runs: the stack refuses to
// start again until clean-up, so waiting out the 40 seconds of attempts
// cannot help, and the first record's closed window must stay closed.
TEST_F(InitTest, SecondRecordWhileTheStackRunsFailsAtOnce) {
    AnswerOnSearch();
    ASSERT_EQ(Init(), 0);
    const QUVO_UPNP ready = record_;
    {
        std::lock_guard<std::mutex> lock(fake::stackMutex());
        fake::stack().calls.clear();
        fake::stack().downloads.clear();
    }
    fake::ResetPlatform();

    QUVO_UPNP second;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(QUVOUpnpInit(1900, kHost, &second), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - started,
              std::chrono::seconds(1));
    EXPECT_EQ(QUVOUpnpInitErrGet(), UPNP_E_INIT);
    EXPECT_TRUE(Calls().empty());
    EXPECT_TRUE(Sleeps().empty());
    EXPECT_EQ(second.isInit, 0);

    // The first record's later announcements are neither fetched nor
    // handed over.
    EXPECT_TRUE(DiscoveryDone());
    AnswerSearch();
    EXPECT_TRUE(fake::stack().downloads.empty());
    EXPECT_EQ(std::memcmp(&record_, &ready, sizeof ready), 0);
}

// The program started the stack itself: the stack's own refusal ends the
// attempts at once as well.
TEST_F(InitTest, AStackThatRunsAlreadyIsNotTriedAgain) {
    {
        std::lock_guard<std::mutex> lock(fake::stackMutex());
        fake::stack().running = true;
    }
    EXPECT_EQ(Init(), -1);
    EXPECT_EQ(QUVOUpnpInitErrGet(), UPNP_E_INIT);
    EXPECT_EQ(Calls(), std::vector<std::string>{"UpnpInit"});
    EXPECT_TRUE(Sleeps().empty());
    EXPECT_TRUE(fake::stack().running);
}

// --- clean-up -----------------------------------------------------------

using CleanupTest = InitTest;

TEST_F(CleanupTest, ReadyRecordIsUnregisteredThenStopped) {
    ReadyRecord();
    record_.clientHandle = 77;
    record_.upnpErrno = 714;
    std::snprintf(record_.szPPPActionURL, sizeof record_.szPPPActionURL,
                  "http://192.168.1.1:5000/ctl/PPPConn");
    std::snprintf(record_.szModelName, sizeof record_.szModelName, "Model");
    upnpclient::CloseDiscoveryWindow(nullptr);
    QUVO_UPNP expected = record_;
    expected.isInit = 0;

    QUVOUpnpCleanup(&record_);

    EXPECT_EQ(fake::Log(), (Lines{{6, "[Flow] QUVOUpnpCleanup start"},
                                  {6, "[Flow] QUVOUpnpCleanup finish"},
                                  {6, "[Flow] QUVOUpnpCleanup finish done"}}));
    EXPECT_EQ(Calls(), (std::vector<std::string>{"UpnpUnRegisterClient:77",
                                                 "UpnpFinish"}));
    EXPECT_EQ(std::memcmp(&record_, &expected, sizeof expected), 0);
    EXPECT_TRUE(DiscoveryDone());
}

class IdleCleanupTest;

struct IdleCleanupCase {
    const char *name;
    // Brings the record into its state; may replace it by nullptr.
    void (*prepare)(IdleCleanupTest *, QUVO_UPNP **record);
};

void PrintTo(const IdleCleanupCase &c, std::ostream *os) { *os << c.name; }

class IdleCleanupTest : public InitTest,
                        public ::testing::WithParamInterface<IdleCleanupCase> {
public:
    QUVO_UPNP *Ready() { return ReadyRecord(); }
    int RunInit() { return Init(); }
};

TEST_P(IdleCleanupTest, OnlyLogsItsStart) {
    QUVO_UPNP *record = &record_;
    GetParam().prepare(this, &record);
    if (HasFatalFailure()) return;
    fake::Reset();
    fake::ResetPlatform();
    QUVO_UPNP before{};
    if (record != nullptr) before = *record;

    QUVOUpnpCleanup(record);

    EXPECT_EQ(fake::Log(), (Lines{{6, "[Flow] QUVOUpnpCleanup start"}}));
    EXPECT_TRUE(Calls().empty());
    if (record != nullptr) {
        EXPECT_EQ(std::memcmp(record, &before, sizeof before), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Records, IdleCleanupTest,
    ::testing::Values(
        IdleCleanupCase{"Null", [](IdleCleanupTest *,
                                   QUVO_UPNP **record) { *record = nullptr; }},
        IdleCleanupCase{"NeverInitialised",
                        [](IdleCleanupTest *, QUVO_UPNP **) {}},
        IdleCleanupCase{"AfterFailedInit",
                        [](IdleCleanupTest *test, QUVO_UPNP **) {
                            // The search is refused after registration.
                            fake::stack().searchResult = -1;
                            ASSERT_EQ(test->RunInit(), -1);
                        }},
        IdleCleanupCase{"AfterTimedOutInit",
                        [](IdleCleanupTest *test, QUVO_UPNP **) {
                            fake::stack().initResults.assign(
                                100, UPNP_E_INIT_FAILED);
                            ASSERT_EQ(test->RunInit(), -1);
                        }},
        IdleCleanupCase{"Twice",
                        [](IdleCleanupTest *test, QUVO_UPNP **record) {
                            *record = test->Ready();
                            QUVOUpnpCleanup(*record);
                            ASSERT_EQ((*record)->isInit, 0);
                        }}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
