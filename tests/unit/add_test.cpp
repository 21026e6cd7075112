// SPDX-License-Identifier: BSD-3-Clause
// Adding mappings: on the requested port, or on a random high one.
#include <cctype>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "gateway_script.h"
#include "library_test.h"

namespace {

using script::Args;
using script::kOtherHost;
using script::kThisHost;
using script::Line;

Args QueryArgs(int port, const std::string &word) {
    return {{"NewRemoteHost", ""},
            {"NewExternalPort", std::to_string(port)},
            {"NewProtocol", word}};
}

Args AddArgs(int externalPort, const std::string &word, int internalPort) {
    return {{"NewRemoteHost", ""},
            {"NewExternalPort", std::to_string(externalPort)},
            {"NewProtocol", word},
            {"NewInternalPort", std::to_string(internalPort)},
            {"NewInternalClient", kThisHost},
            {"NewEnabled", "1"},
            {"NewPortMappingDescription",
             "upnpclient:" + std::to_string(internalPort)},
            {"NewLeaseDuration", "0"}};
}

// The ports the random add draws after seeding with the clock's seconds.
std::vector<int> Draws(time_t now, int count) {
    std::srand(static_cast<unsigned>(now));
    std::vector<int> ports;
    for (int i = 0; i < count; ++i)
        ports.push_back(std::rand() % 32767 + 32768);
    return ports;
}

// A gateway whose ownership answer depends on the port asked about, and
// whose answer to AddPortMapping the test sets.
class AddTest : public LibraryTest {
protected:
    void SetUp() override { Fresh(); }

    // Fresh stand-ins, record and gateway, for each case of a table.
    void Fresh() {
        LibraryTest::SetUp();
        record = ReadyRecord();
        query = [](int) { return fake::Fault(714); };
        add = [] { return fake::Response({}); };
        script::Gateway([this](const fake::SentAction &action) {
            if (action.name == "GetSpecificPortMappingEntry")
                return query(std::stoi(action.args.at(1).second));
            if (action.name == "AddPortMapping") return add();
            return fake::Fault(401);
        });
    }

    static time_t Now() {
        std::lock_guard<std::mutex> lock(fake::stackMutex());
        return fake::stack().now;
    }
    static void SetNow(time_t now) {
        std::lock_guard<std::mutex> lock(fake::stackMutex());
        fake::stack().now = now;
    }
    static std::vector<unsigned> Sleeps() {
        std::lock_guard<std::mutex> lock(fake::stackMutex());
        return fake::stack().sleeps;
    }
    // The external ports of the actions of one name, in order.
    static std::vector<int> PortsOf(const std::string &name) {
        std::vector<int> ports;
        for (const auto &action : Sent())
            if (action.name == name)
                ports.push_back(std::stoi(action.args.at(1).second));
        return ports;
    }

    QUVO_UPNP *record = nullptr;
    std::function<fake::Answer(int)> query;
    std::function<fake::Answer()> add;
};

TEST_F(AddTest, SendsTheEightArgumentsAfterTheOwnershipQuery) {
    const struct {
        int externalPort;
        int internalPort;
        const char *protocol;
        const char *word;
    } cases[] = {{8080, 80, "tcp", "TCP"},     {8080, 9090, "TCP", "TCP"},
                 {65535, 65535, "Tcp", "TCP"}, {0, 0, "udp", "UDP"},
                 {53, 53, "", "UDP"},          {5000, 5001, "xyz", "UDP"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.externalPort) + "/" + c.protocol);
        Fresh();
        record->upnpErrno = 4321;
        EXPECT_EQ(QUVOUpnpPortMappingAdd(kThisHost, c.externalPort,
                                         c.internalPort, c.protocol, record),
                  0);
        const auto sent = Sent();
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0].name, "GetSpecificPortMappingEntry");
        EXPECT_EQ(sent[0].args, QueryArgs(c.externalPort, c.word));
        EXPECT_EQ(sent[1].name, "AddPortMapping");
        EXPECT_EQ(sent[1].args,
                  AddArgs(c.externalPort, c.word, c.internalPort));
        EXPECT_EQ(sent[1].handle, 42);
        EXPECT_EQ(sent[1].controlURL, script::kControlURL);
        EXPECT_EQ(sent[1].serviceType, script::kIPService);
        // The query recorded 714; the successful add records 0.
        EXPECT_EQ(record->upnpErrno, 0);
    }
}

TEST_F(AddTest, APortMappedToAnyoneIsNotAdded) {
    const struct {
        const char *owner;
        const char *word;
    } cases[] = {{kThisHost, "self"}, {kOtherHost, "others"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.word);
        Fresh();
        query = [&c](int) { return script::Mapping(c.owner, "1"); };
        record->upnpErrno = 4321;
        EXPECT_EQ(QUVOUpnpPortMappingAdd(kThisHost, 8080, 80, "tCp", record),
                  QUVO_UPNP_PORT_OCCUPIED);
        EXPECT_EQ(script::SentNames(),
                  (std::vector<std::string>{"GetSpecificPortMappingEntry"}));
        EXPECT_EQ(
            script::Log(),
            (std::vector<Line>{
                {6, std::string("port:(8080, tCp) occupied by ") + c.word}}));
        EXPECT_EQ(record->upnpErrno, 4321);
    }
}

TEST_F(AddTest, AFreePortOrAFailedTestLetsTheAddGo) {
    const struct {
        const char *label;
        fake::Answer answer;
    } cases[] = {
        {"another device's, disabled", script::Mapping(kOtherHost, "0")},
        {"mine, disabled", script::Mapping(kThisHost, "0")},
        {"empty client", script::Mapping("", "1")},
        {"no such entry", fake::Fault(714)},
        {"index invalid", fake::Fault(713)},
        {"action failed", fake::Fault(501)},
        {"test fails: invalid args", fake::Fault(402)},
        {"test fails: time-out", fake::Fault(-207)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        Fresh();
        query = [&c](int) { return c.answer; };
        record->upnpErrno = 4321;
        EXPECT_EQ(QUVOUpnpPortMappingAdd(kThisHost, 8080, 80, "TCP", record),
                  0);
        EXPECT_EQ(script::SentNames(),
                  (std::vector<std::string>{"GetSpecificPortMappingEntry",
                                            "AddPortMapping"}));
        EXPECT_EQ(Sent().back().args, AddArgs(8080, "TCP", 80));
        EXPECT_EQ(record->upnpErrno, 0);
    }
}

TEST_F(AddTest, AFailedSendIsLoggedAndRecorded) {
    for (const int code : {718, 725, -207}) {
        SCOPED_TRACE(code);
        Fresh();
        query = [](int) { return script::Mapping(kOtherHost, "0"); };
        add = [code] { return fake::Fault(code); };
        EXPECT_EQ(QUVOUpnpPortMappingAdd(kThisHost, 8080, 80, "TCP", record),
                  -1);
        EXPECT_EQ(record->upnpErrno, code);
        EXPECT_EQ(script::LogFormats(),
                  (std::vector<std::string>{
                      "%s(%s:%d):  port:%d, send action to %s failed %d\n"}));
        const auto log = script::Log();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].level, 3);
        const std::string prefix = "QUVOUpnpPortMappingAddEx(libupnpclient:";
        const std::string suffix = "):  port:80, send action to " +
                                   std::string(script::kControlURL) +
                                   " failed " + std::to_string(code) + "\n";
        const std::string &text = log[0].text;
        ASSERT_GT(text.size(), prefix.size() + suffix.size());
        EXPECT_EQ(text.substr(0, prefix.size()), prefix);
        EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix);
        const std::string line = text.substr(
            prefix.size(), text.size() - prefix.size() - suffix.size());
        for (const char digit : line)
            EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(digit)))
                << line;
    }
}

TEST_F(AddTest, AnActionThatCannotBeBuiltIsNotSent) {
    {
        std::lock_guard<std::mutex> lock(fake::stackMutex());
        fake::stack().makeActionFails = true;
    }
    record->upnpErrno = 4321;
    EXPECT_EQ(QUVOUpnpPortMappingAdd(kThisHost, 8080, 80, "TCP", record), -1);
    // The ownership query could not be built either, and does not stop us.
    EXPECT_EQ(script::Log(),
              (std::vector<Line>{{3, "Fail to make Upnp Action."},
                                 {3, "Cannot allocate action document"}}));
    EXPECT_EQ(script::LogFormats(), (std::vector<std::string>{"%s", "%s"}));
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(record->upnpErrno, 4321);
}

TEST_F(AddTest, WithoutAControlURLNothingIsSent) {
    record->szIPActionURL[0] = '\0';
    record->upnpErrno = 4321;
    EXPECT_EQ(QUVOUpnpPortMappingAdd(kThisHost, 8080, 80, "TCP", record), -1);
    const Line noURL = {3, "failed to find WAN Action and WAN Action URL"};
    EXPECT_EQ(script::Log(), (std::vector<Line>{noURL, noURL}));
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(record->upnpErrno, 4321);
}

TEST_F(AddTest, RefusedArguments) {
    EXPECT_EQ(QUVOUpnpPortMappingAdd(nullptr, 8080, 80, "TCP", record), -1);
    EXPECT_EQ(QUVOUpnpPortMappingAdd(kThisHost, 8080, 80, nullptr, record), -1);
    EXPECT_EQ(QUVOUpnpPortMappingAdd(kThisHost, 8080, 80, "TCP", nullptr), -1);
    EXPECT_TRUE(script::Log().empty());

    record->isInit = 0;
    EXPECT_EQ(QUVOUpnpPortMappingAdd(kThisHost, 8080, 80, "TCP", record), -1);
    EXPECT_EQ(script::Log(),
              (std::vector<Line>{{3, "libupnp SDK not initiate"}}));
    EXPECT_TRUE(Sent().empty());
}

TEST_F(AddTest, OutOfRangePortsAreRefusedBeforeTheQuery) {
    const struct {
        int externalPort;
        int internalPort;
        const char *message;
    } cases[] = {
        {65536, 80, "external port 65536 is out of range (0-65535)"},
        {-1, 80, "external port -1 is out of range (0-65535)"},
        {123456, 123456, "external port 123456 is out of range (0-65535)"},
        {8080, 65536, "internal port 65536 is out of range (0-65535)"},
        {8080, -12345, "internal port -12345 is out of range (0-65535)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        fake::ResetPlatform();
        EXPECT_EQ(QUVOUpnpPortMappingAdd(kThisHost, c.externalPort,
                                         c.internalPort, "TCP", record),
                  -1);
        EXPECT_EQ(script::Log(), (std::vector<Line>{{3, c.message}}));
    }
    EXPECT_TRUE(Sent().empty());
}

TEST_F(AddTest, RandomAddOnAFreeRequestedPort) {
    EXPECT_EQ(QUVOUpnpPortMappingRandomAdd(kThisHost, 8080, 80, "TCP", record),
              0);
    EXPECT_EQ(PortsOf("AddPortMapping"), std::vector<int>{8080});
    EXPECT_TRUE(Sleeps().empty());
}

TEST_F(AddTest, RandomAddMovesOnFromAPortMappedToThisHost) {
    const int drawn = Draws(Now(), 1)[0];
    query = [](int port) {
        return port == 8080 ? script::Mapping(kThisHost, "1")
                            : fake::Fault(714);
    };
    EXPECT_EQ(QUVOUpnpPortMappingRandomAdd(kThisHost, 8080, 80, "TCP", record),
              drawn);
    EXPECT_GE(drawn, 32768);
    EXPECT_LE(drawn, 65534);
    EXPECT_EQ(PortsOf("GetSpecificPortMappingEntry"),
              (std::vector<int>{8080, drawn}));
    ASSERT_EQ(PortsOf("AddPortMapping"), std::vector<int>{drawn});
    // Internal port and description stay those of the request.
    EXPECT_EQ(Sent().back().args, AddArgs(drawn, "TCP", 80));
    EXPECT_EQ(Sleeps(), std::vector<unsigned>{1});
    EXPECT_EQ(script::Log()[0], (Line{6, "port:(8080, TCP) occupied by self"}));
}

TEST_F(AddTest, RandomAddGivesZeroWhenADrawnPortIsTheRequestedOne) {
    const int requested = Draws(Now(), 1)[0];
    int asked = 0;
    query = [&asked](int) {
        return ++asked == 1 ? script::Mapping(kOtherHost, "1")
                            : fake::Fault(714);
    };
    EXPECT_EQ(
        QUVOUpnpPortMappingRandomAdd(kThisHost, requested, 80, "TCP", record),
        0);
    EXPECT_EQ(PortsOf("GetSpecificPortMappingEntry"),
              (std::vector<int>{requested, requested}));
    EXPECT_EQ(PortsOf("AddPortMapping"), std::vector<int>{requested});
    EXPECT_EQ(Sleeps(), std::vector<unsigned>{1});
}

TEST_F(AddTest, RandomAddTriesThreePortsAndSleepsAfterEach) {
    const time_t start = Now();
    const std::vector<int> draws = Draws(start, 3);
    const struct {
        const char *label;
        std::function<fake::Answer(int)> query;
        std::function<fake::Answer()> add;
        int result;
        std::vector<int> adds;
        int sleeps;
    } cases[] = {
        {"every port taken",
         [](int) { return script::Mapping(kOtherHost, "1"); },
         [] { return fake::Response({}); },
         -1,
         {},
         3},
        {"every add refused", [](int) { return fake::Fault(714); },
         [] { return fake::Fault(718); }, -1,
         std::vector<int>{8080, draws[0], draws[1]}, 3},
        {"third attempt succeeds",
         [&draws](int port) {
             return port == draws[1] ? fake::Fault(714)
                                     : script::Mapping(kThisHost, "1");
         },
         [] { return fake::Response({}); }, draws[1],
         std::vector<int>{draws[1]}, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        Fresh();
        SetNow(start);
        query = c.query;
        add = c.add;
        EXPECT_EQ(
            QUVOUpnpPortMappingRandomAdd(kThisHost, 8080, 80, "TCP", record),
            c.result);
        EXPECT_EQ(PortsOf("GetSpecificPortMappingEntry"),
                  (std::vector<int>{8080, draws[0], draws[1]}));
        EXPECT_EQ(PortsOf("AddPortMapping"), c.adds);
        EXPECT_EQ(Sleeps(), std::vector<unsigned>(c.sleeps, 1));
    }
}

TEST_F(AddTest, RandomAddReseedsFromTheClockOnEveryCall) {
    const time_t start = Now();
    for (const time_t at : {start, start + 7, start}) {
        SCOPED_TRACE(at);
        Fresh();
        query = [](int) { return script::Mapping(kOtherHost, "1"); };
        SetNow(at);
        std::srand(12345);  // whatever state the generator was left in
        const std::vector<int> draws = Draws(at, 2);
        std::srand(54321);
        EXPECT_EQ(
            QUVOUpnpPortMappingRandomAdd(kThisHost, 8080, 80, "TCP", record),
            -1);
        EXPECT_EQ(PortsOf("GetSpecificPortMappingEntry"),
                  (std::vector<int>{8080, draws[0], draws[1]}));
    }
}

TEST_F(AddTest, RandomAddWithoutAddressOrProtocolCostsThreeAttempts) {
    EXPECT_EQ(QUVOUpnpPortMappingRandomAdd(nullptr, 8080, 80, "TCP", record),
              -1);
    EXPECT_EQ(Sleeps(), (std::vector<unsigned>{1, 1, 1}));
    EXPECT_EQ(
        QUVOUpnpPortMappingRandomAdd(kThisHost, 8080, 80, nullptr, record), -1);
    EXPECT_EQ(Sleeps(), (std::vector<unsigned>{1, 1, 1, 1, 1, 1}));
    EXPECT_TRUE(Sent().empty());
    EXPECT_TRUE(script::Log().empty());
}

TEST_F(AddTest, RandomAddRefusesOutOfRangePortsBeforeAnyAttempt) {
    const struct {
        int externalPort;
        int internalPort;
        const char *message;
    } cases[] = {
        {70000, 80, "external port 70000 is out of range (0-65535)"},
        {-1, 80, "external port -1 is out of range (0-65535)"},
        {8080, 65536, "internal port 65536 is out of range (0-65535)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        Fresh();
        EXPECT_EQ(QUVOUpnpPortMappingRandomAdd(kThisHost, c.externalPort,
                                               c.internalPort, "TCP", record),
                  -1);
        EXPECT_EQ(script::Log(), (std::vector<Line>{{3, c.message}}));
        EXPECT_TRUE(Sent().empty());
        EXPECT_TRUE(Sleeps().empty());
    }
}

TEST_F(AddTest, RandomAddOnAMissingOrUninitialisedRecord) {
    EXPECT_EQ(QUVOUpnpPortMappingRandomAdd(kThisHost, 8080, 80, "TCP", nullptr),
              -1);
    EXPECT_TRUE(script::Log().empty());
    record->isInit = 0;
    EXPECT_EQ(QUVOUpnpPortMappingRandomAdd(kThisHost, 8080, 80, "TCP", record),
              -1);
    EXPECT_EQ(script::Log(),
              (std::vector<Line>{{3, "libupnp SDK not initiate"}}));
    EXPECT_TRUE(Sleeps().empty());
    EXPECT_TRUE(Sent().empty());
}

}  // namespace
