// SPDX-License-Identifier: BSD-3-Clause
// Reading the whole port-mapping table: listed in pages from a gateway
// whose description offers WANIPConnection:2, walked by position from any
// other, and walked whenever the listing cannot be trusted. Whatever way
// it goes, the entries are those that the walk of QUVOUpnpPortMappingGet()
// reads from the same table.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "discovery/service_version.h"
#include "gateway_script.h"
#include "library_test.h"

// Entries are compared whole: every reader clears them first.
inline bool operator==(const QUVO_UPNP_PORTMAP &a, const QUVO_UPNP_PORTMAP &b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

inline void PrintTo(const QUVO_UPNP_PORTMAP &e, std::ostream *os) {
    *os << e.protocol << " " << e.externalPort << " -> " << e.internalClient
        << ":" << e.internalPort << " enabled " << e.enabled << " \""
        << e.description << "\" lease " << e.leaseDuration;
}

namespace {

using Text = std::optional<std::string>;  // nullopt: the element is absent

// One mapping of the scripted gateway's table, as the texts it writes.
struct Row {
    Text protocol = "TCP";
    Text port = "1000";
    Text internalPort = "80";
    Text client = script::kOtherHost;
    Text enabled = "1";
    Text description = "someone's";
    Text lease = "0";
};

Row Mapping(const char *protocol, int port) {
    Row row;
    row.protocol = protocol;
    row.port = std::to_string(port);
    row.internalPort = std::to_string(port % 1000 + 1);
    row.description = "app " + std::to_string(port);
    return row;
}

std::string Element(const std::string &prefix, const char *name,
                    const Text &text) {
    if (!text) return "";
    return "<" + prefix + name + ">" + *text + "</" + prefix + name + ">";
}

std::string Escaped(const std::string &xml) {
    std::string text;
    for (const char c : xml) {
        if (c == '<')
            text += "&lt;";
        else if (c == '>')
            text += "&gt;";
        else if (c == '&')
            text += "&amp;";
        else if (c == '"')
            text += "&quot;";
        else
            text += c;
    }
    return text;
}

bool IsPortText(const std::string &text) {
    if (text.empty() || text.size() > 5 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    return std::stoi(text) <= 65535;
}

const char kTableURL[] = "http://192.168.1.1:5000/ctl/IPConn";

class MappingTableTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        record = ReadyRecord();
        Offer(2);
        script::Gateway(
            [this](const fake::SentAction &action) { return Answer(action); });
    }

    // What the gateway's description said of its IP service.
    static void Offer(int version) {
        upnpclient::DiscoveryLock lock;
        upnpclient::ServiceFacts facts{};
        facts.ipServiceVersion = version;
        upnpclient::RememberServiceFacts(kTableURL, facts);
    }

    fake::Answer Answer(const fake::SentAction &action) {
        if (action.name == "GetGenericPortMappingEntry") {
            const size_t index = std::stoul(action.args.at(0).second);
            if (index >= rows.size()) return fake::Fault(713);
            const Row &row = rows[index];
            return fake::Response(
                {{"NewRemoteHost", ""},
                 {"NewExternalPort", row.port.value_or("")},
                 {"NewProtocol", row.protocol.value_or("")},
                 {"NewInternalPort", row.internalPort.value_or("")},
                 {"NewInternalClient", row.client.value_or("")},
                 {"NewEnabled", row.enabled.value_or("")},
                 {"NewPortMappingDescription", row.description.value_or("")},
                 {"NewLeaseDuration", row.lease.value_or("")}});
        }
        if (action.name != "GetListOfPortMappings") return fake::Fault(401);
        if (listingFault != 0) return fake::Fault(listingFault);
        if (listingDocument)
            return fake::Response({{"NewPortListing", *listingDocument}});
        return fake::Response({{"NewPortListing", Listing(action)}});
    }

    // The listing of the rows that a request asks for, in the table's own
    // order. A row whose protocol or port is not one the gateway could
    // hold is put in every page, as a careless gateway might.
    std::string Listing(const fake::SentAction &action) const {
        const int start = rangeIgnored == RangeIgnored::kNone
                              ? std::stoi(action.args.at(0).second)
                              : 0;
        const int end = rangeIgnored == RangeIgnored::kWhole
                            ? 65535
                            : std::stoi(action.args.at(1).second);
        const std::string protocol = action.args.at(2).second;
        int room = std::stoi(action.args.at(4).second) + extraEntries;
        std::string xml =
            "<" + prefix + "PortMappingList" +
            (prefix.empty()
                 ? std::string()
                 : " xmlns:" + prefix.substr(0, prefix.size() - 1) +
                       "=\"urn:schemas-upnp-org:gw:WANIPConnection\"") +
            ">";
        for (const Row &row : rows) {
            const bool ofProtocol =
                !row.protocol ||
                (strcasecmp(row.protocol->c_str(), "TCP") != 0 &&
                 strcasecmp(row.protocol->c_str(), "UDP") != 0) ||
                strcasecmp(row.protocol->c_str(), protocol.c_str()) == 0;
            const bool inRange =
                !row.port || !IsPortText(*row.port) ||
                (std::stoi(*row.port) >= start && std::stoi(*row.port) <= end);
            if (!ofProtocol || !inRange || room == 0) continue;
            --room;
            xml += "<" + prefix + "PortMappingEntry>" +
                   Element(prefix, "NewRemoteHost", std::string()) +
                   Element(prefix, "NewExternalPort", row.port) +
                   Element(prefix, "NewProtocol", row.protocol) +
                   Element(prefix, "NewInternalPort", row.internalPort) +
                   Element(prefix, "NewInternalClient", row.client) +
                   Element(prefix, "NewEnabled", row.enabled) +
                   Element(prefix, "NewDescription", row.description) +
                   Element(prefix, "NewLeaseTime", row.lease) + "</" + prefix +
                   "PortMappingEntry>";
        }
        xml += "</" + prefix + "PortMappingList>";
        return cdata ? "<![CDATA[" + xml + "]]>" : Escaped(xml);
    }

    // The table as the library reads it, with room for room entries.
    std::vector<QUVO_UPNP_PORTMAP> Read(int room = 1024) {
        std::vector<QUVO_UPNP_PORTMAP> entries(static_cast<size_t>(room));
        const int count =
            QUVOUpnpPortMappingTableGet(record, entries.data(), room);
        EXPECT_GE(count, 0);
        entries.resize(static_cast<size_t>(std::max(0, std::min(count, room))));
        return entries;
    }

    // The table as the walk by position reads it, from position 0 until
    // the first position the gateway does not answer.
    std::vector<QUVO_UPNP_PORTMAP> Walked() {
        std::vector<QUVO_UPNP_PORTMAP> entries;
        QUVO_UPNP_PORTMAP entry;
        for (int index = 0; QUVOUpnpPortMappingGet(index, record, &entry) == 0;
             ++index)
            entries.push_back(entry);
        return entries;
    }

    // How the library lists the walk's entries: TCP first, each protocol
    // in the table's order.
    static std::vector<QUVO_UPNP_PORTMAP> AsListed(
        std::vector<QUVO_UPNP_PORTMAP> entries) {
        std::stable_partition(entries.begin(), entries.end(),
                              [](const QUVO_UPNP_PORTMAP &e) {
                                  return strcasecmp(e.protocol, "TCP") == 0;
                              });
        return entries;
    }

    static std::vector<QUVO_UPNP_PORTMAP> Sorted(
        std::vector<QUVO_UPNP_PORTMAP> entries) {
        std::sort(entries.begin(), entries.end(),
                  [](const QUVO_UPNP_PORTMAP &a, const QUVO_UPNP_PORTMAP &b) {
                      return std::memcmp(&a, &b, sizeof a) < 0;
                  });
        return entries;
    }

    static size_t Count(const char *actionName) {
        const std::vector<std::string> names = script::SentNames();
        return static_cast<size_t>(
            std::count(names.begin(), names.end(), actionName));
    }

    static void ForgetSent() {
        std::lock_guard<std::mutex> lock(fake::stackMutex());
        fake::stack().sent.clear();
    }

    QUVO_UPNP *record = nullptr;
    std::vector<Row> rows;
    int listingFault = 0;
    Text listingDocument;  // the NewPortListing text, in place of the table's
    std::string prefix = "p:";
    bool cdata = false;
    int extraEntries = 0;  // entries beyond the number asked for
    // What of a page's range the gateway does not honour.
    enum class RangeIgnored {
        kNone,
        kStart,
        kWhole
    } rangeIgnored = RangeIgnored::kNone;
};

std::vector<Row> MixedTable(int count) {
    std::vector<Row> rows;
    // Not in port order: the gateway keeps its own.
    for (int i = 0; i < count; ++i)
        rows.push_back(Mapping(i % 3 == 0 ? "UDP" : "TCP", 40000 - 97 * i));
    return rows;
}

// --- listing -------------------------------------------------------------

TEST_F(MappingTableTest, ListsEachProtocolInOneExchange) {
    rows = MixedTable(31);
    const std::vector<QUVO_UPNP_PORTMAP> walked = Walked();
    ASSERT_EQ(walked.size(), 31u);
    ForgetSent();

    EXPECT_EQ(Read(), AsListed(walked));

    const std::vector<fake::SentAction> sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].name, "GetListOfPortMappings");
        EXPECT_EQ(sent[i].serviceType,
                  "urn:schemas-upnp-org:service:WANIPConnection:2");
        EXPECT_EQ(sent[i].controlURL, kTableURL);
        EXPECT_EQ(sent[i].args,
                  (script::Args{{"NewStartPort", "0"},
                                {"NewEndPort", "65535"},
                                {"NewProtocol", i == 0 ? "TCP" : "UDP"},
                                {"NewManage", "1"},
                                {"NewNumberOfPorts", "250"}}));
    }
}

TEST_F(MappingTableTest, ReadsTheListingInAnyPrefixTextOrCData) {
    rows = MixedTable(5);
    const std::vector<QUVO_UPNP_PORTMAP> listed = AsListed(Walked());
    for (const auto &[thePrefix, inCData] :
         {std::tuple<std::string, bool>{"p:", true},
          {"", false},
          {"q:", false}}) {
        prefix = thePrefix;
        cdata = inCData;
        ForgetSent();
        EXPECT_EQ(Read(), listed) << "prefix '" << prefix << "'";
        EXPECT_EQ(Count("GetGenericPortMappingEntry"), 0u);
    }
}

TEST_F(MappingTableTest, AnEmptyTableIsTwoExchanges) {
    EXPECT_TRUE(Read().empty());
    EXPECT_EQ(script::SentNames(),
              (std::vector<std::string>{"GetListOfPortMappings",
                                        "GetListOfPortMappings"}));
}

// A page that comes back full may not hold the lowest ports of its range
// (the gateway lists in its own order), so its range is asked for again
// in halves until every page has room to spare.
TEST_F(MappingTableTest, AFullPageIsAskedForAgainInHalves) {
    for (int i = 0; i < 600; ++i)
        rows.push_back(Mapping("TCP", 65000 - 100 * i));  // 5000..65000
    rows.push_back(Mapping("UDP", 7));
    const std::vector<QUVO_UPNP_PORTMAP> walked = Walked();
    ForgetSent();

    const std::vector<QUVO_UPNP_PORTMAP> read = Read();

    EXPECT_EQ(Sorted(read), Sorted(walked));
    EXPECT_EQ(Count("GetGenericPortMappingEntry"), 0u);
    // 0-65535 full, 0-32767 (273 ports) full, then its halves, and
    // 32768-65535 (323 ports) full, then its halves; UDP once.
    std::vector<std::pair<std::string, std::string>> ranges;
    for (const fake::SentAction &action : Sent())
        ranges.emplace_back(
            action.args.at(0).second + "-" + action.args.at(1).second,
            action.args.at(2).second);
    EXPECT_EQ(ranges, (std::vector<std::pair<std::string, std::string>>{
                          {"0-65535", "TCP"},
                          {"0-32767", "TCP"},
                          {"0-16383", "TCP"},
                          {"16384-32767", "TCP"},
                          {"32768-65535", "TCP"},
                          {"32768-49151", "TCP"},
                          {"49152-65535", "TCP"},
                          {"0-65535", "UDP"}}));
}

// --- room ------------------------------------------------------------------

TEST_F(MappingTableTest, CountsWhatDoesNotFitAndWritesOnlyTheRoom) {
    rows = MixedTable(31);
    for (const bool listing : {true, false}) {
        Offer(listing ? 2 : 1);
        std::vector<QUVO_UPNP_PORTMAP> entries(12);
        std::memset(entries.data(), 'x', entries.size() * sizeof entries[0]);
        QUVO_UPNP_PORTMAP untouched;
        std::memset(&untouched, 'x', sizeof untouched);

        EXPECT_EQ(QUVOUpnpPortMappingTableGet(record, entries.data(), 10), 31);
        const std::vector<QUVO_UPNP_PORTMAP> expected =
            listing ? AsListed(Walked()) : Walked();
        for (size_t i = 0; i < 10; ++i) EXPECT_EQ(entries[i], expected[i]);
        EXPECT_EQ(entries[10], untouched);
        EXPECT_EQ(entries[11], untouched);
        EXPECT_EQ(QUVOUpnpPortMappingTableGet(record, nullptr, 0), 31);
    }
}

TEST_F(MappingTableTest, RefusesWhatItCannotRead) {
    QUVO_UPNP_PORTMAP entry;
    EXPECT_EQ(QUVOUpnpPortMappingTableGet(nullptr, &entry, 1), -1);
    EXPECT_EQ(QUVOUpnpPortMappingTableGet(record, &entry, -1), -1);
    EXPECT_EQ(QUVOUpnpPortMappingTableGet(record, nullptr, 1), -1);
    EXPECT_TRUE(Sent().empty());
    EXPECT_TRUE(fake::LogTexts().empty());

    record->szIPActionURL[0] = '\0';
    EXPECT_EQ(QUVOUpnpPortMappingTableGet(record, &entry, 1), -1);
    EXPECT_EQ(fake::LogTexts(3),
              std::vector<std::string>{
                  "failed to find WAN Action and WAN Action URL"});
    record->isInit = 0;
    EXPECT_EQ(QUVOUpnpPortMappingTableGet(record, &entry, 1), -1);
    EXPECT_EQ(fake::LogTexts(3).back(), "libupnp SDK not initiate");
    EXPECT_TRUE(Sent().empty());
}

// --- the walk --------------------------------------------------------------

TEST_F(MappingTableTest, WalksTheTableOfAnyOtherService) {
    rows = MixedTable(7);
    const std::vector<QUVO_UPNP_PORTMAP> walked = Walked();
    struct {
        const char *name;
        int version;  // remembered for the record's IP action URL
        bool ppp;     // the record talks to a WANPPPConnection service
    } const cases[] = {
        {"version 1", 1, false},
        {"unknown version", 0, false},
        {"a PPP service", 2, true},
    };
    for (const auto &c : cases) {
        Offer(c.version);
        if (c.ppp) {
            std::snprintf(record->szPPPActionURL, sizeof record->szPPPActionURL,
                          "%s", kTableURL);
            record->szIPActionURL[0] = '\0';
        }
        ForgetSent();
        EXPECT_EQ(Read(), walked) << c.name;
        EXPECT_EQ(Count("GetListOfPortMappings"), 0u) << c.name;
        EXPECT_EQ(Count("GetGenericPortMappingEntry"), 8u) << c.name;
    }
}

TEST_F(MappingTableTest, WalksWhenTheGatewayRefusesTheListing) {
    rows = MixedTable(7);
    const std::vector<QUVO_UPNP_PORTMAP> walked = Walked();
    for (const int fault : {401, 402, 606, 730, 501, -204}) {
        listingFault = fault;
        ForgetSent();
        EXPECT_EQ(Read(), walked) << fault;
        EXPECT_EQ(Count("GetListOfPortMappings"), 1u) << fault;
        EXPECT_EQ(Count("GetGenericPortMappingEntry"), 8u) << fault;
    }
}

TEST_F(MappingTableTest, ARefusedSecondProtocolDiscardsTheFirst) {
    rows = MixedTable(7);
    const std::vector<QUVO_UPNP_PORTMAP> walked = Walked();
    script::Gateway([this](const fake::SentAction &action) {
        if (action.name == "GetListOfPortMappings" &&
            action.args.at(2).second == "UDP")
            return fake::Fault(606);
        return Answer(action);
    });
    ForgetSent();
    EXPECT_EQ(Read(), walked);
    EXPECT_EQ(Count("GetListOfPortMappings"), 2u);
}

// --- hostile listings ------------------------------------------------------

struct HostileCase {
    const char *name;
    std::vector<Row> rows;
    // Whether the listing is given up for the walk.
    bool walked;
};

void PrintTo(const HostileCase &c, std::ostream *os) { *os << c.name; }

Row With(Row row, Text Row::*field, Text text) {
    row.*field = std::move(text);
    return row;
}

const Row kPlain = Mapping("TCP", 5000);

const HostileCase kHostileCases[] = {
    // Fields that a page can place are read as the walk reads them.
    {"a description longer than its field",
     {With(kPlain, &Row::description, std::string(300, 'd'))},
     false},
    {"an internal client longer than an address",
     {With(kPlain, &Row::client, "192.168.100.200.1")},
     false},
    {"a protocol in small letters",
     {With(kPlain, &Row::protocol, "tcp")},
     false},
    {"an internal port that is no port",
     {With(kPlain, &Row::internalPort, "99999")},
     false},
    {"a lease beyond 32 bits",
     {With(kPlain, &Row::lease, "99999999999")},
     false},
    {"an enabled flag in words", {With(kPlain, &Row::enabled, "true")}, false},
    {"a port with trailing text", {With(kPlain, &Row::port, "5000abc")}, false},
    {"no description, client or lease",
     {With(With(With(kPlain, &Row::description, std::nullopt), &Row::client,
                std::nullopt),
           &Row::lease, std::nullopt)},
     false},
    // What a page cannot place gives the listing up.
    {"an external port beyond 65535",
     {With(kPlain, &Row::port, "70000")},
     true},
    {"a negative external port", {With(kPlain, &Row::port, "-1")}, true},
    {"an external port beyond 32 bits",
     {With(kPlain, &Row::port, "99999999999")},
     true},
    {"no external port", {With(kPlain, &Row::port, std::nullopt)}, true},
    {"an empty external port", {With(kPlain, &Row::port, "")}, true},
    {"no protocol", {With(kPlain, &Row::protocol, std::nullopt)}, true},
    {"a protocol longer than its field",
     {With(kPlain, &Row::protocol, "TCPX")},
     true},
    {"another protocol", {With(kPlain, &Row::protocol, "SCTP")}, true},
    {"a port listed twice",
     {kPlain, With(kPlain, &Row::description, "again")},
     true},
};

class HostileListingTest : public MappingTableTest,
                           public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileListingTest, IsReadAsTheWalkReadsIt) {
    rows = GetParam().rows;
    rows.push_back(Mapping("UDP", 6000));
    const std::vector<QUVO_UPNP_PORTMAP> walked = Walked();
    ForgetSent();

    const std::vector<QUVO_UPNP_PORTMAP> read = Read();

    if (GetParam().walked) {
        EXPECT_EQ(read, walked);
        EXPECT_EQ(Count("GetGenericPortMappingEntry"), walked.size() + 1);
    } else {
        EXPECT_EQ(read, AsListed(walked));
        EXPECT_EQ(Count("GetGenericPortMappingEntry"), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Fields, HostileListingTest,
                         ::testing::ValuesIn(kHostileCases),
                         [](const auto &info) {
                             std::string name = info.param.name;
                             for (char &c : name)
                                 if (!std::isalnum(
                                         static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

TEST_F(MappingTableTest, AMissingFieldIsLoggedByItsListingName) {
    rows = {With(With(kPlain, &Row::description, std::nullopt), &Row::lease,
                 std::nullopt)};
    ASSERT_EQ(Read().size(), 1u);
    EXPECT_EQ(
        fake::LogTexts(3),
        (std::vector<std::string>{
            "Cannot get value at NewDescription node in the port listing",
            "Cannot get value at NewLeaseTime node in the port listing"}));
}

TEST_F(MappingTableTest, WalksWhenTheListingIsNoListing) {
    rows = MixedTable(4);
    const std::vector<QUVO_UPNP_PORTMAP> walked = Walked();
    const std::string entry =
        "<p:PortMappingEntry><p:NewExternalPort>5</p:NewExternalPort>"
        "<p:NewProtocol>TCP</p:NewProtocol></p:PortMappingEntry>";
    const std::string list =
        "<p:PortMappingList "
        "xmlns:p=\"urn:schemas-upnp-org:gw:WANIPConnection\">";
    const struct {
        const char *name;
        std::string text;  // of NewPortListing, as the gateway writes it
    } cases[] = {
        {"no text", ""},
        {"not XML", "port 5 TCP"},
        {"unterminated", Escaped(list + entry)},
        {"another root",
         Escaped("<p:Other xmlns:p=\"u\">" + entry + "</p:Other>")},
        {"an element instead of text", list + entry + "</p:PortMappingList>"},
        {"text and CDATA",
         "<![CDATA[" + list + "]]>" + Escaped(entry + "</p:PortMappingList>")},
    };
    for (const auto &c : cases) {
        listingDocument = c.text;
        ForgetSent();
        EXPECT_EQ(Read(), walked) << c.name;
        EXPECT_EQ(Count("GetGenericPortMappingEntry"), walked.size() + 1)
            << c.name;
    }
}

TEST_F(MappingTableTest, WalksWhenAPageHoldsMoreThanAskedFor) {
    for (int i = 0; i < 300; ++i) rows.push_back(Mapping("TCP", 1000 + i));
    extraEntries = 1;
    const std::vector<QUVO_UPNP_PORTMAP> walked = Walked();
    ForgetSent();
    EXPECT_EQ(Read(), walked);
    EXPECT_EQ(Count("GetListOfPortMappings"), 1u);
}

TEST_F(MappingTableTest, WalksWhenAPageListsAPortOutsideItsRange) {
    // Full at first; then the lower half holds a port of the upper.
    rows.push_back(Mapping("TCP", 60000));
    for (int i = 0; i < 250; ++i) rows.push_back(Mapping("TCP", 1000 + i));
    script::Gateway([this](const fake::SentAction &action) {
        if (action.name == "GetListOfPortMappings" &&
            action.args.at(1).second == "32767") {
            fake::SentAction wide = action;
            wide.args.at(1).second = "65535";
            return Answer(wide);
        }
        return Answer(action);
    });
    const std::vector<QUVO_UPNP_PORTMAP> walked = Walked();
    ForgetSent();
    EXPECT_EQ(Read(), walked);
    EXPECT_EQ(Count("GetListOfPortMappings"), 2u);
}

// A gateway that lists ports outside the range asked for would have the
// halving read its entries twice, or a narrow range come back full: the
// first page that holds a port outside its range gives the listing up.
TEST_F(MappingTableTest, WalksWhenTheGatewayIgnoresAPagesRange) {
    for (int i = 0; i < 600; ++i)
        rows.push_back(Mapping("TCP", 65000 - 100 * i));  // 5000..65000
    const std::vector<QUVO_UPNP_PORTMAP> walked = Walked();
    const struct {
        const char *name;
        RangeIgnored ignored;
        std::vector<std::string> ranges;  // the pages asked for
    } cases[] = {
        // 0-32767 (278 ports) full, 0-16383 (114) complete, then
        // 16384-32767 answered from port 5000 up.
        {"NewStartPort ignored",
         RangeIgnored::kStart,
         {"0-65535", "0-32767", "0-16383", "16384-32767"}},
        // 0-32767 answered with ports up to 65000.
        {"the whole range ignored",
         RangeIgnored::kWhole,
         {"0-65535", "0-32767"}},
    };
    for (const auto &c : cases) {
        rangeIgnored = c.ignored;
        ForgetSent();
        EXPECT_EQ(Read(), walked) << c.name;
        std::vector<std::string> ranges;
        for (const fake::SentAction &action : Sent())
            if (action.name == "GetListOfPortMappings")
                ranges.push_back(action.args.at(0).second + "-" +
                                 action.args.at(1).second);
        EXPECT_EQ(ranges, c.ranges) << c.name;
        EXPECT_EQ(Count("GetGenericPortMappingEntry"), walked.size() + 1)
            << c.name;
    }
}

}  // namespace
