// SPDX-License-Identifier: BSD-3-Clause
// The reader of the gateway's answers to the unicast search: only one
// well-formed answer from the gateway's own address counts, from any port.
#include <arpa/inet.h>

#include <string>

#include "discovery/unicast_search.h"
#include "library_test.h"

namespace {

using namespace std::string_literals;

constexpr const char kGateway[] = "192.168.1.1";
const std::string kLocation = "http://192.168.1.1:5000/rootDesc.xml";

std::string Answer(const std::string &headers) {
    return "HTTP/1.1 200 OK\r\n" + headers + "\r\n";
}

const std::string kGood = Answer(
    "CACHE-CONTROL: max-age=120\r\n"
    "ST: urn:schemas-upnp-org:service:WANIPConnection:1\r\n"
    "USN: uuid:1::urn:schemas-upnp-org:service:WANIPConnection:1\r\n"
    "EXT:\r\n"
    "SERVER: Linux UPnP/1.1 test/1.0\r\n"
    "LOCATION: " +
    kLocation + "\r\n");

sockaddr_in Sender(const char *address, int port) {
    sockaddr_in sender{};
    sender.sin_family = AF_INET;
    sender.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address, &sender.sin_addr);
    return sender;
}

struct AnswerCase {
    const char *name;
    std::string datagram;
    sockaddr_in sender;
    bool accepted;
};

class UnicastAnswerTest : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(UnicastAnswerTest, ReadsOnlyAStrictAnswerFromTheGateway) {
    const AnswerCase &c = GetParam();
    in_addr gateway;
    ASSERT_EQ(inet_pton(AF_INET, kGateway, &gateway), 1);
    upnpclient::GatewayAnswer answer;
    std::memset(&answer, 'x', sizeof answer);

    EXPECT_EQ(
        upnpclient::ReadGatewayAnswer(c.datagram.data(), c.datagram.size(),
                                      c.sender, gateway, &answer),
        c.accepted);
    if (c.accepted) {
        EXPECT_STREQ(answer.location, kLocation.c_str());
    }
}

const sockaddr_in kFromGateway = Sender(kGateway, 1900);
const std::string kST =
    "ST: urn:schemas-upnp-org:service:WANIPConnection:1\r\n";
const std::string kLoc = "LOCATION: " + kLocation + "\r\n";

INSTANTIATE_TEST_SUITE_P(
    Answers, UnicastAnswerTest,
    ::testing::Values(
        AnswerCase{"Good", kGood, kFromGateway, true},
        AnswerCase{
            "NamesInAnyCaseValuesTrimmed",
            Answer("st:\t urn:schemas-upnp-org:service:WANIPConnection:1 "
                   "\r\nLocation:  " +
                   kLocation + "  \r\n"),
            kFromGateway, true},
        AnswerCase{"StatusWithoutReason",
                   "HTTP/1.1 200\r\n" + kST + kLoc + "\r\n", kFromGateway,
                   true},
        AnswerCase{"PPPv1",
                   Answer("ST: urn:schemas-upnp-org:service:WANPPPConnection:1"
                          "\r\n" +
                          kLoc),
                   kFromGateway, true},
        // The sender must be the gateway, on whatever port it answers
        // from.
        AnswerCase{"FromAnotherAddress", kGood, Sender("192.168.1.2", 1900),
                   false},
        AnswerCase{"FromAnotherAddressAndPort", kGood,
                   Sender("192.168.1.2", 1901), false},
        AnswerCase{"FromAnotherPort", kGood, Sender(kGateway, 1901), true},
        AnswerCase{"FromAHighPort", kGood, Sender(kGateway, 49152), true},
        AnswerCase{"NotIPv4", kGood,
                   [] {
                       sockaddr_in s = kFromGateway;
                       s.sin_family = AF_INET6;
                       return s;
                   }(),
                   false},
        // The status line.
        AnswerCase{"NotFound",
                   "HTTP/1.1 404 Not Found\r\n" + kST + kLoc + "\r\n",
                   kFromGateway, false},
        AnswerCase{"Status2000", "HTTP/1.1 2000\r\n" + kST + kLoc + "\r\n",
                   kFromGateway, false},
        AnswerCase{"ASearchNotAnAnswer",
                   "M-SEARCH * HTTP/1.1\r\n" + kST + kLoc + "\r\n",
                   kFromGateway, false},
        // Each of the two headers once, with a value of plain text.
        AnswerCase{"NoLocation", Answer(kST), kFromGateway, false},
        AnswerCase{"NoST", Answer(kLoc), kFromGateway, false},
        AnswerCase{"TwoLocations",
                   Answer(kST + kLoc + "LOCATION: http://192.168.1.1:1/x\r\n"),
                   kFromGateway, false},
        AnswerCase{"TwoSTs", Answer(kST + kST + kLoc), kFromGateway, false},
        AnswerCase{"EmptyLocation", Answer(kST + "LOCATION:  \r\n"),
                   kFromGateway, false},
        AnswerCase{"BlankInLocation",
                   Answer(kST + "LOCATION: http://192.168.1.1:5000/a b\r\n"),
                   kFromGateway, false},
        AnswerCase{"ControlInAnotherHeader",
                   Answer(kST + kLoc + "SERVER: a\x1b[2Jb\r\n"), kFromGateway,
                   false},
        AnswerCase{"NulInLocation",
                   Answer(kST + "LOCATION: http://192.168.1.1:5000/\0x\r\n"s),
                   kFromGateway, false},
        AnswerCase{"HeaderWithoutName", Answer(kST + kLoc + ": x\r\n"),
                   kFromGateway, false},
        AnswerCase{"LineWithoutColon", Answer(kST + kLoc + "junk\r\n"),
                   kFromGateway, false},
        // Only the service types that were asked for.
        AnswerCase{"AnotherServiceType",
                   Answer("ST: urn:schemas-upnp-org:device:"
                          "InternetGatewayDevice:1\r\n" +
                          kLoc),
                   kFromGateway, false},
        AnswerCase{"ServiceTypeWithSuffix",
                   Answer("ST: urn:schemas-upnp-org:service:WANIPConnection:1x"
                          "\r\n" +
                          kLoc),
                   kFromGateway, false},
        // One whole answer: line ends, an end, nothing after it, not too
        // large.
        AnswerCase{
            "BareLineFeeds",
            "HTTP/1.1 200 OK\n" +
                std::string(
                    "ST: urn:schemas-upnp-org:service:WANIPConnection:1\n"
                    "LOCATION: http://192.168.1.1:5000/rootDesc.xml\n\n"),
            kFromGateway, false},
        AnswerCase{"NoEmptyLine", "HTTP/1.1 200 OK\r\n" + kST + kLoc,
                   kFromGateway, false},
        AnswerCase{"BodyAfterTheEnd", kGood + "x", kFromGateway, false},
        AnswerCase{
            "TooLarge",
            Answer(kST + kLoc + "X-PAD: " + std::string(2048, 'p') + "\r\n"),
            kFromGateway, false},
        AnswerCase{"Empty", "", kFromGateway, false}),
    [](const auto &info) { return std::string(info.param.name); });

// The longest location that fits the library's URL buffers is taken whole;
// one character more and the answer is refused.
TEST(UnicastAnswer, LocationFitsWholeOrNotAtAll) {
    in_addr gateway;
    ASSERT_EQ(inet_pton(AF_INET, kGateway, &gateway), 1);
    const std::string prefix = "http://192.168.1.1:5000/";
    for (const std::size_t length : {511u, 512u}) {
        const std::string location =
            prefix + std::string(length - prefix.size(), 'a');
        const std::string datagram =
            Answer(kST + "LOCATION: " + location + "\r\n");
        upnpclient::GatewayAnswer answer{};
        const bool accepted = upnpclient::ReadGatewayAnswer(
            datagram.data(), datagram.size(), kFromGateway, gateway, &answer);
        EXPECT_EQ(accepted, length == 511) << length;
        if (accepted) {
            EXPECT_EQ(answer.location, location);
        }
    }
}

}  // namespace
