// SPDX-License-Identifier: BSD-3-Clause
// What a real miniupnpd cannot show, against the lab's scriptable gateway:
// the exact requests we send, the gateway's faults and odd answers, a
// description larger than the stack's default message limit, and one in
// ISO-8859-1.
#include <gtest/gtest.h>
#include <strings.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lab_env.h"
#include "upnpclient.h"

namespace {

// A root device description of about 21 KB: real gateways' descriptions
// are that large, more than the stack accepts by default.
std::string LargeDescription() {
    const std::string padding(20000, 'x');
    return R"(<?xml version="1.0"?>
<root xmlns="urn:schemas-upnp-org:device-1-0">
<specVersion><major>1</major><minor>0</minor></specVersion>
<device>
<deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>
<friendlyName>Scripted gateway</friendlyName>
<manufacturer> Scripted Maker </manufacturer>
<modelName>Scripted Model</modelName>
<modelNumber>7</modelNumber>
<modelDescription>)" +
           padding + R"(</modelDescription>
<UDN>uuid:0b5c3e9a-1d2f-4a6b-8c7d-9e0f1a2b3c4d</UDN>
<deviceList><device>
<deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType>
<deviceList><device>
<deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType>
<serviceList><service>
<serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>
<serviceId>urn:upnp-org:serviceId:WANIPConn1</serviceId>
<controlURL>/ctl/IPConn</controlURL>
<eventSubURL>/evt/IPConn</eventSubURL>
<SCPDURL>/WANIPCn.xml</SCPDURL>
</service></serviceList>
</device></deviceList>
</device></deviceList>
</device>
</root>
)";
}

// The stack's UPNP_E_BAD_RESPONSE: an answer without the response element.
constexpr int kBadResponse = -113;

class ScriptedGateway : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const std::string dir = lab::Env("LAB_DIR");
        std::ofstream(dir + "/large.xml") << LargeDescription();
        Script(R"("actions": {})");
        ASSERT_EQ(QUVOUpnpInit(0, lab::HostIP().c_str(), &client_), 0);
    }
    static void TearDownTestSuite() { QUVOUpnpCleanup(&client_); }

    void SetUp() override { ASSERT_EQ(client_.isInit, 1); }

    // Restarts the scripted gateway with a table of answers; the client
    // keeps the control URL it discovered.
    static void Script(const std::string &actions) {
        const std::string path = lab::Env("LAB_DIR") + "/scenario.json";
        std::ofstream(path)
            << R"({"description_file": "large.xml", )" << actions << "}";
        int status = 0;
        const std::string output = lab::Ctl("testgw start " + path, &status);
        ASSERT_EQ(status, 0) << output;
    }

    // The requests the gateway received: one line each, the action's name
    // and then its arguments as name=value, in the order they came.
    static std::string Requests() {
        return lab::Ctl(
            "testgw requests | python3 -c 'import json, sys\n"
            "for r in map(json.loads, sys.stdin):\n"
            "    print(\" \".join([r[\"action\"]] + [n + \"=\" + v for n, v in "
            "r[\"args\"]]))'");
    }

    static QUVO_UPNP client_;
};

QUVO_UPNP ScriptedGateway::client_ = {};

TEST_F(ScriptedGateway, ALargeDescriptionIsRead) {
    EXPECT_EQ(client_.szIPActionURL,
              "http://" + lab::GatewayIP() + ":5000/ctl/IPConn");
    EXPECT_STREQ(client_.szManufacturer, "Scripted Maker");
    EXPECT_STREQ(client_.szModelName, "Scripted Model");
    EXPECT_STREQ(client_.szModelNumber, "7");
}

TEST_F(ScriptedGateway, DisableSendsTheMappingSwitchedOff) {
    Script(R"("actions": {"AddPortMapping": {"response": []}})");
    QUVOUpnpErrSet(999, &client_);
    ASSERT_EQ(QUVOUpnpPortMappingDisable(lab::HostIP().c_str(), 8080, "tcp",
                                         &client_),
              0);
    EXPECT_EQ(QUVOUpnpErrGet(&client_), 0);
    EXPECT_EQ(Requests(),
              "AddPortMapping NewRemoteHost= NewExternalPort=8080 "
              "NewProtocol=TCP NewInternalPort=8080 NewInternalClient=" +
                  lab::HostIP() +
                  " NewEnabled=0 NewPortMappingDescription=upnpclient:8080 "
                  "NewLeaseDuration=0\n");
}

TEST_F(ScriptedGateway, AddAsksFirstThenSendsTheEightArguments) {
    Script(R"("actions": {"GetSpecificPortMappingEntry": {"fault": 714},
                          "AddPortMapping": {"response": []}})");
    ASSERT_EQ(QUVOUpnpPortMappingAdd(lab::HostIP().c_str(), 4500, 8500, "udp",
                                     &client_),
              0);
    EXPECT_EQ(Requests(),
              "GetSpecificPortMappingEntry NewRemoteHost= NewExternalPort=4500 "
              "NewProtocol=UDP\n"
              "AddPortMapping NewRemoteHost= NewExternalPort=4500 "
              "NewProtocol=UDP NewInternalPort=8500 NewInternalClient=" +
                  lab::HostIP() +
                  " NewEnabled=1 NewPortMappingDescription=upnpclient:8500 "
                  "NewLeaseDuration=0\n");
}

TEST_F(ScriptedGateway, EntriesShowWhatTheGatewayWrote) {
    Script(R"("actions": {"GetGenericPortMappingEntry": {"entries": [
        [["NewExternalPort", "5000"], ["NewProtocol", "UDP"],
         ["NewInternalPort", "6000"], ["NewInternalClient", "10.231.77.20"],
         ["NewEnabled", "0"],
         ["NewPortMappingDescription", "a description longer than forty characters"],
         ["NewLeaseDuration", "0"]]]}})");
    QUVO_UPNP_PORTMAP entry;
    ASSERT_EQ(QUVOUpnpPortMappingGet(0, &client_, &entry), 0);
    EXPECT_EQ(entry.externalPort, 5000);
    EXPECT_STREQ(entry.protocol, "UDP");
    EXPECT_EQ(entry.internalPort, 6000);
    EXPECT_STREQ(entry.internalClient, "10.231.77.20");
    EXPECT_EQ(entry.enabled, 0);
    EXPECT_STREQ(entry.description, "a description longer than forty charact");
    EXPECT_EQ(entry.leaseDuration, 0);

    // Past the end of the table: fault 713, and upnpErrno is not touched.
    QUVOUpnpErrSet(5, &client_);
    EXPECT_EQ(QUVOUpnpPortMappingGet(1, &client_, &entry), -1);
    EXPECT_EQ(QUVOUpnpErrGet(&client_), 5);
}

// Mappings of another device that must never read as free: a client text
// longer than the entry's field, UPnP's boolean spelled as a word, a client
// written as CDATA. Neither delete nor add may send anything over them.
TEST_F(ScriptedGateway, AnotherDevicesMappingIsNeverTakenForFree) {
    const struct {
        const char *label;
        const char *client;
        const char *enabled;
    } cases[] = {
        {"host name", R"("printer-office.lan")", R"("1")"},
        {"IPv4-mapped address", R"("::ffff:10.0.0.50")", R"("1")"},
        {"enabled as true", R"("10.231.77.20")", R"("true")"},
        {"enabled as YES", R"("10.231.77.20")", R"("YES")"},
        {"client in CDATA", R"({"cdata": "10.231.77.20"})", R"("1")"},
    };
    // One gateway for all: each case's entry answers its three queries.
    std::string answers;
    for (const auto &c : cases) {
        const std::string entry =
            std::string(R"({"response": [["NewInternalPort", "631"],
                ["NewInternalClient", )") +
            c.client + R"(], ["NewEnabled", )" + c.enabled +
            R"(], ["NewPortMappingDescription", "ipp"],
                ["NewLeaseDuration", "0"]]})";
        for (int query = 0; query < 3; ++query)
            answers += (answers.empty() ? "" : ", ") + entry;
    }
    Script(R"("actions": {"GetSpecificPortMappingEntry": [)" + answers +
           R"(], "AddPortMapping": {"response": []},
              "DeletePortMapping": {"response": []}})");
    const std::string hostIP = lab::HostIP();
    const char *host = hostIP.c_str();
    std::string expected;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(QUVOUpnpIsPortMapFound(host, 631, "TCP", &client_),
                  QUVO_UPNP_PORT_OTHER_DEVICE);
        EXPECT_EQ(QUVOUpnpPortMappingDelete(host, 631, "TCP", &client_),
                  QUVO_UPNP_PORT_OCCUPIED);
        EXPECT_EQ(QUVOUpnpPortMappingAdd(host, 631, 631, "TCP", &client_),
                  QUVO_UPNP_PORT_OCCUPIED);
        for (int query = 0; query < 3; ++query)
            expected +=
                "GetSpecificPortMappingEntry NewRemoteHost= "
                "NewExternalPort=631 NewProtocol=TCP\n";
    }
    // Neither a deletion nor an addition was sent.
    EXPECT_EQ(Requests(), expected);
}

TEST_F(ScriptedGateway, FaultsReachTheCallerAsTheirCodes) {
    Script(R"("actions": {
        "GetSpecificPortMappingEntry": [{"fault": 714}, {"fault": 713},
                                        {"fault": 501}, {"fault": 402}],
        "DeletePortMapping": {"fault": 714},
        "AddPortMapping": {"fault": 718},
        "GetExternalIPAddress": {"fault": 501}})");
    const std::string hostIP = lab::HostIP();
    const char *host = hostIP.c_str();
    EXPECT_EQ(QUVOUpnpIsPortMapFound(host, 4600, "TCP", &client_), 0);
    EXPECT_EQ(QUVOUpnpIsPortMapFound(host, 4600, "TCP", &client_), 0);
    EXPECT_EQ(QUVOUpnpIsPortMapFound(host, 4600, "TCP", &client_), 0);
    EXPECT_EQ(QUVOUpnpIsPortMapFound(host, 4600, "TCP", &client_), -1);
    EXPECT_EQ(QUVOUpnpErrGet(&client_), 402);

    // The ownership test failed with 402 again: the add goes ahead.
    EXPECT_EQ(QUVOUpnpPortMappingAdd(host, 4600, 4600, "TCP", &client_), -1);
    EXPECT_EQ(QUVOUpnpErrGet(&client_), 718);

    EXPECT_EQ(QUVOUpnpPortMappingDelete(nullptr, 4600, "TCP", &client_), -1);
    EXPECT_EQ(QUVOUpnpErrGet(&client_), 714);

    char address[32] = "before";
    EXPECT_EQ(QUVOUpnpGatewayExternalIPGet(address, sizeof address, &client_),
              -1);
    EXPECT_EQ(QUVOUpnpErrGet(&client_), 714);
    EXPECT_STREQ(address, "before");
}

TEST_F(ScriptedGateway, FaultsWhoseCodeReadsAsZeroAreFailures) {
    // The stack reads a fault's errorCode as a number: 0 and text that is
    // no number both come back from it as success.
    Script(R"("actions": {
        "GetSpecificPortMappingEntry": [{"fault": 714}, {"fault": "abc"}],
        "AddPortMapping": {"fault": 0},
        "DeletePortMapping": {"fault": "abc"},
        "GetGenericPortMappingEntry": {"fault": 0},
        "GetExternalIPAddress": {"fault": 0}})");
    const std::string hostIP = lab::HostIP();
    const char *host = hostIP.c_str();
    EXPECT_EQ(QUVOUpnpPortMappingAdd(host, 4800, 4800, "TCP", &client_), -1);
    EXPECT_EQ(QUVOUpnpErrGet(&client_), kBadResponse);

    QUVOUpnpErrSet(5, &client_);
    QUVO_UPNP_PORTMAP entry;
    EXPECT_EQ(QUVOUpnpPortMappingFind(4800, "TCP", &client_, &entry), -1);
    EXPECT_EQ(QUVOUpnpErrGet(&client_), kBadResponse);
    EXPECT_STREQ(entry.internalClient, "");

    QUVOUpnpErrSet(5, &client_);
    EXPECT_EQ(QUVOUpnpPortMappingDelete(nullptr, 4800, "TCP", &client_), -1);
    EXPECT_EQ(QUVOUpnpErrGet(&client_), kBadResponse);

    // These two leave upnpErrno alone, as after any failed send.
    QUVOUpnpErrSet(5, &client_);
    EXPECT_EQ(QUVOUpnpPortMappingGet(0, &client_, &entry), -1);
    char address[32] = {};
    EXPECT_EQ(QUVOUpnpGatewayExternalIPGet(address, sizeof address, &client_),
              -1);
    EXPECT_EQ(QUVOUpnpErrGet(&client_), 5);
}

TEST_F(ScriptedGateway, ADroppedConnectionIsAFailureNotAHang) {
    Script(R"("actions": {"GetExternalIPAddress": {"drop": true},
                          "GetSpecificPortMappingEntry": {"drop": true}})");
    const auto start = std::chrono::steady_clock::now();
    char address[32] = {};
    EXPECT_EQ(QUVOUpnpGatewayExternalIPGet(address, sizeof address, &client_),
              -1);
    EXPECT_EQ(
        QUVOUpnpIsPortMapFound(lab::HostIP().c_str(), 4700, "TCP", &client_),
        -1);
    EXPECT_LT(QUVOUpnpErrGet(&client_), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::seconds(35));
}

TEST_F(ScriptedGateway, ARejectedExternalAddressIsNotReported) {
    Script(R"("actions": {"GetExternalIPAddress":
        {"response": [["NewExternalIPAddress", "192.168.0.7"]]}})");
    char address[32] = {};
    EXPECT_EQ(QUVOUpnpGatewayExternalIPGet(address, sizeof address, &client_),
              -1);
    EXPECT_STREQ(address, "192.168.0.7");
}

// A gateway whose description is written in ISO-8859-1, which the stack's
// parser refuses on its own.
// --- the whole table -------------------------------------------------------

// Every field of an entry, for comparisons that show what differs.
std::string Shown(const QUVO_UPNP_PORTMAP &e) {
    return std::string(e.protocol) + " " + std::to_string(e.externalPort) +
           " -> " + e.internalClient + ":" + std::to_string(e.internalPort) +
           " enabled=" + std::to_string(e.enabled) + " \"" + e.description +
           "\" lease=" + std::to_string(e.leaseDuration);
}

std::vector<std::string> TableAsRead(const QUVO_UPNP *client) {
    QUVO_UPNP_PORTMAP entries[64];
    const int count = QUVOUpnpPortMappingTableGet(client, entries, 64);
    EXPECT_GE(count, 0);
    EXPECT_LE(count, 64);
    std::vector<std::string> shown;
    for (int i = 0; i < count && i < 64; ++i)
        shown.push_back(Shown(entries[i]));
    return shown;
}

// The table as the walk by position reads it; TCP first when asListed,
// as the listing gives it.
std::vector<std::string> TableAsWalked(const QUVO_UPNP *client, bool asListed) {
    std::vector<std::string> tcp, others;
    QUVO_UPNP_PORTMAP entry;
    for (int index = 0;
         index < 64 && QUVOUpnpPortMappingGet(index, client, &entry) == 0;
         ++index)
        (asListed && strcasecmp(entry.protocol, "TCP") != 0 ? others : tcp)
            .push_back(Shown(entry));
    tcp.insert(tcp.end(), others.begin(), others.end());
    return tcp;
}

std::size_t Lines(const std::string &text, const std::string &prefix) {
    std::size_t count = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        if (text.compare(at, prefix.size(), prefix) == 0) ++count;
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return count;
}

// A table of another device's mappings, with the texts that the fields
// cannot hold: a long description, a client longer than an address, the
// enabled flag as a word, an internal port that is no port.
constexpr const char kOddFieldsTable[] = R"([
    [["NewExternalPort", "5000"], ["NewProtocol", "UDP"],
     ["NewInternalPort", "6000"], ["NewInternalClient", "10.231.77.20"],
     ["NewEnabled", "0"],
     ["NewPortMappingDescription", "a description longer than forty characters"],
     ["NewLeaseDuration", "0"]],
    [["NewExternalPort", "4000"], ["NewProtocol", "TCP"],
     ["NewInternalPort", "99999"], ["NewInternalClient", "10.231.77.200.1"],
     ["NewEnabled", "yes"], ["NewPortMappingDescription", "odd"],
     ["NewLeaseDuration", "3600"]],
    [["NewExternalPort", "4001"], ["NewProtocol", "tcp"],
     ["NewInternalPort", "80"], ["NewInternalClient", "10.231.77.20"],
     ["NewEnabled", "1"], ["NewPortMappingDescription", "small letters"],
     ["NewLeaseDuration", "0"]]])";

TEST_F(ScriptedGateway, AVersion1GatewaysTableIsWalked) {
    Script(std::string(
               R"("actions": {"GetGenericPortMappingEntry": {"entries": )") +
           kOddFieldsTable +
           R"(}, "GetListOfPortMappings": {"listing": true}})");
    const std::vector<std::string> read = TableAsRead(&client_);
    const std::string requests = Requests();
    EXPECT_EQ(Lines(requests, "GetGenericPortMappingEntry"), 4u) << requests;
    EXPECT_EQ(Lines(requests, "GetListOfPortMappings"), 0u) << requests;
    EXPECT_EQ(read, TableAsWalked(&client_, false));
}

// A gateway whose description offers WANIPConnection:2.
class ScriptedListingGateway : public ScriptedGateway {
protected:
    static void SetUpTestSuite() {
        std::ofstream(lab::Env("LAB_DIR") + "/igd2.xml")
            << R"(<?xml version="1.0"?>
<root xmlns="urn:schemas-upnp-org:device-1-0">
<specVersion><major>1</major><minor>0</minor></specVersion>
<device>
<deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:2</deviceType>
<UDN>uuid:0b5c3e9a-1d2f-4a6b-8c7d-9e0f1a2b3c4e</UDN>
<serviceList><service>
<serviceType>urn:schemas-upnp-org:service:WANIPConnection:2</serviceType>
<serviceId>urn:upnp-org:serviceId:WANIPConn1</serviceId>
<controlURL>/ctl/IPConn</controlURL>
</service></serviceList>
</device>
</root>
)";
        ScriptListing(R"("actions": {})");
        ASSERT_EQ(QUVOUpnpInit(0, lab::HostIP().c_str(), &listingClient_), 0);
    }
    static void TearDownTestSuite() { QUVOUpnpCleanup(&listingClient_); }

    void SetUp() override { ASSERT_EQ(listingClient_.isInit, 1); }

    static void ScriptListing(const std::string &actions) {
        const std::string path = lab::Env("LAB_DIR") + "/listing.json";
        std::ofstream(path)
            << R"({"description_file": "igd2.xml", )" << actions << "}";
        int status = 0;
        const std::string output = lab::Ctl("testgw start " + path, &status);
        ASSERT_EQ(status, 0) << output;
    }

    static void ScriptTable(const std::string &entries,
                            const std::string &listingAnswer) {
        ScriptListing(
            R"("actions": {"GetGenericPortMappingEntry": {"entries": )" +
            entries + R"(}, "GetListOfPortMappings": )" + listingAnswer + "}");
    }

    static QUVO_UPNP listingClient_;
};

QUVO_UPNP ScriptedListingGateway::listingClient_ = {};

// Fields that do not fit are read as the walk reads them, in two exchanges.
TEST_F(ScriptedListingGateway, ListsTheTableAsTheWalkReadsIt) {
    for (const char *answer :
         {R"({"listing": true})", R"({"listing": true, "cdata": true})"}) {
        ScriptTable(kOddFieldsTable, answer);
        const std::vector<std::string> read = TableAsRead(&listingClient_);
        const std::string requests = Requests();
        EXPECT_EQ(requests,
                  "GetListOfPortMappings NewStartPort=0 NewEndPort=65535 "
                  "NewProtocol=TCP NewManage=1 NewNumberOfPorts=250\n"
                  "GetListOfPortMappings NewStartPort=0 NewEndPort=65535 "
                  "NewProtocol=UDP NewManage=1 NewNumberOfPorts=250\n")
            << answer;
        EXPECT_EQ(read, TableAsWalked(&listingClient_, true)) << answer;
        EXPECT_EQ(read.size(), 3u);
    }
}

// Ports and protocols that no page can hold, and a refused listing, leave
// the table to the walk.
TEST_F(ScriptedListingGateway, WalksWhatTheListingCannotPlace) {
    const struct {
        const char *name;
        std::string entries;
        const char *listing;
    } cases[] = {
        {"a port beyond 65535",
         R"([[["NewExternalPort", "70000"], ["NewProtocol", "TCP"],
              ["NewInternalClient", "10.231.77.20"], ["NewEnabled", "1"]],
             [["NewExternalPort", "4000"], ["NewProtocol", "UDP"],
              ["NewInternalClient", "10.231.77.20"], ["NewEnabled", "1"]]])",
         R"({"listing": true})"},
        {"a protocol longer than its field",
         R"([[["NewExternalPort", "4000"], ["NewProtocol", "TCPX"],
              ["NewInternalClient", "10.231.77.20"], ["NewEnabled", "1"]]])",
         R"({"listing": true})"},
        {"a refused listing", kOddFieldsTable, R"({"fault": 606})"},
    };
    for (const auto &c : cases) {
        ScriptTable(c.entries, c.listing);
        const std::vector<std::string> read = TableAsRead(&listingClient_);
        const std::string requests = Requests();
        EXPECT_GE(Lines(requests, "GetListOfPortMappings"), 1u) << c.name;
        EXPECT_EQ(Lines(requests, "GetGenericPortMappingEntry"),
                  read.size() + 1)
            << c.name;
        EXPECT_EQ(read, TableAsWalked(&listingClient_, false)) << c.name;
    }
}

// A gateway that ignores a page's NewStartPort, or its whole range, lists
// ports that the page did not ask for: the table is walked from the first
// page that holds one.
TEST_F(ScriptedListingGateway, WalksAGatewayThatIgnoresAPagesRange) {
    // More mappings than a page holds, so that ranges are halved: 1000 to
    // 1259, in that order.
    constexpr int kFirst = 1000, kCount = 260;
    std::string entries = "[";
    for (int port = kFirst; port < kFirst + kCount; ++port)
        entries += std::string(port > kFirst ? "," : "") +
                   R"([["NewExternalPort", ")" + std::to_string(port) +
                   R"("], ["NewProtocol", "TCP"], ["NewInternalPort", "80"],
                       ["NewInternalClient", "10.231.77.20"],
                       ["NewEnabled", "1"]])";
    entries += "]";
    const struct {
        const char *ignored;
        // The page that gives the listing up: 0-1023 holds 24 ports and
        // comes back complete; its neighbour is answered from 1000 up.
        // Ignoring the whole range, 0-1023 is answered up to 1249.
        std::string lastPage;
    } cases[] = {
        {"start", "NewStartPort=1024 NewEndPort=2047"},
        {"all", "NewStartPort=0 NewEndPort=1023"},
    };
    for (const auto &c : cases) {
        ScriptTable(entries,
                    std::string(R"({"listing": true, "ignore_range": ")") +
                        c.ignored + R"("})");
        static QUVO_UPNP_PORTMAP listed[kCount + 1];
        const int count =
            QUVOUpnpPortMappingTableGet(&listingClient_, listed, kCount + 1);
        const std::string requests = Requests();
        ASSERT_EQ(count, kCount) << c.ignored;
        for (int i = 0; i < kCount; ++i)
            EXPECT_EQ(listed[i].externalPort, kFirst + i) << c.ignored;
        EXPECT_EQ(Lines(requests, "GetGenericPortMappingEntry"),
                  static_cast<std::size_t>(kCount) + 1)
            << c.ignored;
        const std::string page = "GetListOfPortMappings " + c.lastPage;
        const std::size_t last = requests.rfind("GetListOfPortMappings ");
        ASSERT_NE(last, std::string::npos) << c.ignored;
        EXPECT_EQ(requests.substr(last, page.size()), page) << c.ignored;
    }
}

TEST(ScriptedLatin1Gateway, IsFoundInTheUsualTimeWithItsMakeInUTF8) {
    const std::string dir = lab::Env("LAB_DIR");
    std::ofstream(dir + "/latin1.xml")
        << "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
           "<root xmlns=\"urn:schemas-upnp-org:device-1-0\">\n"
           "<specVersion><major>1</major><minor>0</minor></specVersion>\n"
           "<device>\n"
           "<deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1"
           "</deviceType>\n"
           "<friendlyName>Passerelle</friendlyName>\n"
           "<manufacturer>Caf\xE9 R\xE9seaux</manufacturer>\n"
           "<modelName>Bo\xEEte</modelName>\n"
           "<serviceList><service>\n"
           "<serviceType>urn:schemas-upnp-org:service:WANIPConnection:1"
           "</serviceType>\n"
           "<controlURL>/ctl/IPConn</controlURL>\n"
           "</service></serviceList>\n"
           "</device>\n"
           "</root>\n";
    std::ofstream(dir + "/latin1.json")
        << R"({"description_file": "latin1.xml", "actions": {}})";
    int status = 0;
    const std::string output =
        lab::Ctl("testgw start " + dir + "/latin1.json", &status);
    ASSERT_EQ(status, 0) << output;

    QUVO_UPNP client = {};
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(QUVOUpnpInit(0, lab::HostIP().c_str(), &client), 0);
    // A gateway that answers at once is found within the first polls.
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::seconds(10));
    EXPECT_STREQ(client.szManufacturer, "Caf\xC3\xA9 R\xC3\xA9seaux");
    EXPECT_STREQ(client.szModelName, "Bo\xC3\xAEte");
    EXPECT_EQ(client.szIPActionURL,
              "http://" + lab::GatewayIP() + ":5000/ctl/IPConn");
    QUVOUpnpCleanup(&client);
}

// The process's peak resident memory so far, in KiB.
long PeakMemoryKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// A gateway whose description is 64 MiB: refused after at most 1 MiB of it,
// whatever the framing, so the process's peak memory hardly grows (the
// stack's own download held the whole body, and more, before it looked at
// its size). The gateway is lost, so each waits out the 60 polls.
void ExpectAHugeDescriptionIsRefused(const char *framing) {
    const std::string dir = lab::Env("LAB_DIR");
    std::ofstream(dir + "/huge.json")
        << R"({"description_pad": 67108864, "framing": ")" << framing
        << R"(", "actions": {}})";
    int status = 0;
    const std::string output =
        lab::Ctl("testgw start " + dir + "/huge.json", &status);
    ASSERT_EQ(status, 0) << output;

    const long before = PeakMemoryKiB();
    ASSERT_GT(before, 0);
    QUVO_UPNP client = {};
    EXPECT_EQ(QUVOUpnpInit(0, lab::HostIP().c_str(), &client), -1);
    const long after = PeakMemoryKiB();
    std::printf("peak memory %s: %ld KiB before, %ld KiB after\n", framing,
                before, after);
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer keeps freed blocks in quarantine, so the peak counts
    // every buffer the stack ever let go of.
    GTEST_SKIP() << "peak memory is not measured under AddressSanitizer";
#endif
    EXPECT_LT(after - before, 16 * 1024);
}

TEST(ScriptedHugeDescription, WithItsLengthIsRefused) {
    ExpectAHugeDescriptionIsRefused("length");
}

TEST(ScriptedHugeDescription, InChunksIsRefused) {
    ExpectAHugeDescriptionIsRefused("chunked");
}

TEST(ScriptedHugeDescription, UntilTheConnectionClosesIsRefused) {
    ExpectAHugeDescriptionIsRefused("close");
}

}  // namespace
