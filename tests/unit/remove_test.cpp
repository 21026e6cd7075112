// SPDX-License-Identifier: BSD-3-Clause
// Taking mappings out of service: deleting them, or switching them off.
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

Args DeleteArgs(const std::string &port, const std::string &word) {
    return {{"NewRemoteHost", ""},
            {"NewExternalPort", port},
            {"NewProtocol", word}};
}

// A gateway whose ownership answer and answer to the removal itself the
// test sets.
class RemoveTest : public LibraryTest {
protected:
    void SetUp() override { Fresh(); }

    void Fresh() {
        LibraryTest::SetUp();
        record = ReadyRecord();
        query = fake::Fault(714);
        removal = fake::Response({});
        script::Gateway([this](const fake::SentAction &action) {
            return action.name == "GetSpecificPortMappingEntry" ? query
                                                                : removal;
        });
    }

    static void MakeActionFails() {
        std::lock_guard<std::mutex> lock(fake::stackMutex());
        fake::stack().makeActionFails = true;
    }

    QUVO_UPNP *record = nullptr;
    fake::Answer query;
    fake::Answer removal;
};

const struct {
    const char *protocol;
    const char *word;
} kProtocols[] = {{"TCP", "TCP"}, {"tcp", "TCP"}, {"Tcp", "TCP"},
                  {"udp", "UDP"}, {"", "UDP"},    {"xyz", "UDP"}};

TEST_F(RemoveTest, DeleteSendsThreeArguments) {
    for (const auto &c : kProtocols) {
        for (const int port : {0, 8080, 65535}) {
            SCOPED_TRACE(std::string(c.protocol) + "/" + std::to_string(port));
            Fresh();
            EXPECT_EQ(
                QUVOUpnpPortMappingDelete(nullptr, port, c.protocol, record),
                0);
            const auto sent = Sent();
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].name, "DeletePortMapping");
            EXPECT_EQ(sent[0].args, DeleteArgs(std::to_string(port), c.word));
            EXPECT_EQ(sent[0].handle, 42);
            EXPECT_EQ(sent[0].controlURL, script::kControlURL);
            EXPECT_EQ(sent[0].serviceType, script::kIPService);
        }
    }
}

TEST_F(RemoveTest, DeleteWithoutALocalAddressAsksNoOwner) {
    for (const char *localIP : {static_cast<const char *>(nullptr), ""}) {
        SCOPED_TRACE(localIP == nullptr ? "null" : "empty");
        Fresh();
        query = script::Mapping(kOtherHost, "1");
        EXPECT_EQ(QUVOUpnpPortMappingDelete(localIP, 8080, "TCP", record), 0);
        EXPECT_EQ(script::SentNames(),
                  std::vector<std::string>{"DeletePortMapping"});
    }
}

TEST_F(RemoveTest, DeleteRefusesAnotherDevicesLiveMapping) {
    query = script::Mapping(kOtherHost, "1");
    record->upnpErrno = 4321;
    EXPECT_EQ(QUVOUpnpPortMappingDelete(kThisHost, 8080, "tcp", record),
              QUVO_UPNP_PORT_OCCUPIED);
    EXPECT_EQ(script::SentNames(),
              std::vector<std::string>{"GetSpecificPortMappingEntry"});
    EXPECT_EQ(Sent()[0].args, DeleteArgs("8080", "TCP"));
    EXPECT_EQ(script::Log(),
              (std::vector<Line>{
                  {6, "192.168.1.20 find (8080, tcp) occupied by others"}}));
    EXPECT_EQ(record->upnpErrno, 4321);
}

TEST_F(RemoveTest, DeleteGoesOnForAnyOtherOwnershipOutcome) {
    const struct {
        const char *label;
        fake::Answer query;
        int errnoAfter;  // what the query leaves in the record
    } cases[] = {
        {"mine", script::Mapping(kThisHost, "1"), 4321},
        {"another device's, disabled", script::Mapping(kOtherHost, "0"), 4321},
        {"empty client", script::Mapping("", "1"), 4321},
        {"no such entry", fake::Fault(714), 714},
        {"test fails", fake::Fault(402), 402},
        {"test times out", fake::Fault(-207), -207},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        Fresh();
        query = c.query;
        record->upnpErrno = 4321;
        EXPECT_EQ(QUVOUpnpPortMappingDelete(kThisHost, 8080, "udp", record), 0);
        EXPECT_EQ(script::SentNames(),
                  (std::vector<std::string>{"GetSpecificPortMappingEntry",
                                            "DeletePortMapping"}));
        EXPECT_EQ(Sent().back().args, DeleteArgs("8080", "UDP"));
        // A successful deletion records nothing of its own.
        EXPECT_EQ(record->upnpErrno, c.errnoAfter);
    }
}

TEST_F(RemoveTest, DeleteRefusedByTheGateway) {
    for (const int code : {714, 606, -207}) {
        SCOPED_TRACE(code);
        Fresh();
        removal = fake::Fault(code);
        record->upnpErrno = 4321;
        EXPECT_EQ(QUVOUpnpPortMappingDelete(nullptr, 8080, "TCP", record), -1);
        EXPECT_EQ(record->upnpErrno, code);
        EXPECT_EQ(script::Log(),
                  (std::vector<Line>{
                      {3, "send action for DeletePortMapping failed = " +
                              std::to_string(code)}}));
    }
}

TEST_F(RemoveTest, DisableSendsAddPortMappingSwitchedOff) {
    for (const auto &c : kProtocols) {
        SCOPED_TRACE(c.protocol);
        Fresh();
        // Whoever holds the port, no one is asked.
        query = script::Mapping(kOtherHost, "1");
        record->upnpErrno = 4321;
        EXPECT_EQ(
            QUVOUpnpPortMappingDisable(kThisHost, 8080, c.protocol, record), 0);
        const auto sent = Sent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].name, "AddPortMapping");
        EXPECT_EQ(sent[0].args,
                  (Args{{"NewRemoteHost", ""},
                        {"NewExternalPort", "8080"},
                        {"NewProtocol", c.word},
                        {"NewInternalPort", "8080"},
                        {"NewInternalClient", kThisHost},
                        {"NewEnabled", "0"},
                        {"NewPortMappingDescription", "upnpclient:8080"},
                        {"NewLeaseDuration", "0"}}));
        EXPECT_EQ(sent[0].handle, 42);
        EXPECT_EQ(sent[0].controlURL, script::kControlURL);
        EXPECT_EQ(sent[0].serviceType, script::kIPService);
        EXPECT_EQ(record->upnpErrno, 0);
        EXPECT_TRUE(script::Log().empty());
    }
}

TEST_F(RemoveTest, DisableRefusedByTheGateway) {
    for (const int code : {718, -207}) {
        SCOPED_TRACE(code);
        Fresh();
        removal = fake::Fault(code);
        EXPECT_EQ(QUVOUpnpPortMappingDisable(kThisHost, 65535, "TCP", record),
                  -1);
        EXPECT_EQ(record->upnpErrno, code);
        EXPECT_EQ(script::Log(),
                  (std::vector<Line>{{3, "port:65535, send action to " +
                                             std::string(script::kControlURL) +
                                             " failed " + std::to_string(code) +
                                             "\n"}}));
    }
}

TEST_F(RemoveTest, DisableWithoutALocalAddressSendsNothing) {
    record->upnpErrno = 4321;
    EXPECT_EQ(QUVOUpnpPortMappingDisable(nullptr, 8080, "TCP", record), -1);
    EXPECT_TRUE(Sent().empty());
    EXPECT_TRUE(script::Log().empty());
    EXPECT_EQ(record->upnpErrno, 4321);
}

// The switch sends the entry back as the gateway holds it: only the
// enabled flag changes, whichever way it goes.
TEST_F(RemoveTest, EnabledSetKeepsTheEntryAndChangesOnlyTheFlag) {
    for (const int enabled : {0, 1}) {
        SCOPED_TRACE(enabled);
        Fresh();
        query = fake::Response({{"NewInternalPort", "81"},
                                {"NewInternalClient", kThisHost},
                                {"NewEnabled", "1"},
                                {"NewPortMappingDescription", "web server"},
                                {"NewLeaseDuration", "3412"}});
        record->upnpErrno = 4321;
        EXPECT_EQ(QUVOUpnpPortMappingEnabledSet(kThisHost, 8080, "tcp", enabled,
                                                record),
                  0);
        const auto sent = Sent();
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0].name, "GetSpecificPortMappingEntry");
        EXPECT_EQ(sent[1].name, "AddPortMapping");
        EXPECT_EQ(sent[1].args,
                  (Args{{"NewRemoteHost", ""},
                        {"NewExternalPort", "8080"},
                        {"NewProtocol", "TCP"},
                        {"NewInternalPort", "81"},
                        {"NewInternalClient", kThisHost},
                        {"NewEnabled", enabled ? "1" : "0"},
                        {"NewPortMappingDescription", "web server"},
                        {"NewLeaseDuration", "3412"}}));
        EXPECT_EQ(record->upnpErrno, 0);
    }
}

TEST_F(RemoveTest, EnabledSetSendsNothingForAnEntryNotOfThisHost) {
    const struct {
        const char *label;
        fake::Answer query;
        int result;
        int upnpErrno;
    } cases[] = {
        {"another device's", script::Mapping(kOtherHost, "1"),
         QUVO_UPNP_PORT_OCCUPIED, 0},
        {"another device's, disabled", script::Mapping(kOtherHost, "0"),
         QUVO_UPNP_PORT_OCCUPIED, 0},
        {"no entry", fake::Fault(714), -1, 714},
        {"query refused", fake::Fault(501), -1, 501},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        Fresh();
        query = c.query;
        record->upnpErrno = 4321;
        EXPECT_EQ(
            QUVOUpnpPortMappingEnabledSet(kThisHost, 8080, "TCP", 0, record),
            c.result);
        const auto sent = Sent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].name, "GetSpecificPortMappingEntry");
        EXPECT_EQ(record->upnpErrno, c.upnpErrno);
    }
}

// The paths that end before a send, the same for both operations.
using Removal = std::function<int(QUVO_UPNP *)>;
const struct {
    const char *label;
    Removal call;
} kRemovals[] = {
    {"delete",
     [](QUVO_UPNP *r) {
         return QUVOUpnpPortMappingDelete(kThisHost, 8080, "TCP", r);
     }},
    {"disable",
     [](QUVO_UPNP *r) {
         return QUVOUpnpPortMappingDisable(kThisHost, 8080, "TCP", r);
     }},
};

TEST_F(RemoveTest, WithoutAControlURLNothingIsSent) {
    for (const auto &c : kRemovals) {
        SCOPED_TRACE(c.label);
        Fresh();
        record->szIPActionURL[0] = '\0';
        record->upnpErrno = 4321;
        EXPECT_EQ(c.call(record), -1);
        EXPECT_EQ(script::Log(),
                  (std::vector<Line>{
                      {3, "failed to find WAN Action and WAN Action URL"}}));
        EXPECT_TRUE(Sent().empty());
        EXPECT_EQ(record->upnpErrno, 4321);
    }
}

TEST_F(RemoveTest, AnActionThatCannotBeBuiltIsNotSent) {
    for (const auto &c : kRemovals) {
        SCOPED_TRACE(c.label);
        Fresh();
        MakeActionFails();
        record->upnpErrno = 4321;
        EXPECT_EQ(c.call(record), -1);
        const auto log = script::Log();
        ASSERT_FALSE(log.empty());
        // Delete's ownership query fails to build first, and does not stop it.
        EXPECT_EQ(log.back(), (Line{3, "Cannot allocate action document"}));
        EXPECT_EQ(log.size(), std::string(c.label) == "delete" ? 2u : 1u);
        EXPECT_TRUE(Sent().empty());
        EXPECT_EQ(record->upnpErrno, 4321);
    }
}

TEST_F(RemoveTest, UninitialisedRecordAndNullArguments) {
    for (const auto &c : kRemovals) {
        SCOPED_TRACE(c.label);
        Fresh();
        record->isInit = 0;
        EXPECT_EQ(c.call(record), -1);
        EXPECT_EQ(script::Log(),
                  (std::vector<Line>{{3, "libupnp SDK not initiate"}}));
        EXPECT_EQ(c.call(nullptr), -1);
        EXPECT_EQ(script::Log().size(), 1u);
    }
    EXPECT_EQ(QUVOUpnpPortMappingDelete(kThisHost, 80, nullptr, record), -1);
    EXPECT_EQ(QUVOUpnpPortMappingDisable(kThisHost, 80, nullptr, record), -1);
    EXPECT_EQ(script::Log().size(), 1u);
    EXPECT_TRUE(Sent().empty());
}

TEST_F(RemoveTest, OutOfRangePortsAreRefusedBeforeSending) {
    for (const int port : {-1, -12345, 65536, 123456}) {
        SCOPED_TRACE(port);
        fake::ResetPlatform();
        EXPECT_EQ(QUVOUpnpPortMappingDelete(kThisHost, port, "TCP", record),
                  -1);
        EXPECT_EQ(QUVOUpnpPortMappingDisable(kThisHost, port, "TCP", record),
                  -1);
        const Line refused = {
            3, "port " + std::to_string(port) + " is out of range (0-65535)"};
        EXPECT_EQ(script::Log(), (std::vector<Line>{refused, refused}));
    }
    EXPECT_TRUE(Sent().empty());
}

}  // namespace
