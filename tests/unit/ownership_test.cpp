// SPDX-License-Identifier: BSD-3-Clause
// Whether a port is free, mapped to this host or mapped to another device.
#include <cstring>
#include <string>
#include <vector>

#include "gateway_script.h"
#include "library_test.h"

namespace {

using script::Args;
using script::kOtherHost;
using script::kThisHost;
using script::Line;

class OwnershipTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        record = ReadyRecord();
    }
    QUVO_UPNP *record = nullptr;
};

QUVO_UPNP_PORTMAP EntryOf(const char *internalClient, int enabled) {
    QUVO_UPNP_PORTMAP entry = {};
    entry.externalPort = 8080;
    std::snprintf(entry.protocol, sizeof entry.protocol, "TCP");
    std::snprintf(entry.internalClient, sizeof entry.internalClient, "%s",
                  internalClient);
    entry.internalPort = 80;
    entry.enabled = enabled;
    return entry;
}

TEST_F(OwnershipTest, StatusParseClassifiesAgainstTheLocalAddress) {
    const struct {
        const char *label;
        const char *internalClient;
        int enabled;
        const char *localIP;
        int status;
    } cases[] = {
        {"empty client", "", 1, kThisHost, QUVO_UPNP_STATUS_NOT_MAPPED},
        {"empty client, empty local", "", 1, "", QUVO_UPNP_STATUS_NOT_MAPPED},
        {"mine but disabled", kThisHost, 0, kThisHost,
         QUVO_UPNP_STATUS_NOT_MAPPED},
        {"other's but disabled", kOtherHost, 0, kThisHost,
         QUVO_UPNP_STATUS_NOT_MAPPED},
        {"mine", kThisHost, 1, kThisHost, QUVO_UPNP_STATUS_THIS_HOST},
        {"mine, any non-zero enabled", kThisHost, -7, kThisHost,
         QUVO_UPNP_STATUS_THIS_HOST},
        {"other's", kOtherHost, 1, kThisHost, QUVO_UPNP_STATUS_OTHER_HOST},
        {"same address with a leading zero", "192.168.1.020", 1, kThisHost,
         QUVO_UPNP_STATUS_OTHER_HOST},
        {"local address is a prefix", "192.168.1.201", 1, kThisHost,
         QUVO_UPNP_STATUS_OTHER_HOST},
        {"client is a prefix", "192.168.1.2", 1, kThisHost,
         QUVO_UPNP_STATUS_OTHER_HOST},
        // What the queries keep of a client text that did not fit.
        {"cut client", "printer-office~", 1, "printer-office~",
         QUVO_UPNP_STATUS_OTHER_HOST},
        {"cut client, disabled", "printer-office~", 0, kThisHost,
         QUVO_UPNP_STATUS_NOT_MAPPED},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        const QUVO_UPNP_PORTMAP entry = EntryOf(c.internalClient, c.enabled);
        int status = 99;
        EXPECT_EQ(QUVOUpnpPortMappingStatusParse(c.localIP, &entry, &status),
                  0);
        EXPECT_EQ(status, c.status);
    }
    EXPECT_TRUE(script::Log().empty());
    EXPECT_EQ(fake::platform().errorSets, 0);
}

TEST_F(OwnershipTest, StatusParseRefusesNullArgumentsWithALastError) {
    const QUVO_UPNP_PORTMAP entry = EntryOf(kThisHost, 1);
    const struct {
        const char *label;
        const char *localIP;
        const QUVO_UPNP_PORTMAP *entry;
        bool withStatus;
    } cases[] = {{"no local address", nullptr, &entry, true},
                 {"no entry", kThisHost, nullptr, true},
                 {"no status", kThisHost, &entry, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        fake::ResetPlatform();
        int status = 99;
        EXPECT_EQ(QUVOUpnpPortMappingStatusParse(
                      c.localIP, c.entry, c.withStatus ? &status : nullptr),
                  -1);
        EXPECT_EQ(status, 99);
        EXPECT_EQ(fake::platform().errorSets, 1);
        EXPECT_EQ(fake::platform().errorCode, 0x0D00);
        EXPECT_EQ(fake::platform().errorFile, "libupnpclient");
        EXPECT_GT(fake::platform().errorLine, 0);
        EXPECT_TRUE(script::Log().empty());
    }
}

TEST_F(OwnershipTest, IsPortMapFoundJudgesTheGatewaysAnswer) {
    const struct {
        const char *label;
        fake::Answer answer;
        int result;
    } cases[] = {
        {"no such entry", fake::Fault(714), QUVO_UPNP_PORT_FREE},
        {"index invalid", fake::Fault(713), QUVO_UPNP_PORT_FREE},
        {"action failed", fake::Fault(501), QUVO_UPNP_PORT_FREE},
        {"invalid args", fake::Fault(402), QUVO_UPNP_PORT_CHECK_FAILED},
        {"unauthorized", fake::Fault(606), QUVO_UPNP_PORT_CHECK_FAILED},
        {"stack time-out", fake::Fault(-207), QUVO_UPNP_PORT_CHECK_FAILED},
        {"another device's", script::Mapping(kOtherHost, "1"),
         QUVO_UPNP_PORT_OTHER_DEVICE},
        {"mine", script::Mapping(kThisHost, "1"), QUVO_UPNP_PORT_THIS_HOST},
        {"mine, disabled", script::Mapping(kThisHost, "0"),
         QUVO_UPNP_PORT_FREE},
        {"another device's, disabled", script::Mapping(kOtherHost, "0"),
         QUVO_UPNP_PORT_FREE},
        // UPnP's boolean words, in any letter case.
        {"mine, enabled as a word", script::Mapping(kThisHost, "true"),
         QUVO_UPNP_PORT_THIS_HOST},
        {"another device's, enabled as true",
         script::Mapping(kOtherHost, "TRUE"), QUVO_UPNP_PORT_OTHER_DEVICE},
        {"another device's, enabled as yes", script::Mapping(kOtherHost, "Yes"),
         QUVO_UPNP_PORT_OTHER_DEVICE},
        {"another device's, disabled as false",
         script::Mapping(kOtherHost, "false"), QUVO_UPNP_PORT_FREE},
        {"another device's, disabled as no", script::Mapping(kOtherHost, "NO"),
         QUVO_UPNP_PORT_FREE},
        // CDATA is another way to write the same text.
        {"another device's, client in CDATA",
         script::Mapping("<![CDATA[192.168.1.30]]>", "1"),
         QUVO_UPNP_PORT_OTHER_DEVICE},
        {"mine, client and enabled in CDATA",
         script::Mapping("<![CDATA[192.168.1.20]]>", "<![CDATA[1]]>"),
         QUVO_UPNP_PORT_THIS_HOST},
        {"another device's, client half in CDATA",
         script::Mapping("192.168.1.2<![CDATA[00]]>", "1"),
         QUVO_UPNP_PORT_OTHER_DEVICE},
        // Texts that do not fit the entry's 16 bytes are other devices'.
        {"another device's host name",
         script::Mapping("printer-office.lan", "1"),
         QUVO_UPNP_PORT_OTHER_DEVICE},
        {"another device's IPv4-mapped address",
         script::Mapping("::ffff:10.0.0.50", "1"), QUVO_UPNP_PORT_OTHER_DEVICE},
        {"another device's host name, disabled",
         script::Mapping("printer-office.lan", "0"), QUVO_UPNP_PORT_FREE},
        {"empty client", script::Mapping("", "1"), QUVO_UPNP_PORT_FREE},
        {"mine with a leading zero", script::Mapping("192.168.1.020", "1"),
         QUVO_UPNP_PORT_OTHER_DEVICE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        fake::Reset();
        GatewayAnswers(c.answer);
        record->upnpErrno = 4321;
        EXPECT_EQ(QUVOUpnpIsPortMapFound(kThisHost, 8080, "tcp", record),
                  c.result);
        const auto sent = Sent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].name, "GetSpecificPortMappingEntry");
        EXPECT_EQ(sent[0].args, (Args{{"NewRemoteHost", ""},
                                      {"NewExternalPort", "8080"},
                                      {"NewProtocol", "TCP"}}));
        // Only the query writes the record: a fault's code, else nothing.
        EXPECT_EQ(record->upnpErrno,
                  c.answer.result != 0 ? c.answer.result : 4321);
    }
}

TEST_F(OwnershipTest, AClientTooLongForTheEntryIsAnotherDevices) {
    // Cut to 15 characters it would read as this host's address, and left
    // empty as free; the local address given is even the cut text itself.
    for (const char *localIP :
         {"192.168.100.100", "192.168.100.10", "192.168.100.10~"}) {
        SCOPED_TRACE(localIP);
        GatewayAnswers(script::Mapping("192.168.100.1001", "1"));
        EXPECT_EQ(QUVOUpnpIsPortMapFound(localIP, 8080, "TCP", record),
                  QUVO_UPNP_PORT_OTHER_DEVICE);
    }
}

TEST_F(OwnershipTest, IsPortMapFoundSendsTheProtocolWord) {
    const struct {
        const char *protocol;
        const char *word;
    } cases[] = {{"tcp", "TCP"},
                 {"Tcp", "TCP"},
                 {"udp", "UDP"},
                 {"", "UDP"},
                 {"xyz", "UDP"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.protocol);
        fake::Reset();
        GatewayAnswers(fake::Fault(714));
        EXPECT_EQ(QUVOUpnpIsPortMapFound(kThisHost, 53, c.protocol, record), 0);
        const auto sent = Sent();
        ASSERT_EQ(sent.size(), 1u);
        ASSERT_EQ(sent[0].args.size(), 3u);
        EXPECT_EQ(sent[0].args[2],
                  (std::pair<std::string, std::string>("NewProtocol", c.word)));
    }
}

TEST_F(OwnershipTest, IsPortMapFoundNullArgumentsAreRefusedSilently) {
    GatewayAnswers(script::Mapping(kThisHost, "1"));
    EXPECT_EQ(QUVOUpnpIsPortMapFound(nullptr, 80, "TCP", record), -1);
    EXPECT_EQ(QUVOUpnpIsPortMapFound(kThisHost, 80, nullptr, record), -1);
    EXPECT_EQ(QUVOUpnpIsPortMapFound(kThisHost, 80, "TCP", nullptr), -1);
    // The port is not looked at before the pointers.
    EXPECT_EQ(QUVOUpnpIsPortMapFound(nullptr, 123456, "TCP", record), -1);
    EXPECT_TRUE(script::Log().empty());
    EXPECT_TRUE(Sent().empty());
}

TEST_F(OwnershipTest, IsPortMapFoundOnAnUninitialisedRecord) {
    GatewayAnswers(script::Mapping(kThisHost, "1"));
    record->isInit = 0;
    record->upnpErrno = 714;
    EXPECT_EQ(QUVOUpnpIsPortMapFound(kThisHost, 80, "TCP", record), -1);
    EXPECT_EQ(script::Log(),
              (std::vector<Line>{{3, "libupnp SDK not initiate"}}));
    EXPECT_TRUE(Sent().empty());
}

TEST_F(OwnershipTest, IsPortMapFoundRefusesOutOfRangePorts) {
    GatewayAnswers(fake::Fault(714));
    // A code that would otherwise read as "free" is already in the record.
    record->upnpErrno = 714;
    for (const int port : {-1, 65536, 123456}) {
        SCOPED_TRACE(port);
        fake::ResetPlatform();
        EXPECT_EQ(QUVOUpnpIsPortMapFound(kThisHost, port, "TCP", record), -1);
        EXPECT_EQ(script::Log(),
                  (std::vector<Line>{{3, "port " + std::to_string(port) +
                                             " is out of range (0-65535)"}}));
    }
    EXPECT_TRUE(Sent().empty());
    for (const int port : {0, 65535}) {
        EXPECT_EQ(QUVOUpnpIsPortMapFound(kThisHost, port, "TCP", record), 0);
        ASSERT_FALSE(Sent().empty());
        EXPECT_EQ(Sent().back().args[1].second, std::to_string(port));
    }
}

TEST_F(OwnershipTest, AQueryFailingBeforeSendingIsJudgedByTheRecordedCode) {
    record->szIPActionURL[0] = '\0';
    const struct {
        int recorded;
        int result;
    } cases[] = {{714, QUVO_UPNP_PORT_FREE},
                 {501, QUVO_UPNP_PORT_FREE},
                 {0, QUVO_UPNP_PORT_CHECK_FAILED},
                 {402, QUVO_UPNP_PORT_CHECK_FAILED}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.recorded);
        record->upnpErrno = c.recorded;
        EXPECT_EQ(QUVOUpnpIsPortMapFound(kThisHost, 80, "TCP", record),
                  c.result);
        EXPECT_EQ(record->upnpErrno, c.recorded);
    }
    EXPECT_TRUE(Sent().empty());
}

}  // namespace
