// SPDX-License-Identifier: BSD-3-Clause
// The description parser: which announcing device counts as the default
// gateway, the download of its description, what is read from it, and the
// hand-over into the client record.
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "discovery/description_read.h"
#include "discovery/service_version.h"
#include "library_test.h"

namespace {

constexpr const char kLocation[] = "http://192.168.1.1:5000/desc.xml";
constexpr const char kIPService[] =
    "urn:schemas-upnp-org:service:WANIPConnection:1";

using fake::Lines;

std::vector<std::string> Downloads() {
    std::lock_guard<std::mutex> lock(fake::stackMutex());
    return fake::stack().downloads;
}

class DescriptionParseTest : public LibraryTest {
protected:
    // Fields the parser must never write, set to tell them from zero.
    void SetUp() override {
        LibraryTest::SetUp();
        record_.upnpErrno = 714;
        record_.clientHandle = 42;
    }

    static void Serve(const std::string &xml) {
        std::lock_guard<std::mutex> lock(fake::stackMutex());
        fake::stack().descriptionXml = xml;
    }

    static void ServeFixture(const std::string &name) {
        const std::string xml = fake::ReadFixture(name);
        ASSERT_FALSE(xml.empty()) << "missing fixture " << name;
        Serve(xml);
    }

    // A fresh stack, log and record, for each case of a table.
    void StartAfresh() {
        fake::Reset();
        fake::ResetPlatform();
        std::memset(&record_, 0, sizeof record_);
    }

    int ParseAt(const std::string &location) {
        const fake::Discovery discovery(kIPService, location);
        return QUVOUpnpIDescriptionParse(discovery.get(), &record_);
    }

    bool RecordIs(const QUVO_UPNP &expected) const {
        return std::memcmp(&record_, &expected, sizeof expected) == 0;
    }

    // The lines of a call that got its description, up to the download.
    static Lines DownloadLines(const std::string &location) {
        return {{6, "url=" + location},
                {6, "gateway address=192.168.1.1"},
                {6, "[Flow] confirm " + location + " is gateway\n"},
                {6, "[Flow] download xml doc=" + location + " success\n"}};
    }
};

// --- the gateway test --------------------------------------------------------

struct GatewayCase {
    const char *name;
    const char *location;
    const char *gateway;  // nullptr: the gateway's address is unknown
    bool isGateway;
    Lines lines;  // the whole log of a refused call, or its first lines
};

void PrintTo(const GatewayCase &c, std::ostream *os) { *os << c.location; }

class GatewayTest : public DescriptionParseTest,
                    public ::testing::WithParamInterface<GatewayCase> {};

TEST_P(GatewayTest, AcceptsOnlyTheDefaultGatewaysHost) {
    const GatewayCase &c = GetParam();
    {
        std::lock_guard<std::mutex> lock(fake::platformMutex());
        if (c.gateway == nullptr)
            fake::platform().defaultGateway.reset();
        else
            fake::platform().defaultGateway = c.gateway;
    }
    ASSERT_NO_FATAL_FAILURE(ServeFixture("description/no-urlbase.xml"));
    const QUVO_UPNP before = record_;

    const int result = ParseAt(c.location);

    const Lines logged = fake::Log();
    if (c.isGateway) {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(Downloads(), std::vector<std::string>{c.location});
        ASSERT_GE(logged.size(), c.lines.size());
        EXPECT_EQ(Lines(logged.begin(), logged.begin() + c.lines.size()),
                  c.lines);
        EXPECT_EQ(record_.isGatewayFound, 1);
    } else {
        EXPECT_EQ(result, -1);
        EXPECT_TRUE(Downloads().empty());
        EXPECT_EQ(logged, c.lines);
        EXPECT_TRUE(RecordIs(before));
    }
}

Lines Refused(const std::string &location, Lines middle) {
    Lines lines{{6, "url=" + location}};
    lines.insert(lines.end(), middle.begin(), middle.end());
    lines.push_back({6, location + " is not gateway"});
    return lines;
}

Lines Confirmed(const std::string &location, const std::string &gateway) {
    return {{6, "url=" + location},
            {6, "gateway address=" + gateway},
            {6, "[Flow] confirm " + location + " is gateway\n"}};
}

const Lines kGatewayIs1{{6, "gateway address=192.168.1.1"}};

INSTANTIATE_TEST_SUITE_P(
    Locations, GatewayTest,
    ::testing::Values(
        GatewayCase{
            "HostPortPath", "http://192.168.1.1:5000/desc.xml", "192.168.1.1",
            true, Confirmed("http://192.168.1.1:5000/desc.xml", "192.168.1.1")},
        GatewayCase{
            "SchemeInCapitals", "HTTP://192.168.1.1:5000/desc.xml",
            "192.168.1.1", true,
            Confirmed("HTTP://192.168.1.1:5000/desc.xml", "192.168.1.1")},
        GatewayCase{"NoPort", "hTtP://192.168.1.1/desc.xml", "192.168.1.1",
                    true,
                    Confirmed("hTtP://192.168.1.1/desc.xml", "192.168.1.1")},
        GatewayCase{"PortWithoutPath", "http://192.168.1.1:5000", "192.168.1.1",
                    true, Confirmed("http://192.168.1.1:5000", "192.168.1.1")},
        GatewayCase{"LongerHost", "http://192.168.1.10:5000/desc.xml",
                    "192.168.1.1", false,
                    Refused("http://192.168.1.10:5000/desc.xml", kGatewayIs1)},
        GatewayCase{"ShorterHost", "http://192.168.1.1:5000/desc.xml",
                    "192.168.1.10", false,
                    Refused("http://192.168.1.1:5000/desc.xml",
                            {{6, "gateway address=192.168.1.10"}})},
        GatewayCase{"HostPrefixOfGateway", "http://192.168.1:5000/desc.xml",
                    "192.168.1.1", false,
                    Refused("http://192.168.1:5000/desc.xml", kGatewayIs1)},
        GatewayCase{"HostCaseMatters", "http://Gateway.lan:5000/desc.xml",
                    "gateway.lan", false,
                    Refused("http://Gateway.lan:5000/desc.xml",
                            {{6, "gateway address=gateway.lan"}})},
        GatewayCase{
            "HostByName", "http://gateway.lan:5000/desc.xml", "gateway.lan",
            true, Confirmed("http://gateway.lan:5000/desc.xml", "gateway.lan")},
        GatewayCase{"EmptyHostBeforeSlash", "http:///x", "192.168.1.1", false,
                    Refused("http:///x", kGatewayIs1)},
        GatewayCase{"EmptyHostBeforeColon", "http://:5000/x", "192.168.1.1",
                    false, Refused("http://:5000/x", kGatewayIs1)},
        // A host that runs to the end is refused before the lookup.
        GatewayCase{"NothingAfterHost", "http://192.168.1.1", "192.168.1.1",
                    false, Refused("http://192.168.1.1", {})},
        GatewayCase{"OtherScheme", "https://192.168.1.1:5000/desc.xml",
                    "192.168.1.1", false,
                    Refused("https://192.168.1.1:5000/desc.xml", {})},
        GatewayCase{"SchemeWithoutSlashes", "http:192.168.1.1:5000/desc.xml",
                    "192.168.1.1", false,
                    Refused("http:192.168.1.1:5000/desc.xml", {})},
        // The host ends at the first ":", so what follows it must be a
        // port: a userinfo there would hide the host the stack connects to.
        GatewayCase{
            "GatewayAsUserinfoOfARogue",
            "http://192.168.1.1:5000@192.168.1.66:5000/d.xml", "192.168.1.1",
            false,
            Refused("http://192.168.1.1:5000@192.168.1.66:5000/d.xml", {})},
        GatewayCase{
            "GatewayAsUserinfoWithoutPort",
            "http://192.168.1.1@192.168.1.66/d.xml", "192.168.1.1", false,
            Refused("http://192.168.1.1@192.168.1.66/d.xml", kGatewayIs1)},
        GatewayCase{
            "UserinfoBeforeTheGateway", "http://admin@192.168.1.1:5000/d.xml",
            "192.168.1.1", false,
            Refused("http://admin@192.168.1.1:5000/d.xml", kGatewayIs1)},
        GatewayCase{"AtSignAfterThePort", "http://192.168.1.1:5000@/d.xml",
                    "192.168.1.1", false,
                    Refused("http://192.168.1.1:5000@/d.xml", {})},
        GatewayCase{"PortWithLetters", "http://192.168.1.1:50x0/d.xml",
                    "192.168.1.1", false,
                    Refused("http://192.168.1.1:50x0/d.xml", {})},
        GatewayCase{"ColonWithoutPort", "http://192.168.1.1:/d.xml",
                    "192.168.1.1", false,
                    Refused("http://192.168.1.1:/d.xml", {})},
        GatewayCase{"PortThenQuery", "http://192.168.1.1:5000?x=1/d.xml",
                    "192.168.1.1", false,
                    Refused("http://192.168.1.1:5000?x=1/d.xml", {})},
        // The port plays no part, whatever number its digits give.
        GatewayCase{"PortZero", "http://192.168.1.1:0/d.xml", "192.168.1.1",
                    true,
                    Confirmed("http://192.168.1.1:0/d.xml", "192.168.1.1")},
        GatewayCase{"PortAboveTheRange", "http://192.168.1.1:65536/d.xml",
                    "192.168.1.1", true,
                    Confirmed("http://192.168.1.1:65536/d.xml", "192.168.1.1")},
        GatewayCase{
            "PortWithLeadingZeros", "http://192.168.1.1:005000/d.xml",
            "192.168.1.1", true,
            Confirmed("http://192.168.1.1:005000/d.xml", "192.168.1.1")},
        // The authority ends at a query, which no path may follow.
        GatewayCase{"QueryAfterTheHost", "http://192.168.1.1?x=1/d.xml",
                    "192.168.1.1", false,
                    Refused("http://192.168.1.1?x=1/d.xml", {})},
        // An IP literal is IPv6, never the IPv4 gateway, whatever it holds.
        GatewayCase{"IPv6Literal", "http://[2001:db8::1]:5000/d.xml",
                    "192.168.1.1", false,
                    Refused("http://[2001:db8::1]:5000/d.xml", kGatewayIs1)},
        GatewayCase{"GatewayInBrackets", "http://[192.168.1.1]:5000/d.xml",
                    "192.168.1.1", false,
                    Refused("http://[192.168.1.1]:5000/d.xml", kGatewayIs1)},
        GatewayCase{"EmptyBrackets", "http://[]:5000/d.xml", "192.168.1.1",
                    false, Refused("http://[]:5000/d.xml", {})},
        GatewayCase{"BracketAfterTheHost", "http://192.168.1.1]:5000/d.xml",
                    "192.168.1.1", false,
                    Refused("http://192.168.1.1]:5000/d.xml", {})},
        GatewayCase{
            "AtSignInThePath", "http://192.168.1.1:5000/a@b/d.xml",
            "192.168.1.1", true,
            Confirmed("http://192.168.1.1:5000/a@b/d.xml", "192.168.1.1")},
        GatewayCase{"GatewayUnknown", "http://192.168.1.1:5000/desc.xml",
                    nullptr, false,
                    Refused("http://192.168.1.1:5000/desc.xml",
                            {{3, "can not get gateway address"}})}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(DescriptionParseTest, GatewayLookupGetsATwentyByteBuffer) {
    // A gateway text of 19 characters still fits; the host must match it.
    {
        std::lock_guard<std::mutex> lock(fake::platformMutex());
        fake::platform().defaultGateway = "gw-name-of-19-chars";
    }
    ASSERT_NO_FATAL_FAILURE(ServeFixture("description/no-urlbase.xml"));
    EXPECT_EQ(ParseAt("http://gw-name-of-19-chars:5000/d.xml"), 0);
    // One more character is cut by the lookup, so no host can match.
    fake::ResetPlatform();
    {
        std::lock_guard<std::mutex> lock(fake::platformMutex());
        fake::platform().defaultGateway = "gw-name-of-20-chars!";
    }
    std::memset(&record_, 0, sizeof record_);
    EXPECT_EQ(ParseAt("http://gw-name-of-20-chars!:5000/d.xml"), -1);
    EXPECT_EQ(fake::LogTexts()[1], "gateway address=gw-name-of-20-chars");
}

// --- entry, download ------------------------------------------------------

TEST_F(DescriptionParseTest, ClosedWindowRefusesAtOnce) {
    ASSERT_NO_FATAL_FAILURE(ServeFixture("description/no-urlbase.xml"));
    upnpclient::CloseDiscoveryWindow(nullptr);
    const QUVO_UPNP before = record_;

    EXPECT_EQ(ParseAt(kLocation), -1);

    EXPECT_TRUE(fake::LogTexts().empty());
    EXPECT_TRUE(Downloads().empty());
    EXPECT_EQ(fake::platform().gatewayLookups, 0);
    EXPECT_TRUE(RecordIs(before));
}

TEST_F(DescriptionParseTest, AbsentRecordRefusesAtOnce) {
    ASSERT_NO_FATAL_FAILURE(ServeFixture("description/no-urlbase.xml"));
    const fake::Discovery discovery(kIPService, kLocation);
    EXPECT_EQ(QUVOUpnpIDescriptionParse(discovery.get(), nullptr), -1);
    EXPECT_TRUE(fake::LogTexts().empty());
    EXPECT_TRUE(Downloads().empty());
}

TEST_F(DescriptionParseTest, FailedDownloadIsOnlyLogged) {
    {
        std::lock_guard<std::mutex> lock(fake::stackMutex());
        fake::stack().downloadResult = UPNP_E_SOCKET_CONNECT;
    }
    const QUVO_UPNP before = record_;

    EXPECT_EQ(ParseAt(kLocation), -1);

    EXPECT_EQ(Downloads(), std::vector<std::string>{kLocation});
    const Lines expected{
        {6, std::string("url=") + kLocation},
        {6, "gateway address=192.168.1.1"},
        {6, std::string("[Flow] confirm ") + kLocation + " is gateway\n"},
        {3, std::string("download xml failed from ") + kLocation +
                ", upnp_errno=-204\n"}};
    EXPECT_EQ(fake::Log(), expected);
    EXPECT_EQ(fake::platform().log[3].format,
              "download xml failed from %s, upnp_errno=%d\n");
    EXPECT_TRUE(RecordIs(before));  // upnpErrno still 714
}

std::string FailedDownloadLine(int result) {
    return std::string("download xml failed from ") + kLocation +
           ", upnp_errno=" + std::to_string(result) + "\n";
}

// How the download ends: fetched once whatever the failure, and the stack's
// handle closed, except the one that a failed socket() leaves unset.
TEST_F(DescriptionParseTest, ADownloadIsFetchedOnceAndItsHandleClosed) {
    const std::string latin1 = fake::ReadFixture("description/latin1.xml");
    const struct {
        const char *label;
        int openResult;
        int httpStatus;
        int readResult;
        std::string body;
        int result;  // in the log line; 0: handed over
    } cases[] = {
        {"refused connection", UPNP_E_SOCKET_CONNECT, 200, 0, latin1,
         UPNP_E_SOCKET_CONNECT},
        {"no socket", UPNP_E_SOCKET_ERROR, 200, 0, latin1, UPNP_E_SOCKET_ERROR},
        {"no answer", UPNP_E_BAD_RESPONSE, 200, 0, latin1, UPNP_E_BAD_RESPONSE},
        {"an error reply", 0, 404, 0, latin1, UPNP_E_INVALID_URL},
        {"time-out in the body", 0, 200, UPNP_E_TIMEDOUT, latin1,
         UPNP_E_TIMEDOUT},
        {"not well-formed", 0, 200, 0, "<root><device>", UPNP_E_INVALID_DESC},
        {"Latin-1, read as such", 0, 200, 0, latin1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        StartAfresh();
        {
            std::lock_guard<std::mutex> lock(fake::stackMutex());
            auto &stack = fake::stack();
            stack.downloadResult = c.openResult;
            stack.httpStatus = c.httpStatus;
            stack.readResult = c.readResult;
            stack.descriptionXml = c.body;
        }
        EXPECT_EQ(ParseAt(kLocation), c.result == 0 ? 0 : -1);
        EXPECT_EQ(Downloads(), std::vector<std::string>{kLocation});
        std::lock_guard<std::mutex> lock(fake::stackMutex());
        EXPECT_EQ(fake::stack().openHandles, 0);
        EXPECT_FALSE(fake::stack().unsetHandleClosed);
        if (c.result != 0) {
            EXPECT_EQ(fake::LogTexts(3),
                      std::vector<std::string>{FailedDownloadLine(c.result)});
        }
    }
}

// The GET names the location's host and port exactly: the stack's own GET
// would send a HOST line of stray bytes.
TEST_F(DescriptionParseTest, TheRequestNamesTheLocationsHost) {
    ASSERT_NO_FATAL_FAILURE(ServeFixture("description/no-urlbase.xml"));
    ASSERT_EQ(ParseAt(kLocation), 0);
    std::lock_guard<std::mutex> lock(fake::stackMutex());
    const auto &requests = fake::stack().requests;
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, UPNP_HTTPMETHOD_GET);
    EXPECT_EQ(requests[0].headers,
              "HOST: 192.168.1.1:5000\r\nCONNECTION: close\r\n");
    EXPECT_EQ(requests[0].contentLength, UPNP_UNTIL_CLOSE);
}

// The body is read in pieces and never past 1 MiB, whether the reply
// tells its length or comes in chunks; a length over the bound is refused
// before anything of the body is read.
TEST_F(DescriptionParseTest, ADescriptionIsReadUpToOneMebibyte) {
    constexpr std::size_t kBound = 1 << 20;
    const std::string head =
        "<root><device><deviceType>urn:schemas-upnp-org:device:"
        "InternetGatewayDevice:1</deviceType><manufacturer>M</manufacturer>"
        "<serviceList><service><serviceType>urn:schemas-upnp-org:service:"
        "WANIPConnection:1</serviceType><controlURL>/c</controlURL></service>"
        "</serviceList><x>";
    const std::string tail = "</x></device></root>";
    const auto ofSize = [&](std::size_t size) {
        return head + std::string(size - head.size() - tail.size(), 'x') + tail;
    };
    const struct {
        const char *label;
        std::size_t size;
        bool chunked;
        int result;
        std::size_t mostRead;  // of the body
    } cases[] = {
        {"1 MiB with its length", kBound, false, 0, kBound},
        {"1 MiB in chunks", kBound, true, 0, kBound},
        {"one byte more, with its length", kBound + 1, false,
         UPNP_E_OUTOF_BOUNDS, 0},
        {"one byte more, in chunks", kBound + 1, true, UPNP_E_OUTOF_BOUNDS,
         kBound + 1},
        {"64 MiB in chunks", 64 * kBound, true, UPNP_E_OUTOF_BOUNDS,
         kBound + 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        StartAfresh();
        {
            std::lock_guard<std::mutex> lock(fake::stackMutex());
            fake::stack().descriptionXml = ofSize(c.size);
            fake::stack().chunked = c.chunked;
        }
        EXPECT_EQ(ParseAt(kLocation), c.result == 0 ? 0 : -1);
        std::lock_guard<std::mutex> lock(fake::stackMutex());
        EXPECT_LE(fake::stack().bytesRead, c.mostRead);
        EXPECT_LE(fake::stack().largestRead, 64u * 1024);
        EXPECT_EQ(fake::stack().openHandles, 0);
        if (c.result != 0) {
            EXPECT_EQ(fake::LogTexts(3),
                      std::vector<std::string>{FailedDownloadLine(c.result)});
        } else {
            EXPECT_STREQ(record_.szManufacturer, "M");
        }
    }
}

// Downloads run side by side, each in a buffer of its own: four whose
// bodies stall all read at once, and a fifth, which finds no buffer free,
// is refused when its own time limit has passed, with a line that says so.
TEST_F(DescriptionParseTest, DownloadsRunSideBySideAndAFifthWaitsItsTime) {
    ASSERT_NO_FATAL_FAILURE(ServeFixture("description/no-urlbase.xml"));
    constexpr int kStalled = 4;
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::atomic<int> reading{0};
    std::atomic<bool> fifthOpened{false};
    {
        std::lock_guard<std::mutex> lock(fake::stackMutex());
        fake::stack().onRead = [&reading, released] {
            ++reading;
            released.wait();
        };
        fake::stack().onDownload = [&fifthOpened] {
            std::lock_guard<std::mutex> lock(fake::stackMutex());
            if (fake::stack().downloads.size() == kStalled + 1)
                fifthOpened = true;
        };
    }
    const auto parse = [](QUVO_UPNP *record) {
        const fake::Discovery discovery(kIPService, kLocation);
        return QUVOUpnpIDescriptionParse(discovery.get(), record);
    };
    QUVO_UPNP records[kStalled + 1] = {};
    std::vector<std::thread> stalled;
    for (int i = 0; i < kStalled; ++i)
        stalled.emplace_back([&, i] { parse(&records[i]); });
    for (int i = 0; i < 5000 && reading < kStalled; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (reading != kStalled) {
        // One at a time: nothing more to see, and nothing left waiting.
        ADD_FAILURE() << reading << " downloads read at once";
        release.set_value();
        for (auto &thread : stalled) thread.join();
        return;
    }

    int fifth = 0;
    std::thread waiting([&] { fifth = parse(&records[kStalled]); });
    for (int i = 0; i < 5000 && !fifthOpened; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    {
        // The download's 30 seconds pass, on the stack's clock.
        std::lock_guard<std::mutex> lock(fake::stackMutex());
        fake::stack().now += 31;
    }
    waiting.join();
    release.set_value();
    for (auto &thread : stalled) thread.join();

    EXPECT_EQ(fifth, -1);
    EXPECT_EQ(reading, kStalled);
    EXPECT_EQ(records[kStalled].isGatewayFound, 0);
    const std::vector<std::string> errors = fake::LogTexts(3);
    EXPECT_NE(std::find(errors.begin(), errors.end(),
                        std::string("no buffer came free for the description "
                                    "at ") +
                            kLocation + ", not read\n"),
              errors.end());
    EXPECT_NE(std::find(errors.begin(), errors.end(),
                        FailedDownloadLine(UPNP_E_OUTOF_MEMORY)),
              errors.end());
}

TEST_F(DescriptionParseTest, AByteOrderMarkIsSkipped) {
    const std::string fixture = fake::ReadFixture("miniupnpd-igd1.xml");
    for (const std::string &body :
         {"\xEF\xBB\xBF" + fixture,
          // In front of a description that is not UTF-8 after all.
          "\xEF\xBB\xBF" + fake::ReadFixture("description/latin1.xml")}) {
        fake::ResetPlatform();
        std::memset(&record_, 0, sizeof record_);
        Serve(body);
        EXPECT_EQ(ParseAt(kLocation), 0);
        EXPECT_EQ(record_.isGatewayFound, 1);
        EXPECT_TRUE(fake::LogTexts(3).empty());
    }
}

TEST_F(DescriptionParseTest, UnparsableDescriptionIsAFailedDownload) {
    Serve("<root><device>");
    EXPECT_EQ(ParseAt(kLocation), -1);
    EXPECT_EQ(fake::LogTexts(3), std::vector<std::string>{
                                     std::string("download xml failed from ") +
                                     kLocation + ", upnp_errno=-107\n"});
}

TEST_F(DescriptionParseTest, ALatin1DescriptionIsReadAsUTF8) {
    ASSERT_NO_FATAL_FAILURE(ServeFixture("description/latin1.xml"));

    ASSERT_EQ(ParseAt(kLocation), 0);

    EXPECT_STREQ(record_.szManufacturer, "Caf\xC3\xA9 R\xC3\xA9seaux");
    EXPECT_STREQ(record_.szModelName, "Bo\xC3\xAEte \xC2\xB5");
    EXPECT_STREQ(record_.szIPActionURL, "http://192.168.1.1:5000/ctl/IPConn");
    EXPECT_EQ(Downloads(), std::vector<std::string>{kLocation});
    EXPECT_TRUE(fake::LogTexts(3).empty());
    Lines expected = DownloadLines(kLocation);
    expected.insert(expected.end() - 1,
                    {6, std::string("[Flow] description ") + kLocation +
                            " is not UTF-8, read as ISO-8859-1\n"});
    const Lines logged = fake::Log();
    ASSERT_GE(logged.size(), expected.size());
    EXPECT_EQ(Lines(logged.begin(), logged.begin() + expected.size()),
              expected);
}

TEST_F(DescriptionParseTest, Latin1DescriptionsAreReadOnSeveralThreadsAtOnce) {
    // The stack may run the parser on several threads; they share the one
    // conversion buffer, and none may read another's text.
    const std::string head =
        "<root><device><deviceType>urn:schemas-upnp-org:device:"
        "InternetGatewayDevice:1</deviceType><manufacturer>";
    const std::string tail =
        "</manufacturer><serviceList><service><serviceType>urn:schemas-upnp-"
        "org:service:WANIPConnection:1</serviceType><controlURL>/c</controlURL>"
        "</service></serviceList><x>" +
        std::string(100000, '\xE9') + "</x></device></root>";
    constexpr int kThreads = 4;
    QUVO_UPNP records[kThreads] = {};
    int results[kThreads] = {};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            for (int round = 0; round < 5; ++round) {
                std::memset(&records[i], 0, sizeof records[i]);
                const std::string maker = "M\xE9" + std::to_string(i);
                Serve(head + maker + tail);
                const fake::Discovery discovery(kIPService, kLocation);
                results[i] |=
                    QUVOUpnpIDescriptionParse(discovery.get(), &records[i]);
            }
        });
    }
    for (auto &thread : threads) thread.join();
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(results[i], 0);
        // Another thread may have served its maker in between, but every
        // maker read is whole, converted and one of the four.
        const std::string maker = records[i].szManufacturer;
        EXPECT_EQ(maker.substr(0, 3), "M\xC3\xA9");
        ASSERT_EQ(maker.size(), 4u);
        EXPECT_TRUE(maker[3] >= '0' && maker[3] < '0' + kThreads);
    }
}

TEST_F(DescriptionParseTest, ADescriptionThatStaysUnreadableIsAFailedDownload) {
    const std::string kFailed = std::string("download xml failed from ") +
                                kLocation + ", upnp_errno=-107\n";
    const struct {
        const char *label;
        std::string xml;
    } cases[] = {
        {"UTF-8, not well-formed", "<root><device>\xC3\xA9"},
        {"Latin-1, not well-formed", "<root><device>\xE9"},
        // One byte too many for the 1 MiB that a message may hold, once
        // each Latin-1 byte has become two.
        {"too large as UTF-8",
         "<root><a>" + std::string((1 << 19) - 10, '\xE9') + "a</a></root>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        fake::Reset();
        fake::ResetPlatform();
        Serve(c.xml);
        const QUVO_UPNP before = record_;
        EXPECT_EQ(ParseAt(kLocation), -1);
        EXPECT_EQ(fake::LogTexts(3), std::vector<std::string>{kFailed});
        EXPECT_EQ(Downloads(), std::vector<std::string>{kLocation});
        EXPECT_TRUE(RecordIs(before));
    }
}

TEST_F(DescriptionParseTest, ALatin1DescriptionThatJustFitsIsRead) {
    // 1 MiB exactly, once each Latin-1 byte has become two.
    const std::string head =
        "<root><device><deviceType>urn:schemas-upnp-org:device:"
        "InternetGatewayDevice:1</deviceType><manufacturer>\xE9</manufacturer>"
        "<serviceList><service><serviceType>urn:schemas-upnp-org:service:"
        "WANIPConnection:1</serviceType><controlURL>/c</controlURL></service>"
        "</serviceList><x>";
    const std::string tail = "</x></device></root>";
    const std::size_t room = (1u << 20) - head.size() - 1 - tail.size();
    Serve(head + std::string(room / 2, '\xE9') + std::string(room % 2, 'a') +
          tail);
    EXPECT_EQ(ParseAt(kLocation), 0);
    EXPECT_STREQ(record_.szManufacturer, "\xC3\xA9");
}

// --- reading the description --------------------------------------------

// What the reader makes of a description, as the hand-over would copy it.
struct Identity {
    const char *make;
    const char *model;
    const char *number;
};
struct Expected {
    int isIPService;
    int isPPPService;
    const char *ipURL;
    const char *pppURL;
    Identity identity;
};

struct DescriptionCase {
    const char *fixture;  // under tests/fixtures/
    upnpclient::DescriptionReading reading;
    Expected description;
    std::vector<std::string> errors = {};  // every level-3 line, in order
};

std::string NameOf(const char *fixture) {
    std::string name;
    bool upper = true;
    for (const char *p = fixture; *p != '\0' && *p != '.'; ++p) {
        if (*p == '/') {
            name.clear();
            upper = true;
        } else if (*p == '-') {
            upper = true;
        } else {
            name += upper ? static_cast<char>(std::toupper(*p)) : *p;
            upper = false;
        }
    }
    return name;
}

void PrintTo(const DescriptionCase &c, std::ostream *os) { *os << c.fixture; }

// A description as one text, so that a mismatch shows all of it.
std::string TextOf(const Expected &e) {
    return "IP=" + std::to_string(e.isIPService) +
           " PPP=" + std::to_string(e.isPPPService) + " IPURL=" + e.ipURL +
           " PPPURL=" + e.pppURL + " make=" + e.identity.make +
           " model=" + e.identity.model + " number=" + e.identity.number;
}

class DescriptionTest : public DescriptionParseTest,
                        public ::testing::WithParamInterface<DescriptionCase> {
};

TEST_P(DescriptionTest, YieldsItsDescription) {
    const DescriptionCase &c = GetParam();
    const std::string xml = fake::ReadFixture(c.fixture);
    ASSERT_FALSE(xml.empty()) << "missing fixture " << c.fixture;
    const upnpclient::XmlDocument document(fake::Parse(xml));
    ASSERT_NE(document.get(), nullptr);

    upnpclient::DescriptionRecord read;
    std::memset(&read, 0x5A, sizeof read);
    EXPECT_EQ(upnpclient::ReadDescription(document.get(), kLocation, &read),
              c.reading);

    EXPECT_EQ(fake::LogTexts(3), c.errors);
    const Expected &e = c.description;
    const Identity &identity = e.identity;
    std::vector<std::string> info;
    if (c.reading != upnpclient::DescriptionReading::kIdentityFailed)
        info.push_back(std::string("[FLow] brand=") + identity.make +
                       " model=" + identity.model +
                       " version=" + identity.number);
    EXPECT_EQ(fake::LogTexts(6), info);

    const QUVO_UPNP &r = read.record;
    EXPECT_EQ(TextOf({r.isIPService,
                      r.isPPPService,
                      r.szIPActionURL,
                      r.szPPPActionURL,
                      {r.szManufacturer, r.szModelName, r.szModelNumber}}),
              TextOf(e));
    // Nothing beyond the description is read into the record.
    EXPECT_EQ((std::vector<int>{r.isInit, r.isGatewayFound, r.upnpErrno,
                                r.clientHandle}),
              std::vector<int>(4, 0));
}

constexpr const char kIGD1[] =
    "urn:schemas-upnp-org:device:InternetGatewayDevice:1";
constexpr const char kWCD1[] =
    "urn:schemas-upnp-org:device:WANConnectionDevice:1";
const char *const kNoMode = "Cannot get mode information of gateway";
const char *const kIPControlURLNoURL =
    "controlURL of urn:schemas-upnp-org:service:WANIPConnection:1 holds a "
    "byte that no URL may hold, service skipped\n";
const char *const kIPControlURLTooLong =
    "controlURL of urn:schemas-upnp-org:service:WANIPConnection:1 does not "
    "fit an action URL, service skipped\n";

std::string NoIdentity(const char *deviceType) {
    return std::string("found ") + deviceType +
           " from XML, but cannot find any tag named 'manufacturer', "
           "'modelName', 'modelNumber' from description\n";
}

const std::string kIPURL = "http://192.168.1.1:5000/ctl/IPConn";
constexpr const char kIP[] = "http://192.168.1.1:5000/ctl/IPConn";
constexpr const char kPPP[] = "http://192.168.1.1:5000/ctl/PPPConn";
constexpr Identity kRoot{"Root Maker", "Root Model", "R-1"};
constexpr Identity kNone{"", "", ""};
constexpr Expected kNothing{0, 0, "", "", kNone};
constexpr auto kRead = upnpclient::DescriptionReading::kRead;
constexpr auto kIdentityFailed =
    upnpclient::DescriptionReading::kIdentityFailed;
constexpr auto kNoControlURL = upnpclient::DescriptionReading::kNoControlURL;

const auto kCaseName = [](const auto &info) {
    return NameOf(info.param.fixture);
};

// Descriptions as a real miniupnpd serves them, captured in the lab.
// Version 2 devices select no device, so make and model stay empty; its
// WANIPConnection:2 still gives the action URL.
INSTANTIATE_TEST_SUITE_P(
    Miniupnpd, DescriptionTest,
    ::testing::Values(
        DescriptionCase{
            "miniupnpd-igd1.xml",
            kRead,
            {1, 0, kIP, "", {"UPC Lab", "UPC Lab Gateway", "2.3.1-lab"}}},
        DescriptionCase{"miniupnpd-igd2.xml", kRead, {1, 0, kIP, "", kNone}}),
    kCaseName);

// The URL base of root-identity-wins is port 5555, so it also shows that
// URLBase is preferred to the location. The version 2 root's identity is
// not taken for the selected device below it, which has none. Where the
// walk stops at an empty element, the model name after it is empty as well
// but not reported. Blanks around the identity go; the blank in front of
// the control URL would end the URL where the stack reads it, so the
// service is skipped.
INSTANTIATE_TEST_SUITE_P(
    Identity, DescriptionTest,
    ::testing::Values(
        DescriptionCase{
            "description/root-identity-wins.xml",
            kRead,
            {1, 0, "http://192.168.1.1:5555/ctl/IPConn", "", kRoot}},
        DescriptionCase{"description/root-lacks-model-number.xml",
                        kRead,
                        {1, 0, kIP, "", {"Root Maker", "Root Model", "C-7"}}},
        DescriptionCase{
            "description/igd2-without-connection-device-1.xml",
            kRead,
            {1, 0, "http://192.168.1.1:5000/ctl/IPConn2", "", kNone}},
        DescriptionCase{
            "description/igd2-connection-device-1-without-identity.xml",
            kRead,
            {1, 0, kIP, "", kNone},
            {NoIdentity(kWCD1)}},
        DescriptionCase{"description/no-identity.xml",
                        kRead,
                        {1, 0, kIP, "", kNone},
                        {NoIdentity(kIGD1), NoIdentity(kWCD1)}},
        DescriptionCase{
            "description/root-device-type-empty.xml",
            kRead,
            {1, 0, kIP, "", {"Connection Maker", "Connection Model", "C-1"}}},
        DescriptionCase{"description/only-model-name.xml",
                        kRead,
                        {1, 0, kIP, "", {"", "Just A Model", ""}}},
        // What was read before the empty element stays in the reader's
        // record; the road hands none of it over.
        DescriptionCase{"description/empty-model-number.xml",
                        kIdentityFailed,
                        {0, 0, "", "", {"Root Maker", "Root Model", ""}},
                        {"Fail to get Model version information.", kNoMode}},
        DescriptionCase{"description/empty-manufacturer.xml",
                        kIdentityFailed,
                        kNothing,
                        {"Fail to get Manufacturer information.", kNoMode}},
        DescriptionCase{"description/no-device-type.xml",
                        kIdentityFailed,
                        kNothing,
                        {"cannot find any tag named \"deviceType\" from "
                         "description\n",
                         kNoMode}},
        DescriptionCase{"description/identity-blanks.xml",
                        kNoControlURL,
                        {1, 0, "", "", {"Blank Maker", "Blank Model", "3.0"}},
                        {kIPControlURLNoURL}},
        DescriptionCase{"description/device-type-blanks.xml",
                        kRead,
                        {1, 0, kIP, "", kNone}}),
    kCaseName);

// An IP service whose control URL cannot be used still counts as found,
// and actions go to the PPP service.
INSTANTIATE_TEST_SUITE_P(
    Services, DescriptionTest,
    ::testing::Values(
        DescriptionCase{
            "description/ppp-and-ip.xml", kRead, {1, 1, kIP, "", kRoot}},
        DescriptionCase{"description/ip-control-url-too-long.xml",
                        kRead,
                        {1, 1, "", "http://192.168.1.1:5000/ctl/PPP", kRoot},
                        {kIPControlURLTooLong}},
        DescriptionCase{
            "description/ppp-only.xml", kRead, {0, 1, "", kPPP, kRoot}},
        DescriptionCase{"description/ip-without-control-and-ppp.xml",
                        kRead,
                        {1, 1, "", kPPP, kRoot}},
        DescriptionCase{"description/two-ip-services.xml",
                        kRead,
                        {1, 0, "http://192.168.1.1:5000/ctl/IP2", "", kRoot}},
        DescriptionCase{"description/two-ip-second-without-control.xml",
                        kRead,
                        {1, 0, "http://192.168.1.1:5000/ctl/IP1", "", kRoot}},
        DescriptionCase{"description/ip-without-control.xml",
                        kNoControlURL,
                        {1, 0, "", "", kRoot}},
        DescriptionCase{"description/service-type-leading-blank.xml",
                        kNoControlURL,
                        {0, 0, "", "", kRoot}},
        DescriptionCase{"description/other-services-only.xml",
                        kNoControlURL,
                        {0, 0, "", "", kRoot}},
        DescriptionCase{"description/no-service-type.xml",
                        kNoControlURL,
                        {0, 0, "", "", kRoot},
                        {"cannot find any services\n"}}),
    kCaseName);

// "http://" is looked for with case, so the capitals' one is joined.
INSTANTIATE_TEST_SUITE_P(
    ActionURL, DescriptionTest,
    ::testing::Values(
        DescriptionCase{
            "description/urlbase-trailing-slash.xml",
            kRead,
            {1, 0, "http://192.168.1.1:5000//ctl/IPConn", "", kRoot}},
        DescriptionCase{
            "description/empty-urlbase.xml", kRead, {1, 0, kIP, "", kRoot}},
        DescriptionCase{
            "description/absolute-control-url.xml",
            kRead,
            {1, 0, "http://192.168.1.1:6000/abs/IPConn", "", kRoot}},
        DescriptionCase{
            "description/absolute-control-url-capitals.xml",
            kRead,
            {1, 0, "http://192.168.1.1:5555HTTP://192.168.1.1:6000/abs/IPConn",
             "", kRoot}}),
    kCaseName);

// The road of an announcement: the description's values go into the record
// whole, and nothing else of it is written; a description that is not read
// leaves it as it was.
TEST_F(DescriptionParseTest, TheRoadHandsTheDescriptionOver) {
    ASSERT_NO_FATAL_FAILURE(ServeFixture("description/ppp-and-ip.xml"));
    EXPECT_EQ(ParseAt(kLocation), 0);
    Lines expected = DownloadLines(kLocation);
    expected.push_back({6,
                        "[FLow] brand=Root Maker model=Root Model "
                        "version=R-1"});
    expected.push_back({6, std::string("[Flow] Copy Parse Result: "
                                       "IPActionURL:") +
                               kIP + " PPPActionURL:"});
    EXPECT_EQ(fake::Log(), expected);
    QUVO_UPNP handedOver{};
    handedOver.isGatewayFound = 1;
    handedOver.isIPService = 1;
    handedOver.isPPPService = 1;
    std::snprintf(handedOver.szIPActionURL, sizeof handedOver.szIPActionURL,
                  "%s", kIP);
    std::snprintf(handedOver.szManufacturer, sizeof handedOver.szManufacturer,
                  "Root Maker");
    std::snprintf(handedOver.szModelName, sizeof handedOver.szModelName,
                  "Root Model");
    std::snprintf(handedOver.szModelNumber, sizeof handedOver.szModelNumber,
                  "R-1");
    handedOver.upnpErrno = 714;
    handedOver.clientHandle = 42;
    EXPECT_TRUE(RecordIs(handedOver));

    StartAfresh();
    record_.upnpErrno = 714;
    ASSERT_NO_FATAL_FAILURE(ServeFixture("description/empty-model-number.xml"));
    const QUVO_UPNP before = record_;
    EXPECT_EQ(ParseAt(kLocation), -1);
    EXPECT_TRUE(RecordIs(before));
}

// Without URLBase the base is the location's scheme, host and port.
struct BaseCase {
    const char *location;
    const char *actionURL;
};

void PrintTo(const BaseCase &c, std::ostream *os) { *os << c.location; }

class LocationBaseTest : public DescriptionParseTest,
                         public ::testing::WithParamInterface<BaseCase> {};

TEST_P(LocationBaseTest, BaseComesFromTheLocation) {
    ASSERT_NO_FATAL_FAILURE(ServeFixture("description/no-urlbase.xml"));
    ASSERT_EQ(ParseAt(GetParam().location), 0);
    EXPECT_STREQ(record_.szIPActionURL, GetParam().actionURL);
}

INSTANTIATE_TEST_SUITE_P(
    Locations, LocationBaseTest,
    ::testing::Values(BaseCase{"http://192.168.1.1:5000/desc.xml",
                               "http://192.168.1.1:5000/ctl/IPConn"},
                      BaseCase{"HTTP://192.168.1.1/a/b/desc.xml",
                               "HTTP://192.168.1.1/ctl/IPConn"},
                      BaseCase{"http://192.168.1.1:80/",
                               "http://192.168.1.1:80/ctl/IPConn"},
                      BaseCase{"http://192.168.1.1:5000",
                               "http://192.168.1.1:5000/ctl/IPConn"}));

TEST_F(DescriptionParseTest, AControlURLThatDoesNotFitIsSkipped) {
    // An action URL has 511 characters at most; a control URL that would
    // make a longer one is not cut into another URL but left unused.
    const std::string base = "http://192.168.1.1:5000/" + std::string(400, 'b');
    const std::string absolute = "http://192.168.1.1:5000/";
    const struct {
        const char *label;
        std::string urlBase;                   // empty: none, so the location's
        std::vector<std::string> controlURLs;  // of WANIPConnection services
        std::string actionURL;                 // empty: no hand-over
    } cases[] = {
        {"joined with the base, one too long",
         base,
         {"/" + std::string(511 - base.size(), 'c')},
         ""},
        {"joined with the base, exactly 511",
         base,
         {"/" + std::string(510 - base.size(), 'c')},
         base + "/" + std::string(510 - base.size(), 'c')},
        {"600 characters after the location's base",
         "",
         {"/" + std::string(599, 'c')},
         ""},
        {"absolute, 512", "", {absolute + std::string(512 - 24, 'a')}, ""},
        {"absolute, exactly 511",
         base,
         {absolute + std::string(511 - 24, 'a')},
         absolute + std::string(511 - 24, 'a')},
        {"a second service that does not fit leaves the first's",
         "",
         {"/ctl/IP1", "/" + std::string(600, 'c')},
         "http://192.168.1.1:5000/ctl/IP1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        fake::ResetPlatform();
        std::memset(&record_, 0, sizeof record_);
        std::string services;
        for (const auto &controlURL : c.controlURLs)
            services +=
                "<service><serviceType>urn:schemas-upnp-org:service:"
                "WANIPConnection:1</serviceType><controlURL>" +
                controlURL + "</controlURL></service>";
        Serve(
            "<root>" +
            (c.urlBase.empty() ? "" : "<URLBase>" + c.urlBase + "</URLBase>") +
            "<device><deviceType>urn:schemas-upnp-org:device:"
            "InternetGatewayDevice:1</deviceType><manufacturer>" +
            std::string(600, 'm') + "</manufacturer><serviceList>" + services +
            "</serviceList></device></root>");

        EXPECT_EQ(ParseAt(kLocation), c.actionURL.empty() ? -1 : 0);
        EXPECT_EQ(std::string(record_.szIPActionURL), c.actionURL);
        const bool skipped = c.actionURL.empty() || c.controlURLs.size() > 1;
        EXPECT_EQ(fake::LogTexts(3),
                  skipped ? std::vector<std::string>{kIPControlURLTooLong}
                          : std::vector<std::string>{});
        if (!c.actionURL.empty()) {  // identity texts are cut, as ever
            EXPECT_EQ(std::string(record_.szManufacturer),
                      std::string(511, 'm'));
        }
    }
}

TEST_F(DescriptionParseTest, AControlURLWithBytesNoURLHoldsIsSkipped) {
    // The stack would send to the path before such a byte: another path
    // than the one the record shows.
    const struct {
        const char *label;
        std::string controlURL;
        std::string actionURL;  // empty: no hand-over
    } cases[] = {
        {"a space", "/ctl/IP Conn", ""},
        {"CR LF", "/ctl/IP\r\nConn", ""},
        {"a tab", "/ctl/\tIPConn", ""},
        {"a Latin-1 byte", "/ctl/IP\xE9", ""},
        {"a UTF-8 letter", "/ctl/IP\xC3\xA9", ""},
        {"a quote", "/ctl/\"IPConn", ""},
        {"a backslash", "/ctl\\IPConn", ""},
        {"absolute, with a space", "http://192.168.1.1:5000/a b", ""},
        {"every URL character", "/aZ09-._~:/?#[]@!$&'()*+,;=%20",
         "http://192.168.1.1:5000/aZ09-._~:/?#[]@!$&'()*+,;=%20"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        fake::ResetPlatform();
        std::memset(&record_, 0, sizeof record_);
        // Escaped, so that the DOM holds the byte itself.
        const auto xmlText = [](const std::string &text) {
            std::string out;
            for (const unsigned char ch : text)
                out += ch < 0x20 || ch == '"' || ch == '&' || ch == '<'
                           ? "&#" + std::to_string(ch) + ";"
                           : std::string(1, static_cast<char>(ch));
            return out;
        };
        Serve(
            "<root><device><deviceType>urn:schemas-upnp-org:device:"
            "InternetGatewayDevice:1</deviceType><modelName>M</modelName>"
            "<serviceList><service><serviceType>urn:schemas-upnp-org:service:"
            "WANIPConnection:1</serviceType><controlURL>" +
            xmlText(c.controlURL) +
            "</controlURL></service></serviceList></device></root>");

        EXPECT_EQ(ParseAt(kLocation), c.actionURL.empty() ? -1 : 0);
        EXPECT_EQ(std::string(record_.szIPActionURL), c.actionURL);
        EXPECT_EQ(fake::LogTexts(3),
                  c.actionURL.empty()
                      ? std::vector<std::string>{kIPControlURLNoURL}
                      : std::vector<std::string>{});
    }
}

// --- the version 2 identity ---------------------------------------------

// The identity read from InternetGatewayDevice:2 and WANConnectionDevice:2
// by the record's rule, while the record keeps only what version 1 gives.
struct Version2IdentityCase {
    const char *fixture;
    const char *recordMake;  // what the record holds, from version 1
    const char *make;
    const char *model;
    const char *number;
};

class Version2IdentityTest
    : public DescriptionParseTest,
      public ::testing::WithParamInterface<Version2IdentityCase> {};

TEST_P(Version2IdentityTest, IsReadBesideTheRecord) {
    const Version2IdentityCase &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(ServeFixture(c.fixture));
    ASSERT_EQ(ParseAt(kLocation), 0);
    EXPECT_STREQ(record_.szManufacturer, c.recordMake);

    QUVO_UPNP_IDENTITY identity;
    std::memset(&identity, 'x', sizeof identity);
    ASSERT_EQ(QUVOUpnpGatewayV2IdentityGet(&record_, &identity), 0);
    EXPECT_STREQ(identity.szManufacturer, c.make);
    EXPECT_STREQ(identity.szModelName, c.model);
    EXPECT_STREQ(identity.szModelNumber, c.number);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, Version2IdentityTest,
    ::testing::Values(
        Version2IdentityCase{"miniupnpd-igd2.xml", "", "UPC Lab",
                             "UPC Lab Gateway", "2.3.1-lab"},
        // The root comes first in document order, as for version 1.
        Version2IdentityCase{"description/igd2-without-connection-device-1.xml",
                             "", "Root Maker", "Root Model", "R-1"},
        Version2IdentityCase{
            "description/igd2-connection-device-1-without-identity.xml", "",
            "Root Maker", "Root Model", "R-1"},
        // A root without any of the three of its own takes them from its
        // subtree, the connection device's; blanks around a value go, as
        // in the record.
        Version2IdentityCase{
            "description/igd2-identity-in-connection-device.xml", "",
            "Connection Maker", "Connection Model", ""},
        // Where the record's rule fails the parse, this identity is only
        // not given: the parse goes on and delivers.
        Version2IdentityCase{"description/igd2-empty-model-number.xml", "", "",
                             "", ""},
        // Version 1 alone: the record has its identity, this one none.
        Version2IdentityCase{"miniupnpd-igd1.xml", "UPC Lab", "", "", ""}),
    kCaseName);

// Only a record that holds the gateway handed over last reads it.
TEST_F(DescriptionParseTest, TheVersion2IdentityIsOnlyTheHandedOverGateways) {
    ASSERT_NO_FATAL_FAILURE(ServeFixture("miniupnpd-igd2.xml"));
    QUVO_UPNP_IDENTITY identity;
    EXPECT_EQ(QUVOUpnpGatewayV2IdentityGet(&record_, &identity), -1);
    ASSERT_EQ(ParseAt(kLocation), 0);

    QUVO_UPNP other = record_;
    upnpclient::CopyText(other.szIPActionURL,
                         "http://192.168.1.1:5000/ctl/Other");
    std::memset(&identity, 'x', sizeof identity);
    EXPECT_EQ(QUVOUpnpGatewayV2IdentityGet(&other, &identity), -1);
    EXPECT_STREQ(identity.szManufacturer, "");
    other = record_;
    other.isGatewayFound = 0;
    EXPECT_EQ(QUVOUpnpGatewayV2IdentityGet(&other, &identity), -1);
    EXPECT_EQ(QUVOUpnpGatewayV2IdentityGet(nullptr, &identity), -1);
    EXPECT_EQ(QUVOUpnpGatewayV2IdentityGet(&record_, nullptr), -1);
    EXPECT_EQ(QUVOUpnpGatewayV2IdentityGet(&record_, &identity), 0);
    EXPECT_STREQ(identity.szManufacturer, "UPC Lab");
}

// --- the hand-over -------------------------------------------------------

TEST_F(DescriptionParseTest, FirstDeliveryWins) {
    ASSERT_NO_FATAL_FAILURE(ServeFixture("description/root-identity-wins.xml"));
    ASSERT_EQ(ParseAt(kLocation), 0);
    const QUVO_UPNP first = record_;
    fake::ResetPlatform();

    // A later description, with other values, is downloaded and read, but
    // only the earlier result is logged.
    ASSERT_NO_FATAL_FAILURE(ServeFixture("description/ppp-only.xml"));
    EXPECT_EQ(ParseAt("http://192.168.1.1:6000/other.xml"), 0);

    EXPECT_TRUE(RecordIs(first));
    EXPECT_EQ(Downloads().size(), 2u);
    const std::vector<std::string> info = fake::LogTexts(6);
    ASSERT_FALSE(info.empty());
    EXPECT_EQ(info.back(),
              "[Flow] Copy Parse Result: IPActionURL:"
              "http://192.168.1.1:5555/ctl/IPConn PPPActionURL:");
    EXPECT_EQ(fake::platform().log.back().format,
              "[Flow] Copy Parse Result: IPActionURL:%s PPPActionURL:%s");
}

TEST_F(DescriptionParseTest, WindowClosingDuringTheDownloadKeepsTheRecord) {
    ASSERT_NO_FATAL_FAILURE(ServeFixture("description/root-identity-wins.xml"));
    bool closed = false;
    {
        std::lock_guard<std::mutex> lock(fake::stackMutex());
        fake::stack().onDownload = [&closed] {
            // Initialisation's close; the parser must not hold the lock
            // across the download.
            if (pthread_mutex_trylock(&DiscoveryMutex()) != 0) return;
            pthread_mutex_unlock(&DiscoveryMutex());
            upnpclient::CloseDiscoveryWindow(nullptr);
            closed = true;
        };
    }
    const QUVO_UPNP before = record_;

    EXPECT_EQ(ParseAt(kLocation), -1);

    ASSERT_TRUE(closed) << "the discovery lock was held during the download";
    EXPECT_TRUE(RecordIs(before));
    // The document was read in full; only the hand-over refused.
    const std::vector<std::string> info = fake::LogTexts(6);
    ASSERT_FALSE(info.empty());
    EXPECT_EQ(info.back(),
              "[FLow] brand=Root Maker model=Root Model version=R-1");
    EXPECT_TRUE(fake::LogTexts(3).empty());
}

TEST_F(DescriptionParseTest, HandOverWaitsForTheDiscoveryLock) {
    ASSERT_NO_FATAL_FAILURE(ServeFixture("description/root-identity-wins.xml"));
    const QUVO_UPNP before = record_;
    const auto brandLogged = [] {
        for (const auto &text : fake::LogTexts(6))
            if (text.rfind("[FLow] brand=", 0) == 0) return true;
        return false;
    };

    pthread_mutex_lock(&DiscoveryMutex());
    int result = 1;
    std::atomic<bool> returned{false};
    std::thread parser([&] {
        result = ParseAt(kLocation);
        returned = true;
    });
    // The brand line comes right before the hand-over; give the parser
    // every chance to write the record if it did so without the lock.
    while (!brandLogged() && !returned) std::this_thread::yield();
    for (int i = 0; i < 1000; ++i) std::this_thread::yield();
    const bool returnedWhileLocked = returned;
    const bool untouchedWhileLocked = RecordIs(before);
    const std::size_t linesWhileLocked = fake::LogTexts().size();
    pthread_mutex_unlock(&DiscoveryMutex());
    parser.join();

    EXPECT_FALSE(returnedWhileLocked) << "returned without the hand-over";
    EXPECT_TRUE(untouchedWhileLocked);
    EXPECT_EQ(linesWhileLocked, fake::LogTexts().size() - 1)
        << "the hand-over line was logged outside the lock";
    EXPECT_EQ(result, 0);
    EXPECT_EQ(record_.isGatewayFound, 1);
    EXPECT_STREQ(record_.szIPActionURL, "http://192.168.1.1:5555/ctl/IPConn");
    // And the lock is not left held.
    ASSERT_EQ(pthread_mutex_trylock(&DiscoveryMutex()), 0);
    pthread_mutex_unlock(&DiscoveryMutex());
}

// --- what the hand-over remembers of the IP service ------------------------

// A description of the root device with these WANIPConnection services,
// each with its control URL when it has one.
std::string WithIPServices(
    const std::vector<std::pair<std::string, std::string>> &services) {
    std::string xml =
        "<root><device><deviceType>"
        "urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>"
        "<manufacturer>M</manufacturer><serviceList>";
    for (const auto &[type, controlURL] : services)
        xml += "<service><serviceType>urn:schemas-upnp-org:service:" + type +
               "</serviceType>" +
               (controlURL.empty()
                    ? std::string()
                    : "<controlURL>" + controlURL + "</controlURL>") +
               "</service>";
    return xml + "</serviceList></device></root>";
}

int RememberedVersion(const std::string &actionURL) {
    return upnpclient::IPServiceVersion(actionURL.c_str());
}

void Forget(const std::string &actionURL) {
    upnpclient::DiscoveryLock lock;
    upnpclient::RememberServiceFacts(actionURL.c_str(), {});
}

TEST_F(DescriptionParseTest, RemembersTheVersionOfTheIPServiceItDelivers) {
    const struct {
        const char *name;
        std::vector<std::pair<std::string, std::string>> services;
        int version;
    } cases[] = {
        {"version 1", {{"WANIPConnection:1", "/ctl/IPConn"}}, 1},
        {"version 2", {{"WANIPConnection:2", "/ctl/IPConn"}}, 2},
        {"version 3", {{"WANIPConnection:3", "/ctl/IPConn"}}, 3},
        // The service whose control URL is used tells.
        {"a later one without a control URL",
         {{"WANIPConnection:2", "/ctl/IPConn"}, {"WANIPConnection:1", ""}},
         2},
        {"the later of two",
         {{"WANIPConnection:2", "/ctl/IPConn"},
          {"WANIPConnection:1", "/ctl/IPConn"}},
         1},
        {"a version that is no number",
         {{"WANIPConnection:2x", "/ctl/IPConn"}},
         0},
        {"a version with a blank", {{"WANIPConnection: 2", "/ctl/IPConn"}}, 0},
    };
    for (const auto &c : cases) {
        SetUp();
        Forget(kIPURL);
        Serve(WithIPServices(c.services));
        ASSERT_EQ(ParseAt(kLocation), 0) << c.name;
        EXPECT_EQ(record_.szIPActionURL, kIPURL) << c.name;
        EXPECT_EQ(RememberedVersion(kIPURL), c.version) << c.name;
    }
}

TEST_F(DescriptionParseTest, RemembersMiniupnpdsVersion2) {
    Forget(kIPURL);
    ASSERT_NO_FATAL_FAILURE(ServeFixture("miniupnpd-igd2.xml"));
    ASSERT_EQ(ParseAt("http://192.168.1.1:5000/rootDesc.xml"), 0);
    EXPECT_EQ(RememberedVersion(kIPURL), 2);
}

// Only a delivery speaks for the record's URL: a later description of the
// same URL that the record does not take leaves it as it was.
TEST_F(DescriptionParseTest, AnUndeliveredDescriptionChangesNothing) {
    Forget(kIPURL);
    Serve(WithIPServices({{"WANIPConnection:1", "/ctl/IPConn"}}));
    ASSERT_EQ(ParseAt(kLocation), 0);
    Serve(WithIPServices({{"WANIPConnection:2", "/ctl/IPConn"}}));
    ASSERT_EQ(ParseAt(kLocation), 0);
    EXPECT_EQ(RememberedVersion(kIPURL), 1);
}

// The IPv6 firewall's control URL is taken in the same walk and kept
// beside the record, composed like the action URL; the IP service is
// delivered whatever the firewall's URL is.
TEST_F(DescriptionParseTest, RemembersTheFirewallsControlURL) {
    const struct {
        const char *name;
        std::vector<std::pair<std::string, std::string>> services;
        const char *firewallURL;  // nullptr: none
    } cases[] = {
        {"relative",
         {{"WANIPConnection:2", "/ctl/IPConn"},
          {"WANIPv6FirewallControl:1", "/ctl/IP6FCtl"}},
         "http://192.168.1.1:5000/ctl/IP6FCtl"},
        {"absolute",
         {{"WANIPv6FirewallControl:1", "http://192.168.1.1:5001/fw"},
          {"WANIPConnection:1", "/ctl/IPConn"}},
         "http://192.168.1.1:5001/fw"},
        {"none", {{"WANIPConnection:1", "/ctl/IPConn"}}, nullptr},
        {"without a control URL",
         {{"WANIPConnection:1", "/ctl/IPConn"},
          {"WANIPv6FirewallControl:1", ""}},
         nullptr},
        {"with a byte no URL holds",
         {{"WANIPConnection:1", "/ctl/IPConn"},
          {"WANIPv6FirewallControl:1", "/ctl/IP6 FCtl"}},
         nullptr},
        {"another service's prefix",
         {{"WANIPConnection:1", "/ctl/IPConn"},
          {"WANIPv6FirewallControlX:1", "/ctl/IP6FCtl"}},
         nullptr},
    };
    for (const auto &c : cases) {
        SetUp();
        Forget(kIPURL);
        Serve(WithIPServices(c.services));
        ASSERT_EQ(ParseAt(kLocation), 0) << c.name;
        ASSERT_EQ(record_.szIPActionURL, kIPURL) << c.name;
        char url[upnpclient::kTextSize] = {};
        const bool found = upnpclient::FirewallControlURL(kIPURL.c_str(), url);
        EXPECT_EQ(found, c.firewallURL != nullptr) << c.name;
        EXPECT_STREQ(url, c.firewallURL == nullptr ? "" : c.firewallURL)
            << c.name;
    }
}

TEST_F(DescriptionParseTest, RemembersMiniupnpdsFirewall) {
    Forget(kIPURL);
    ASSERT_NO_FATAL_FAILURE(ServeFixture("miniupnpd-igd2.xml"));
    ASSERT_EQ(ParseAt("http://192.168.1.1:5000/rootDesc.xml"), 0);
    char url[upnpclient::kTextSize] = {};
    ASSERT_TRUE(upnpclient::FirewallControlURL(kIPURL.c_str(), url));
    EXPECT_STREQ(url, "http://192.168.1.1:5000/ctl/IP6FCtl");
}

}  // namespace
