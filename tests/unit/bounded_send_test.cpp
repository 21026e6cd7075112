// SPDX-License-Identifier: BSD-3-Clause
// SOAP actions under a thread's deadline: the request as the stack writes
// it, its answer read as the stack reads one, and the time each exchange is
// given, over a stand-in for the socket.
#include "portmap/bounded_send.h"

#include <unistd.h>
#include <upnp/upnptools.h>

#include <memory>
#include <string>
#include <vector>

#include "gateway_script.h"
#include "library_test.h"
#include "upnpclient.h"

namespace {

using upnpclient::ExchangeDeadline;
using upnpclient::HttpAnswerEnd;
using upnpclient::SendAction;

constexpr char kXml[] = "CONTENT-TYPE: text/xml; charset=\"utf-8\"\r\n";

std::string Envelope(const std::string &body) {
    return "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
           "<s:Body>" +
           body + "</s:Body></s:Envelope>";
}

std::string WithLength(const std::string &status, const std::string &type,
                       const std::string &body) {
    return "HTTP/1.1 " + status + "\r\n" + type +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string Fault(const std::string &code) {
    return Envelope(
        "<s:Fault><faultcode>s:Client</faultcode><detail>"
        "<UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>" +
        code + "</errorCode></UPnPError></detail></s:Fault>");
}

const std::string kAnswer = Envelope(
    "<u:DeletePortMappingResponse "
    "xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\"/>");

class BoundedSendTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        action_.reset(UpnpMakeAction("DeletePortMapping", script::kIPService, 1,
                                     "NewExternalPort", "8080", nullptr));
    }

    // The stand-in socket answers each exchange with the next reply, the
    // last one again once they are used up (the stand-in's function is
    // copied for each exchange, so the count lives outside it).
    static void Replies(std::vector<std::string> replies) {
        auto next = std::make_shared<std::size_t>(0);
        std::lock_guard<std::mutex> lock(fake::stackMutex());
        fake::stack().soapExchange = [replies, next](const std::string &,
                                                     std::string *reply) {
            *reply = replies[*next < replies.size() ? (*next)++ : *next - 1];
            return 0L;
        };
    }

    static std::vector<fake::Stack::SoapExchange> Exchanges() {
        std::lock_guard<std::mutex> lock(fake::stackMutex());
        return fake::stack().soapExchanges;
    }

    int Send(const char *url = script::kControlURL) {
        response_.reset(nullptr);
        return SendAction(42, url, script::kIPService, action_.get(),
                          response_.receive());
    }

    upnpclient::XmlDocument action_;
    upnpclient::XmlDocument response_;
};

TEST_F(BoundedSendTest, WithoutADeadlineTheStackSends) {
    GatewayAnswers(fake::Response({}));
    EXPECT_EQ(Send(), 0);
    ASSERT_EQ(Sent().size(), 1u);
    EXPECT_EQ(Sent()[0].handle, 42);
    EXPECT_TRUE(Exchanges().empty());
}

TEST_F(BoundedSendTest, WritesTheRequestAsTheStackDoes) {
    Replies({WithLength("200 OK", kXml, kAnswer)});
    const ExchangeDeadline deadline(5000);
    EXPECT_EQ(Send(), 0);
    EXPECT_TRUE(Sent().empty());
    const auto exchanges = Exchanges();
    ASSERT_EQ(exchanges.size(), 1u);
    EXPECT_EQ(exchanges[0].endpoint, "192.168.1.1 5000");
    const std::string &request = exchanges[0].request;
    const std::size_t bodyAt = request.find("\r\n\r\n") + 4;
    const std::string body = request.substr(bodyAt);
    EXPECT_EQ(request.substr(0, bodyAt),
              "POST /ctl/IPConn HTTP/1.1\r\nHOST: 192.168.1.1:5000\r\n"
              "CONTENT-LENGTH: " +
                  std::to_string(body.size()) +
                  "\r\nCONTENT-TYPE: text/xml; charset=\"utf-8\"\r\n"
                  "SOAPACTION: \"" +
                  script::kIPService + "#DeletePortMapping\"\r\nUSER-AGENT: " +
                  request.substr(request.find("USER-AGENT: ") + 12,
                                 request.find("\r\n\r\n") -
                                     request.find("USER-AGENT: ") - 12) +
                  "\r\n\r\n");
    EXPECT_NE(request.find("UPnP/1.0, Portable SDK for UPnP devices/"),
              std::string::npos);
    EXPECT_EQ(body.rfind("<s:Envelope ", 0), 0u);
    EXPECT_NE(body.find("<s:Body><u:DeletePortMapping xmlns:u=\"" +
                        std::string(script::kIPService) + "\">"),
              std::string::npos);
    EXPECT_NE(body.find("<NewExternalPort>8080</NewExternalPort>"),
              std::string::npos);
    EXPECT_EQ(body.substr(body.size() - 28),
              "</s:Body>\r\n</s:Envelope>\r\n\r\n");
    EXPECT_GT(exchanges[0].timeoutMs, 4000);
    EXPECT_LE(exchanges[0].timeoutMs, 5000);
    ASSERT_NE(response_.get(), nullptr);
    EXPECT_NE(upnpclient::FindElement(
                  response_.get(),
                  [](IXML_Node *element) {
                      return std::string(ixmlNode_getLocalName(element)) ==
                             "DeletePortMappingResponse";
                  }),
              nullptr);
}

TEST_F(BoundedSendTest, AnIPv6ControlURLKeepsItsBrackets) {
    Replies({WithLength("200 OK", kXml, kAnswer)});
    const ExchangeDeadline deadline(5000);
    EXPECT_EQ(Send("http://[2001:db8::1]:5000/ctl"), 0);
    const auto exchanges = Exchanges();
    ASSERT_EQ(exchanges.size(), 1u);
    EXPECT_EQ(exchanges[0].endpoint, "2001:db8::1 5000");
    EXPECT_EQ(exchanges[0].request.rfind(
                  "POST /ctl HTTP/1.1\r\nHOST: [2001:db8::1]:5000\r\n", 0),
              0u);
}

TEST_F(BoundedSendTest, URLsItCannotBoundAreLeftToTheStack) {
    GatewayAnswers(fake::Response({}));
    const ExchangeDeadline deadline(5000);
    for (const char *url :
         {"http://router.example:5000/ctl", "https://192.168.1.1:5000/ctl",
          "http://192.168.1.1:99999/ctl", "http://192.168.1.1: 5000/ctl",
          "http://192.168.1.1:+5000/ctl", "http://[2001:db8::1/ctl"}) {
        SCOPED_TRACE(url);
        EXPECT_EQ(Send(url), 0);
    }
    EXPECT_EQ(Sent().size(), 6u);
    EXPECT_TRUE(Exchanges().empty());
}

TEST_F(BoundedSendTest, APassedDeadlineSendsNothing) {
    Replies({WithLength("200 OK", kXml, kAnswer)});
    const ExchangeDeadline deadline(0);
    EXPECT_EQ(Send(), UPNP_E_TIMEDOUT);
    EXPECT_TRUE(Exchanges().empty());
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(response_.get(), nullptr);
}

TEST_F(BoundedSendTest, ActionsShareTheirDeadline) {
    constexpr int kSpentMs = 200;
    {
        std::lock_guard<std::mutex> lock(fake::stackMutex());
        fake::stack().soapExchange = [](const std::string &,
                                        std::string *reply) {
            usleep(kSpentMs * 1000);
            *reply = WithLength("200 OK", kXml, kAnswer);
            return 0L;
        };
    }
    const ExchangeDeadline deadline(5000);
    EXPECT_EQ(Send(), 0);
    EXPECT_EQ(Send(), 0);
    const auto exchanges = Exchanges();
    ASSERT_EQ(exchanges.size(), 2u);
    EXPECT_LE(exchanges[1].timeoutMs, exchanges[0].timeoutMs - kSpentMs);
}

TEST_F(BoundedSendTest, AnInnerDeadlineKeepsTheOuterOne) {
    Replies({WithLength("200 OK", kXml, kAnswer)});
    const ExchangeDeadline outer(1000);
    {
        const ExchangeDeadline inner(60000);
        EXPECT_EQ(Send(), 0);
    }
    const auto exchanges = Exchanges();
    ASSERT_EQ(exchanges.size(), 1u);
    EXPECT_LE(exchanges[0].timeoutMs, 1000);
}

TEST_F(BoundedSendTest, TheDeadlineEndsWithItsScope) {
    GatewayAnswers(fake::Response({}));
    { const ExchangeDeadline deadline(5000); }
    EXPECT_EQ(Send(), 0);
    EXPECT_EQ(Sent().size(), 1u);
    EXPECT_TRUE(Exchanges().empty());
}

TEST_F(BoundedSendTest, TheSocketsErrorsComeBackAsTheyAre) {
    for (const long error : {long{UPNP_E_TIMEDOUT}, long{UPNP_E_SOCKET_CONNECT},
                             long{UPNP_E_OUTOF_BOUNDS}}) {
        SCOPED_TRACE(error);
        {
            std::lock_guard<std::mutex> lock(fake::stackMutex());
            fake::stack().soapExchange =
                [error](const std::string &, std::string *) { return error; };
        }
        const ExchangeDeadline deadline(5000);
        EXPECT_EQ(Send(), error);
        EXPECT_EQ(response_.get(), nullptr);
    }
}

TEST_F(BoundedSendTest, AServerThatRefusesPostIsAskedWithMPost) {
    Replies({WithLength("405 Method Not Allowed", "", ""),
             WithLength("200 OK", kXml, kAnswer)});
    const ExchangeDeadline deadline(5000);
    EXPECT_EQ(Send(), 0);
    const auto exchanges = Exchanges();
    ASSERT_EQ(exchanges.size(), 2u);
    EXPECT_EQ(exchanges[1].request.rfind("M-POST /ctl/IPConn HTTP/1.1\r\n", 0),
              0u);
    EXPECT_NE(exchanges[1].request.find(
                  "MAN: \"http://schemas.xmlsoap.org/soap/envelope/\"; "
                  "ns=01\r\n01-SOAPACTION: \""),
              std::string::npos);
}

// What an answer means, as the stack reads it.
const struct {
    const char *name;
    std::string reply;
    int result;
    bool document;
} kAnswers[] = {
    {"response", WithLength("200 OK", kXml, kAnswer), 0, true},
    {"response in chunks",
     "HTTP/1.1 200 OK\r\n" + std::string(kXml) +
         "Transfer-Encoding: chunked\r\n\r\n10\r\n" + kAnswer.substr(0, 16) +
         "\r\n" +
         [] {
             char size[16];
             std::snprintf(size, sizeof size, "%zx", kAnswer.size() - 16);
             return std::string(size);
         }() +
         "\r\n" + kAnswer.substr(16) + "\r\n0\r\n\r\n",
     0, true},
    {"response with bare line feeds",
     "HTTP/1.1 200 OK\nContent-Type: text/xml\nContent-Length: " +
         std::to_string(kAnswer.size()) + "\n\n" + kAnswer,
     0, true},
    {"chunks with bare line feeds",
     "HTTP/1.1 200 OK\nContent-Type: text/xml\nTransfer-Encoding: "
     "chunked\n\n" +
         [] {
             char size[16];
             std::snprintf(size, sizeof size, "%zx", kAnswer.size());
             return std::string(size);
         }() +
         "\n" + kAnswer + "\n0\n\n",
     0, true},
    {"a chunk longer than its size",
     "HTTP/1.1 200 OK\r\n" + std::string(kXml) +
         "Transfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n",
     UPNP_E_BAD_HTTPMSG, false},
    {"response until the end",
     "HTTP/1.0 200 OK\r\n" + std::string(kXml) + "\r\n" + kAnswer, 0, true},
    {"fault", WithLength("500 Internal Server Error", kXml, Fault("714")), 714,
     false},
    {"fault 0", WithLength("500 Internal Server Error", kXml, Fault("0")), 0,
     true},
    {"fault not a number",
     WithLength("500 Internal Server Error", kXml, Fault("x")), 0, true},
    {"fault 400", WithLength("500 Internal Server Error", kXml, Fault("400")),
     400, true},
    {"fault without a code",
     WithLength("500 Internal Server Error", kXml, Envelope("<s:Fault/>")),
     UPNP_E_BAD_RESPONSE, false},
    {"not XML", WithLength("200 OK", "Content-Type: text/plain\r\n", kAnswer),
     UPNP_E_BAD_RESPONSE, false},
    {"no type", WithLength("200 OK", "", kAnswer), UPNP_E_BAD_RESPONSE, false},
    {"not found", WithLength("404 Not Found", kXml, kAnswer),
     UPNP_E_BAD_RESPONSE, false},
    {"another action's answer",
     WithLength("200 OK", kXml,
                Envelope("<u:AddPortMappingResponse xmlns:u=\"x\"/>")),
     UPNP_E_BAD_RESPONSE, false},
    {"broken XML", WithLength("200 OK", kXml, "<s:Envelope><s:Body>"),
     UPNP_E_BAD_RESPONSE, false},
    {"cut short",
     "HTTP/1.1 200 OK\r\n" + std::string(kXml) +
         "Content-Length: 9999\r\n\r\n" + kAnswer,
     UPNP_E_BAD_HTTPMSG, false},
    {"length with a sign",
     "HTTP/1.1 200 OK\r\n" + std::string(kXml) + "Content-Length: +" +
         std::to_string(kAnswer.size()) + "\r\n\r\n" + kAnswer,
     UPNP_E_BAD_HTTPMSG, false},
    {"a chunk without its size",
     "HTTP/1.1 200 OK\r\n" + std::string(kXml) +
         "Transfer-Encoding: chunked\r\n\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
     UPNP_E_BAD_HTTPMSG, false},
    {"no HTTP", "SSH-2.0-OpenSSH\r\n\r\n", UPNP_E_BAD_HTTPMSG, false},
    {"headers without end", "HTTP/1.1 200 OK\r\n", UPNP_E_BAD_HTTPMSG, false},
};

TEST_F(BoundedSendTest, ReadsTheAnswerAsTheStackDoes) {
    for (const auto &c : kAnswers) {
        SCOPED_TRACE(c.name);
        Replies({c.reply});
        const ExchangeDeadline deadline(5000);
        EXPECT_EQ(Send(), c.result);
        EXPECT_EQ(response_.get() != nullptr, c.document);
    }
}

TEST(HttpAnswerEnd, TellsWhenTheFramingSaysTheAnswerIsWhole) {
    const std::string whole = WithLength("200 OK", kXml, kAnswer);
    EXPECT_EQ(HttpAnswerEnd(whole.data(), whole.size()), whole.size());
    const std::string more = whole + "HTTP/1.1 200 OK\r\n";
    EXPECT_EQ(HttpAnswerEnd(more.data(), more.size()), whole.size());
    for (const std::size_t cut :
         {std::size_t{0}, std::size_t{10}, whole.find("\r\n\r\n") + 2,
          whole.size() - 1}) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(HttpAnswerEnd(whole.data(), cut), 0u);
    }
    const std::string chunked =
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: "
        "chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n";
    EXPECT_EQ(HttpAnswerEnd(chunked.data(), chunked.size()), chunked.size());
    EXPECT_EQ(HttpAnswerEnd(chunked.data(), chunked.size() - 2), 0u);
    const std::string untilTheEnd = "HTTP/1.0 200 OK\r\n\r\n" + kAnswer;
    EXPECT_EQ(HttpAnswerEnd(untilTheEnd.data(), untilTheEnd.size()), 0u);
}

// Each exported action answers alike on both paths.
TEST_F(BoundedSendTest, AnExportedActionAnswersAlikeWithADeadline) {
    for (const fake::Answer &answer :
         {fake::Response({}), fake::Fault(714), fake::Fault(UPNP_E_TIMEDOUT),
          fake::FaultReadAsSuccess("0")}) {
        SCOPED_TRACE(answer.result);
        QUVO_UPNP *record = ReadyRecord();
        GatewayAnswers(answer);
        const int plain =
            QUVOUpnpPortMappingDelete(nullptr, 8080, "TCP", record);
        const int plainError = QUVOUpnpErrGet(record);
        const ExchangeDeadline deadline(5000);
        EXPECT_EQ(QUVOUpnpPortMappingDelete(nullptr, 8080, "TCP", record),
                  plain);
        EXPECT_EQ(QUVOUpnpErrGet(record), plainError);
    }
    EXPECT_EQ(Exchanges().size(), 4u);
}

}  // namespace
