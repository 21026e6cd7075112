// SPDX-License-Identifier: BSD-3-Clause
// keep's own search: which datagrams from the LAN count as answers.
#include "ssdp_search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using upnpclient::cli::SsdpAnswers;

constexpr char kGateway[] = "http://10.0.0.1:5000/rootDesc.xml";
constexpr char kRogue[] = "http://10.0.0.3:49152/desc.xml";
constexpr char kIP1[] = "urn:schemas-upnp-org:service:WANIPConnection:1";

std::string Answer(const std::string &location,
                   const std::string &serviceType = kIP1,
                   const std::string &status = "HTTP/1.1 200 OK") {
    return status + "\r\nCACHE-CONTROL: max-age=120\r\nST: " + serviceType +
           "\r\nUSN: uuid:1::" + serviceType +
           "\r\nEXT:\r\nLOCATION: " + location + "\r\n\r\n";
}

struct Case {
    const char *name;
    std::vector<std::string> datagrams;
    std::vector<std::string> locations;
};

TEST(SsdpAnswers, KeepsTheLocationOfEachWellFormedAnswerOnce) {
    const Case kCases[] = {
        {"a good answer", {Answer(kGateway)}, {kGateway}},
        {"header names in lower case, no reason phrase, no blanks",
         {"HTTP/1.1 200\r\nst:" + std::string(kIP1) +
          "\r\nlocation:" + kGateway + "\r\n\r\n"},
         {kGateway}},
        {"the PPP service, and a version the search did not name",
         {Answer(kGateway, "urn:schemas-upnp-org:service:WANPPPConnection:1"),
          Answer(kRogue, "urn:schemas-upnp-org:service:WANIPConnection:3")},
         {kGateway, kRogue}},
        {"no LOCATION",
         {"HTTP/1.1 200 OK\r\nST: " + std::string(kIP1) + "\r\n\r\n"},
         {}},
        {"no ST",
         {"HTTP/1.1 200 OK\r\nLOCATION: " + std::string(kGateway) + "\r\n\r\n"},
         {}},
        {"another status",
         {Answer(kGateway, kIP1, "HTTP/1.1 404 Not Found"),
          Answer(kGateway, kIP1, "HTTP/1.0 200 OK"),
          Answer(kGateway, kIP1, "HTTP/1.1 2000"),
          Answer(kGateway, kIP1, "NOTIFY * HTTP/1.1")},
         {}},
        {"another service type",
         {Answer(kGateway,
                 "urn:schemas-upnp-org:device:InternetGatewayDevice:1"),
          Answer(kGateway, "urn:schemas-upnp-org:service:wanipconnection:1")},
         {}},
        {"oversized: a datagram, a location",
         {Answer(kGateway) + std::string(2048, 'x'),
          Answer("http://10.0.0.1:5000/" + std::string(600, 'a'))},
         {}},
        {"a location that is not http:// with a host",
         {Answer("https://10.0.0.1:5000/rootDesc.xml"),
          Answer("ftp://10.0.0.1/rootDesc.xml"), Answer("http:///rootDesc.xml"),
          Answer("http://10.0.0.1"), Answer("10.0.0.1:5000/rootDesc.xml")},
         {}},
        {"the scheme in capitals is still http",
         {Answer("HTTP://10.0.0.1:5000/rootDesc.xml")},
         {"HTTP://10.0.0.1:5000/rootDesc.xml"}},
        {"malformed beside a good answer: two locations, a line without a "
         "colon, bare line feeds, no end of the headers, a control character",
         {Answer(kGateway),
          "HTTP/1.1 200 OK\r\nST: " + std::string(kIP1) + "\r\nLOCATION: " +
              kGateway + "\r\nLOCATION: " + kRogue + "\r\n\r\n",
          "HTTP/1.1 200 OK\r\nST: " + std::string(kIP1) +
              "\r\nLOCATION: " + kRogue + "\r\nnonsense\r\n\r\n",
          "HTTP/1.1 200 OK\nST: " + std::string(kIP1) +
              "\nLOCATION: " + kRogue + "\n\n",
          "HTTP/1.1 200 OK\r\nST: " + std::string(kIP1) +
              "\r\nLOCATION: " + kRogue + "\r\n",
          Answer("http://10.0.0.3:5000/a\x1b[2Jb")},
         {kGateway}},
        {"the same device for each service it offers, and again",
         {Answer(kRogue), Answer(kGateway),
          Answer(kRogue, "urn:schemas-upnp-org:service:WANPPPConnection:1"),
          Answer(kRogue)},
         {kRogue, kGateway}},
    };
    for (const Case &c : kCases) {
        SsdpAnswers answers;
        for (const std::string &datagram : c.datagrams) answers.Read(datagram);
        EXPECT_EQ(c.locations, answers.Locations()) << c.name;
    }
}

TEST(SsdpAnswers, StopsAtABoundOfDevices) {
    SsdpAnswers answers;
    for (int i = 0; i < 100; ++i)
        answers.Read(Answer("http://10.0.0." + std::to_string(i) + ":1/d.xml"));
    ASSERT_EQ(64u, answers.Locations().size());
    EXPECT_EQ("http://10.0.0.63:1/d.xml", answers.Locations().back());
}

}  // namespace
