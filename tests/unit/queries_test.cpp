// SPDX-License-Identifier: BSD-3-Clause
// Reading the gateway's port-mapping table by position (Get) and by port
// and protocol (Find).
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "gateway_script.h"
#include "library_test.h"

namespace {

using script::Args;
using script::Line;

// An entry as plain values, to compare and print.
struct Entry {
    int externalPort;
    std::string protocol;
    std::string internalClient;
    int internalPort;
    int enabled;
    std::string description;
    int leaseDuration;
};

void ExpectEntry(const QUVO_UPNP_PORTMAP &actual, const Entry &expected) {
    // Every text must be terminated inside its array.
    ASSERT_LT(strnlen(actual.protocol, sizeof actual.protocol),
              sizeof actual.protocol);
    ASSERT_LT(strnlen(actual.internalClient, sizeof actual.internalClient),
              sizeof actual.internalClient);
    ASSERT_LT(strnlen(actual.description, sizeof actual.description),
              sizeof actual.description);
    EXPECT_EQ(actual.externalPort, expected.externalPort);
    EXPECT_EQ(actual.protocol, expected.protocol);
    EXPECT_EQ(actual.internalClient, expected.internalClient);
    EXPECT_EQ(actual.internalPort, expected.internalPort);
    EXPECT_EQ(actual.enabled, expected.enabled);
    EXPECT_EQ(actual.description, expected.description);
    EXPECT_EQ(actual.leaseDuration, expected.leaseDuration);
}

const Entry kCleared = {0, "", "", 0, 0, "", 0};

// An entry full of something that is not zero, to see what a call writes.
QUVO_UPNP_PORTMAP Garbage() {
    QUVO_UPNP_PORTMAP entry;
    std::memset(&entry, 0x5A, sizeof entry);
    return entry;
}

bool SameBytes(const QUVO_UPNP_PORTMAP &a, const QUVO_UPNP_PORTMAP &b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// An answer that carries every element, with these texts. They are given
// in the order of Entry, so that a row's texts stand above what they must
// read as.
struct Texts {
    std::string externalPort;
    std::string protocol;
    std::string internalClient;
    std::string internalPort;
    std::string enabled;
    std::string description;
    std::string leaseDuration;
};

fake::Answer Carrying(const Texts &texts) {
    return fake::Response({{"NewExternalPort", texts.externalPort},
                           {"NewProtocol", texts.protocol},
                           {"NewInternalPort", texts.internalPort},
                           {"NewInternalClient", texts.internalClient},
                           {"NewEnabled", texts.enabled},
                           {"NewPortMappingDescription", texts.description},
                           {"NewLeaseDuration", texts.leaseDuration}});
}

const std::string kLongDescription =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN";  // 50 characters

// A gateway answer and what it must give. The elements named in missing
// are the ones the answer does not carry with text, in reading order.
struct AnswerCase {
    const char *label;
    fake::Answer answer;
    Entry expected;  // as the generic query reads it
    std::vector<std::string> missing;
};

const std::vector<AnswerCase> &AnswerCases() {
    static const std::vector<AnswerCase> cases = {
        {"all elements",
         fake::Response({{"NewRemoteHost", ""},
                         {"NewExternalPort", "8080"},
                         {"NewProtocol", "TCP"},
                         {"NewInternalPort", "80"},
                         {"NewInternalClient", "192.168.1.30"},
                         {"NewEnabled", "1"},
                         {"NewPortMappingDescription", "web server"},
                         {"NewLeaseDuration", "3600"}}),
         {8080, "TCP", "192.168.1.30", 80, 1, "web server", 3600},
         {}},
        {"some missing",
         fake::Response({{"NewExternalPort", "8080"},
                         {"NewInternalClient", "192.168.1.30"},
                         {"NewLeaseDuration", "60"}}),
         {8080, "", "192.168.1.30", 0, 0, "", 60},
         {"NewProtocol", "NewInternalPort", "NewEnabled",
          "NewPortMappingDescription"}},
        {"no elements",
         fake::Response({}),
         kCleared,
         {"NewExternalPort", "NewProtocol", "NewInternalPort",
          "NewInternalClient", "NewEnabled", "NewPortMappingDescription",
          "NewLeaseDuration"}},
        {"empty elements count as missing",
         fake::Answer{0,
                      "<NewExternalPort>8080</NewExternalPort>"
                      "<NewProtocol></NewProtocol>"
                      "<NewInternalPort/>"
                      "<NewInternalClient><ip>1.2.3.4</ip></NewInternalClient>"
                      "<NewEnabled>1</NewEnabled>"
                      "<NewPortMappingDescription></NewPortMappingDescription>"
                      "<NewLeaseDuration>5</NewLeaseDuration>",
                      false, ""},
         {8080, "", "", 0, 1, "", 5},
         {"NewProtocol", "NewInternalPort", "NewInternalClient",
          "NewPortMappingDescription"}},
        // Cut short, a protocol could read as another valid one ("TCPX" as
        // "TCP"): it is left empty. A client that does not fit is another
        // device's (a host name, an IPv4-mapped address): it keeps 14
        // characters and a mark that no address holds, so that it reads
        // neither as free nor as this host's address.
        {"over-long texts",
         Carrying({"53", "UDPLITE", "192.168.100.200:53", "53", "1",
                   kLongDescription, "0"}),
         {53, "", "192.168.100.20~", 53, 1, kLongDescription.substr(0, 39), 0},
         {}},
        {"texts one character too long",
         Carrying({"80", "TCPX", "192.168.100.1001", "80", "1",
                   kLongDescription.substr(0, 40), "0"}),
         {80, "", "192.168.100.10~", 80, 1, kLongDescription.substr(0, 39), 0},
         {}},
        {"texts that just fit",
         Carrying({"80", "TCP", "192.168.100.100", "80", "1",
                   kLongDescription.substr(0, 39), "0"}),
         {80, "TCP", "192.168.100.100", 80, 1, kLongDescription.substr(0, 39),
          0},
         {}},
        // As the DOM's lists by tag name: the first element of each name
        // in document order (depth first), by its whole name.
        {"the first element of each name counts",
         fake::Answer{
             0,
             "<a><NewExternalPort>7</NewExternalPort></a>"
             "<NewExternalPort>8</NewExternalPort>"
             "<NewProtocol></NewProtocol><NewProtocol>TCP</NewProtocol>"
             "<x:NewInternalPort xmlns:x=\"urn:x\">5</x:NewInternalPort>"
             "<NewInternalClient>192.168.1.30<b/></NewInternalClient>"
             "<NewEnabled><e>1</e></NewEnabled>"
             "<NewLeaseDuration>9</NewLeaseDuration>"
             "<NewPortMappingDescription>d</NewPortMappingDescription>"
             "<NewLeaseDuration>10</NewLeaseDuration>",
             false, ""},
         {7, "", "192.168.1.30", 0, 0, "d", 9},
         {"NewProtocol", "NewInternalPort", "NewEnabled"}},
        {"a host name as the client",
         Carrying({"631", "TCP", "printer-office.lan", "631", "1", "ipp", "0"}),
         {631, "TCP", "printer-office~", 631, 1, "ipp", 0},
         {}},
        {"an IPv4-mapped address as the client, texts in CDATA",
         Carrying({"<![CDATA[22]]>", "<![CDATA[TCP]]>",
                   "<![CDATA[::ffff:10.0.0.50]]>", "22", "<![CDATA[true]]>",
                   "s<![CDATA[s]]>h", "0"}),
         {22, "TCP", "::ffff:10.0.0.~", 22, 1, "ssh", 0},
         {}},
        {"numbers with space, sign and trailing text",
         Carrying({" \t42", "TCP", "192.168.1.30", "+7", "12abc", "x", "-3"}),
         {42, "TCP", "192.168.1.30", 7, 12, "x", -3},
         {}},
        {"numbers without digits and beyond 32 bits",
         Carrying({"abc", "TCP", "192.168.1.30", "99999999999", "0x1F", "x",
                   "-99999999999999999999999"}),
         {0, "TCP", "192.168.1.30", INT32_MAX, 0, "x", INT32_MIN},
         {}},
    };
    return cases;
}

class QueriesTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        record = ReadyRecord();
    }

    // Both queries fail before sending: each clears the entry, says `line`
    // and leaves the record's code alone.
    void ExpectBothQueriesFailUnsent(const Line &line) {
        record->upnpErrno = 4321;
        QUVO_UPNP_PORTMAP entry = Garbage();
        EXPECT_EQ(QUVOUpnpPortMappingGet(0, record, &entry), -1);
        ExpectEntry(entry, kCleared);
        entry = Garbage();
        EXPECT_EQ(QUVOUpnpPortMappingFind(80, "TCP", record, &entry), -1);
        ExpectEntry(entry, kCleared);
        EXPECT_EQ(script::Log(), (std::vector<Line>{line, line}));
        EXPECT_EQ(script::LogFormats(), (std::vector<std::string>{"%s", "%s"}));
        EXPECT_TRUE(Sent().empty());
        EXPECT_EQ(record->upnpErrno, 4321);
    }

    // The gateway gives this answer to the next query, whose entry is
    // garbage, to see what the query writes; the record holds a code, to
    // see that a query that succeeds leaves it alone.
    QUVO_UPNP_PORTMAP Answering(const fake::Answer &answer) {
        fake::ResetPlatform();
        GatewayAnswers(answer);
        record->upnpErrno = 4321;
        return Garbage();
    }

    QUVO_UPNP *record = nullptr;
};

TEST_F(QueriesTest, GetStoresWhatTheAnswerCarries) {
    for (const auto &c : AnswerCases()) {
        SCOPED_TRACE(c.label);
        QUVO_UPNP_PORTMAP entry = Answering(c.answer);

        EXPECT_EQ(QUVOUpnpPortMappingGet(3, record, &entry), 0);
        ExpectEntry(entry, c.expected);
        std::vector<Line> expectedLog;
        for (const auto &name : c.missing)
            expectedLog.push_back({3, "Cannot get value at " + name + " node"});
        EXPECT_EQ(script::Log(), expectedLog);
        for (const auto &format : script::LogFormats()) EXPECT_EQ(format, "%s");
        EXPECT_EQ(record->upnpErrno, 4321);
    }
}

TEST_F(QueriesTest, FindStoresWhatTheAnswerCarriesBesidePortAndProtocol) {
    for (const auto &c : AnswerCases()) {
        SCOPED_TRACE(c.label);
        QUVO_UPNP_PORTMAP entry = Answering(c.answer);

        EXPECT_EQ(QUVOUpnpPortMappingFind(9000, "tcp", record, &entry), 0);
        // Port and protocol come from the call, whatever the answer says.
        Entry expected = c.expected;
        expected.externalPort = 9000;
        expected.protocol = "TCP";
        ExpectEntry(entry, expected);
        std::vector<Line> expectedLog;
        for (const auto &name : c.missing)
            if (name != "NewExternalPort" && name != "NewProtocol")
                expectedLog.push_back(
                    {3, "Cannot get value at " + name + " node for port 9000"});
        EXPECT_EQ(script::Log(), expectedLog);
        EXPECT_EQ(record->upnpErrno, 4321);
    }
}

TEST_F(QueriesTest, EnabledReadsUPnPsBooleanSpellings) {
    const struct {
        const char *text;
        int enabled;
    } cases[] = {{"1", 1},        {"true", 1},  {"TRUE", 1},   {"True", 1},
                 {"yes", 1},      {"YES", 1},   {" yes\n", 1}, {"0", 0},
                 {"false", 0},    {"FALSE", 0}, {"no", 0},     {"No", 0},
                 {"\tfalse ", 0}, {"on", 0},    {"y", 0},      {"truex", 0},
                 {"yes no", 0},   {"2", 2},     {"-1", -1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        GatewayAnswers(script::Mapping(script::kOtherHost, c.text));
        QUVO_UPNP_PORTMAP entry = Garbage();
        ASSERT_EQ(QUVOUpnpPortMappingFind(80, "TCP", record, &entry), 0);
        EXPECT_EQ(entry.enabled, c.enabled);
    }
}

TEST_F(QueriesTest, GetSendsTheIndexToTheRecordsService) {
    const struct {
        int index;
        const char *text;
    } cases[] = {{0, "0"}, {7, "7"}, {65535, "65535"}};
    record->clientHandle = 77;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.index);
        fake::Reset();
        GatewayAnswers(fake::Response({}));
        QUVO_UPNP_PORTMAP entry;
        ASSERT_EQ(QUVOUpnpPortMappingGet(c.index, record, &entry), 0);
        const auto sent = Sent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].name, "GetGenericPortMappingEntry");
        EXPECT_EQ(sent[0].args, (Args{{"NewPortMappingIndex", c.text}}));
        EXPECT_EQ(sent[0].handle, 77);
        EXPECT_EQ(sent[0].controlURL, script::kControlURL);
        EXPECT_EQ(sent[0].serviceType, script::kIPService);
    }
}

TEST_F(QueriesTest, FindSendsPortAndProtocolWord) {
    const struct {
        const char *protocol;
        const char *word;
    } cases[] = {{"TCP", "TCP"}, {"tcp", "TCP"}, {"tCp", "TCP"},
                 {"UDP", "UDP"}, {"udp", "UDP"}, {"", "UDP"},
                 {"xyz", "UDP"}, {"tcp ", "UDP"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.protocol);
        fake::Reset();
        GatewayAnswers(fake::Response(
            {{"NewExternalPort", "1"}, {"NewProtocol", "ICMP"}}));
        QUVO_UPNP_PORTMAP entry;
        ASSERT_EQ(QUVOUpnpPortMappingFind(65535, c.protocol, record, &entry),
                  0);
        const auto sent = Sent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].name, "GetSpecificPortMappingEntry");
        EXPECT_EQ(sent[0].args, (Args{{"NewRemoteHost", ""},
                                      {"NewExternalPort", "65535"},
                                      {"NewProtocol", c.word}}));
        EXPECT_EQ(sent[0].handle, 42);
        EXPECT_EQ(sent[0].controlURL, script::kControlURL);
        EXPECT_EQ(sent[0].serviceType, script::kIPService);
        EXPECT_EQ(entry.externalPort, 65535);
        EXPECT_STREQ(entry.protocol, c.word);
    }
}

TEST_F(QueriesTest, APPPOnlyRecordIsAskedThroughItsPPPService) {
    record->szIPActionURL[0] = '\0';
    std::snprintf(record->szPPPActionURL, sizeof record->szPPPActionURL,
                  "http://192.168.1.1:5000/ctl/PPPConn");
    record->clientHandle = 9;
    GatewayAnswers(fake::Response({}));
    QUVO_UPNP_PORTMAP entry;
    ASSERT_EQ(QUVOUpnpPortMappingGet(0, record, &entry), 0);
    ASSERT_EQ(QUVOUpnpPortMappingFind(80, "TCP", record, &entry), 0);
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    for (const auto &action : sent) {
        EXPECT_EQ(action.serviceType, script::kPPPService);
        EXPECT_EQ(action.controlURL, "http://192.168.1.1:5000/ctl/PPPConn");
        EXPECT_EQ(action.handle, 9);
    }
}

TEST_F(QueriesTest, SendFailures) {
    for (const int code : {714, 713, 501, 402, -207}) {
        SCOPED_TRACE(code);
        fake::Reset();
        fake::ResetPlatform();
        GatewayAnswers(fake::Fault(code));
        record->upnpErrno = 4321;

        QUVO_UPNP_PORTMAP entry = Garbage();
        EXPECT_EQ(QUVOUpnpPortMappingGet(12, record, &entry), -1);
        ExpectEntry(entry, kCleared);
        EXPECT_EQ(
            script::Log(),
            (std::vector<Line>{
                {3,
                 "Port mapping send action for GetGenericPortMappingEntry "
                 "failed [index = 12] " +
                     std::to_string(code) + "\n"}}));
        EXPECT_EQ(record->upnpErrno, 4321);

        fake::ResetPlatform();
        entry = Garbage();
        EXPECT_EQ(QUVOUpnpPortMappingFind(8080, "udp", record, &entry), -1);
        ExpectEntry(entry, kCleared);
        EXPECT_EQ(
            script::Log(),
            (std::vector<Line>{{6,
                                "port:8080, send action for "
                                "GetSpecificPortMappingEntry failed " +
                                    std::to_string(code) + ", ActionURL=" +
                                    script::kControlURL + "\n"}}));
        EXPECT_EQ(record->upnpErrno, code);
        EXPECT_EQ(Sent().size(), 2u);
    }
}

TEST_F(QueriesTest, NullArgumentsAreRefusedSilently) {
    GatewayAnswers(fake::Response({}));
    QUVO_UPNP_PORTMAP entry = Garbage();
    const QUVO_UPNP_PORTMAP before = entry;
    EXPECT_EQ(QUVOUpnpPortMappingGet(0, record, nullptr), -1);
    EXPECT_EQ(QUVOUpnpPortMappingGet(0, nullptr, &entry), -1);
    EXPECT_EQ(QUVOUpnpPortMappingFind(80, "TCP", record, nullptr), -1);
    EXPECT_EQ(QUVOUpnpPortMappingFind(80, nullptr, record, &entry), -1);
    EXPECT_EQ(QUVOUpnpPortMappingFind(80, "TCP", nullptr, &entry), -1);
    EXPECT_TRUE(SameBytes(entry, before));
    EXPECT_TRUE(script::Log().empty());
    EXPECT_TRUE(Sent().empty());
}

TEST_F(QueriesTest, UninitialisedRecordLeavesTheEntryAlone) {
    GatewayAnswers(fake::Response({}));
    record->isInit = 0;
    QUVO_UPNP_PORTMAP entry = Garbage();
    const QUVO_UPNP_PORTMAP before = entry;
    EXPECT_EQ(QUVOUpnpPortMappingGet(0, record, &entry), -1);
    EXPECT_EQ(QUVOUpnpPortMappingFind(80, "TCP", record, &entry), -1);
    EXPECT_TRUE(SameBytes(entry, before));
    EXPECT_EQ(script::Log(),
              (std::vector<Line>{{3, "libupnp SDK not initiate"},
                                 {3, "libupnp SDK not initiate"}}));
    EXPECT_EQ(script::LogFormats(), (std::vector<std::string>{"%s", "%s"}));
    EXPECT_TRUE(Sent().empty());
}

TEST_F(QueriesTest, NoControlURLSendsNothing) {
    GatewayAnswers(fake::Response({}));
    record->szIPActionURL[0] = '\0';
    ExpectBothQueriesFailUnsent(
        {3, "failed to find WAN Action and WAN Action URL"});
}

TEST_F(QueriesTest, ActionThatCannotBeBuiltIsNotSent) {
    GatewayAnswers(fake::Response({}));
    {
        std::lock_guard<std::mutex> lock(fake::stackMutex());
        fake::stack().makeActionFails = true;
    }
    ExpectBothQueriesFailUnsent({3, "Fail to make Upnp Action."});
}

TEST_F(QueriesTest, OutOfRangeIndexOrPortIsRefusedBeforeSending) {
    GatewayAnswers(fake::Response({}));
    for (const int value : {-1, 65536, 100000, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(value);
        fake::ResetPlatform();
        QUVO_UPNP_PORTMAP entry;
        EXPECT_EQ(QUVOUpnpPortMappingGet(value, record, &entry), -1);
        EXPECT_EQ(QUVOUpnpPortMappingFind(value, "TCP", record, &entry), -1);
        const std::string v = std::to_string(value);
        EXPECT_EQ(script::Log(),
                  (std::vector<Line>{
                      {3, "index " + v + " is out of range (0-65535)"},
                      {3, "port " + v + " is out of range (0-65535)"}}));
    }
    EXPECT_TRUE(Sent().empty());
}

}  // namespace
