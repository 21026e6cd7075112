// SPDX-License-Identifier: BSD-3-Clause
// Reading the gateway's external (WAN-side) address.
#include <cstring>
#include <string>
#include <vector>

#include "gateway_script.h"
#include "library_test.h"

namespace {

using script::Line;

const Line kSummary = {3, "Fail to get gateway's external IP"};

class ExternalIPTest : public LibraryTest {
protected:
    void SetUp() override { Fresh(); }

    void Fresh() {
        LibraryTest::SetUp();
        record = ReadyRecord();
        record->upnpErrno = 4321;
        std::memset(address, 'X', sizeof address);
        std::snprintf(address, sizeof address, "previous");
    }

    static void Accepts(bool accepted) {
        std::lock_guard<std::mutex> lock(fake::platformMutex());
        fake::platform().externalIPAccepted = accepted;
    }
    static std::vector<std::string> Checks() {
        std::lock_guard<std::mutex> lock(fake::platformMutex());
        return fake::platform().externalIPChecks;
    }

    QUVO_UPNP *record = nullptr;
    char address[64];
};

TEST_F(ExternalIPTest, AnAcceptedAddressIsHandedOver) {
    record->clientHandle = 77;
    GatewayAnswers(fake::Response({{"NewExternalIPAddress", "203.0.113.7"}}));
    EXPECT_EQ(QUVOUpnpGatewayExternalIPGet(address, sizeof address, record), 0);
    EXPECT_STREQ(address, "203.0.113.7");
    EXPECT_EQ(Checks(), std::vector<std::string>{"203.0.113.7"});
    EXPECT_TRUE(script::Log().empty());
    EXPECT_EQ(record->upnpErrno, 4321);
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].name, "GetExternalIPAddress");
    EXPECT_TRUE(sent[0].args.empty());
    EXPECT_EQ(sent[0].handle, 77);
    EXPECT_EQ(sent[0].controlURL, script::kControlURL);
    EXPECT_EQ(sent[0].serviceType, script::kIPService);
}

TEST_F(ExternalIPTest, AnAnswerWithoutAddressTextFails) {
    const struct {
        const char *label;
        fake::Answer answer;
    } cases[] = {
        {"element absent", fake::Response({{"NewOtherThing", "1.2.3.4"}})},
        {"element empty", fake::Response({{"NewExternalIPAddress", ""}})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        Fresh();
        GatewayAnswers(c.answer);
        EXPECT_EQ(QUVOUpnpGatewayExternalIPGet(address, sizeof address, record),
                  -1);
        EXPECT_STREQ(address, "previous");
        EXPECT_TRUE(Checks().empty());
        EXPECT_EQ(
            script::LogFormats(),
            (std::vector<std::string>{
                "Failed to QUVOUpnpIFirstNodeText, errno=%s/%d\n", "%s"}));
        const auto log = script::Log();
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(log[0].level, 3);
        EXPECT_EQ(
            log[0].text.rfind("Failed to QUVOUpnpIFirstNodeText, errno=", 0),
            0u);
        EXPECT_EQ(log[0].text.back(), '\n');
        EXPECT_EQ(log[1], kSummary);
        EXPECT_EQ(record->upnpErrno, 4321);
    }
}

TEST_F(ExternalIPTest, ARejectedAddressStaysInTheBuffer) {
    Accepts(false);
    GatewayAnswers(fake::Response({{"NewExternalIPAddress", "10.0.0.1"}}));
    EXPECT_EQ(QUVOUpnpGatewayExternalIPGet(address, sizeof address, record),
              -1);
    EXPECT_STREQ(address, "10.0.0.1");
    EXPECT_EQ(Checks(), std::vector<std::string>{"10.0.0.1"});
    EXPECT_EQ(script::Log(),
              (std::vector<Line>{{3, "QUVOIsExternalIP=10.0.0.1 is not valid"},
                                 kSummary}));
}

TEST_F(ExternalIPTest, ASmallBufferCutsTheTextThatIsJudged) {
    const struct {
        int bufSize;
        const char *text;
    } cases[] = {{8, "203.0.1"}, {1, ""}, {13, "203.0.113.77"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bufSize);
        Fresh();
        std::memset(address, 'X', sizeof address);
        GatewayAnswers(
            fake::Response({{"NewExternalIPAddress", "203.0.113.77"}}));
        EXPECT_EQ(QUVOUpnpGatewayExternalIPGet(address, c.bufSize, record), 0);
        EXPECT_STREQ(address, c.text);
        EXPECT_EQ(address[c.bufSize], 'X') << "written beyond bufSize";
        EXPECT_EQ(Checks(), std::vector<std::string>{c.text});
    }
}

TEST_F(ExternalIPTest, ABufferWithoutRoomIsRefused) {
    GatewayAnswers(fake::Response({{"NewExternalIPAddress", "203.0.113.7"}}));
    for (const int bufSize : {0, -1}) {
        SCOPED_TRACE(bufSize);
        EXPECT_EQ(QUVOUpnpGatewayExternalIPGet(address, bufSize, record), -1);
    }
    // What the buffer held before is not passed off as the gateway's.
    EXPECT_STREQ(address, "previous");
    EXPECT_TRUE(Checks().empty());
    EXPECT_TRUE(Sent().empty());
    EXPECT_TRUE(script::Log().empty());
}

TEST_F(ExternalIPTest, ARefusedActionGivesThreeLines) {
    for (const int code : {501, 402, -207}) {
        SCOPED_TRACE(code);
        Fresh();
        GatewayAnswers(fake::Fault(code));
        EXPECT_EQ(QUVOUpnpGatewayExternalIPGet(address, sizeof address, record),
                  -1);
        EXPECT_EQ(
            script::Log(),
            (std::vector<Line>{
                {3, "Send action failed, error code: " + std::to_string(code)},
                {3, "failed to get external IP by using upnp, ret=-1\n"},
                kSummary}));
        EXPECT_EQ(record->upnpErrno, 4321);
        EXPECT_STREQ(address, "previous");
        EXPECT_TRUE(Checks().empty());
    }
}

TEST_F(ExternalIPTest, AnActionThatCannotBeBuiltIsNotSent) {
    {
        std::lock_guard<std::mutex> lock(fake::stackMutex());
        fake::stack().makeActionFails = true;
    }
    EXPECT_EQ(QUVOUpnpGatewayExternalIPGet(address, sizeof address, record),
              -1);
    EXPECT_EQ(script::Log(),
              (std::vector<Line>{
                  {3, "Cannot allocate action document"},
                  {3, "failed to get external IP by using upnp, ret=-1\n"},
                  kSummary}));
    EXPECT_TRUE(Sent().empty());
}

TEST_F(ExternalIPTest, WithoutAControlURLNothingIsSent) {
    record->szIPActionURL[0] = '\0';
    EXPECT_EQ(QUVOUpnpGatewayExternalIPGet(address, sizeof address, record),
              -1);
    EXPECT_EQ(
        script::Log(),
        (std::vector<Line>{{3, "failed to find WAN Action and WAN Action URL"},
                           kSummary}));
    EXPECT_TRUE(Sent().empty());
}

TEST_F(ExternalIPTest, NeverInitialisedOrMissingArguments) {
    GatewayAnswers(fake::Response({{"NewExternalIPAddress", "203.0.113.7"}}));
    EXPECT_EQ(QUVOUpnpGatewayExternalIPGet(nullptr, 16, record), -1);
    EXPECT_EQ(QUVOUpnpGatewayExternalIPGet(address, sizeof address, nullptr),
              -1);
    EXPECT_TRUE(script::Log().empty());
    record->isInit = 0;
    EXPECT_EQ(QUVOUpnpGatewayExternalIPGet(address, sizeof address, record),
              -1);
    EXPECT_EQ(script::Log(),
              (std::vector<Line>{{3, "libupnp SDK not initiate"}}));
    EXPECT_TRUE(Sent().empty());
    EXPECT_STREQ(address, "previous");
}

}  // namespace

namespace {

// What kind of address the gateway answered, and what each kind leaves in
// the buffer and in upnpErrno.
TEST_F(ExternalIPTest, CheckTellsTheKindOfEveryAnswer) {
    const struct {
        const char *label;
        fake::Answer answer;
        bool platformAccepts;
        int kind;
        const char *address;  // what the buffer holds after the call
        int upnpErrno;
    } cases[] = {
        {"public", fake::Response({{"NewExternalIPAddress", "203.0.113.7"}}),
         true, QUVO_UPNP_EXTERNAL_PUBLIC, "203.0.113.7", 0},
        {"empty", fake::Response({{"NewExternalIPAddress", ""}}), false,
         QUVO_UPNP_EXTERNAL_NONE, "", 0},
        {"zero", fake::Response({{"NewExternalIPAddress", "0.0.0.0"}}), false,
         QUVO_UPNP_EXTERNAL_NONE, "0.0.0.0", 0},
        {"carrier-grade, lowest",
         fake::Response({{"NewExternalIPAddress", "100.64.0.0"}}), false,
         QUVO_UPNP_EXTERNAL_SHARED, "100.64.0.0", 0},
        {"carrier-grade",
         fake::Response({{"NewExternalIPAddress", "100.64.1.2"}}), false,
         QUVO_UPNP_EXTERNAL_SHARED, "100.64.1.2", 0},
        {"carrier-grade, highest",
         fake::Response({{"NewExternalIPAddress", "100.127.255.255"}}), false,
         QUVO_UPNP_EXTERNAL_SHARED, "100.127.255.255", 0},
        {"just above carrier-grade",
         fake::Response({{"NewExternalIPAddress", "100.128.0.1"}}), false,
         QUVO_UPNP_EXTERNAL_PRIVATE, "100.128.0.1", 0},
        {"private", fake::Response({{"NewExternalIPAddress", "10.99.0.2"}}),
         false, QUVO_UPNP_EXTERNAL_PRIVATE, "10.99.0.2", 0},
        {"no address", fake::Response({{"NewExternalIPAddress", "lab"}}), false,
         -1, "previous", UPNP_E_BAD_RESPONSE},
        {"no element", fake::Response({}), false, -1, "previous",
         UPNP_E_BAD_RESPONSE},
        {"refused", fake::Fault(501), true, -1, "previous", 501},
        {"no connection", fake::Answer{UPNP_E_SOCKET_CONNECT, "", false, ""},
         true, -1, "previous", UPNP_E_SOCKET_CONNECT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        Fresh();
        GatewayAnswers(c.answer);
        Accepts(c.platformAccepts);
        EXPECT_EQ(
            QUVOUpnpGatewayExternalIPCheck(address, sizeof address, record),
            c.kind);
        EXPECT_STREQ(address, c.address);
        EXPECT_EQ(record->upnpErrno, c.upnpErrno);
    }
}

TEST_F(ExternalIPTest, CheckJudgesTheWholeTextAndCutsOnlyTheCopy) {
    GatewayAnswers(fake::Response({{"NewExternalIPAddress", "100.64.1.2"}}));
    Accepts(false);
    char small[4] = "abc";
    EXPECT_EQ(QUVOUpnpGatewayExternalIPCheck(small, sizeof small, record),
              QUVO_UPNP_EXTERNAL_SHARED);
    EXPECT_STREQ(small, "100");
}

TEST_F(ExternalIPTest, CheckSendsNothingWithoutAReadyRecord) {
    record->isInit = 0;
    EXPECT_EQ(QUVOUpnpGatewayExternalIPCheck(address, sizeof address, record),
              -1);
    EXPECT_EQ(QUVOUpnpGatewayExternalIPCheck(address, 0, record), -1);
    EXPECT_EQ(QUVOUpnpGatewayExternalIPCheck(nullptr, 16, record), -1);
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(record->upnpErrno, 4321);
}

}  // namespace
