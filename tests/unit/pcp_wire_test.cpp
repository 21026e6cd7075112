// SPDX-License-Identifier: BSD-3-Clause
// The PCP and NAT-PMP messages on the wire: requests byte for byte, and a
// table of answers and announcements, each changed in one field from a
// valid one, with the verdict that the reader must give.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "pcp/wire.h"
#include "scripted_transport.h"

namespace {

using namespace upnpclient::pcp;
using fake::Bytes;

std::string Hex(const std::uint8_t *data, std::size_t length) {
    std::string text;
    char pair[3];
    for (std::size_t i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", data[i]);
        text += pair;
    }
    return text;
}

MapRequest SampleMap() {
    MapRequest map{};
    for (std::size_t i = 0; i < kNonceSize; ++i)
        map.nonce[i] = static_cast<std::uint8_t>(0xa0 + i);
    map.protocol = 6;
    map.internalPort = 8080;
    map.externalPort = 9090;
    map.externalAddress = Ipv4Address(1, 2, 3, 4);
    map.lifetime = 7200;
    return map;
}

TEST(PcpWire, RequestsAreLaidOutAsTheRfcsDraw) {
    std::uint8_t out[kMaxRequestSize];
    const Address client = Ipv4Address(192, 168, 1, 10);
    const std::string header =
        "02010000"
        "00001c20"
        "00000000000000000000ffffc0a8010a";
    const std::string map =
        "a0a1a2a3a4a5a6a7a8a9aaab"
        "06000000"
        "1f90"
        "2382"
        "00000000000000000000ffff01020304";
    MapRequest request = SampleMap();
    ASSERT_EQ(EncodePcpMap(client, request, out, sizeof out), 60u);
    EXPECT_EQ(Hex(out, 60), header + map);

    request.preferFailure = true;
    ASSERT_EQ(EncodePcpMap(client, request, out, sizeof out), 64u);
    EXPECT_EQ(Hex(out + 60, 4), "02000000");  // PREFER_FAILURE, no data
    EXPECT_EQ(EncodePcpMap(client, request, out, 63), 0u);

    ASSERT_EQ(EncodePcpAnnounce(client, out, sizeof out), 24u);
    EXPECT_EQ(Hex(out, 24),
              "02000000"
              "00000000"
              "00000000000000000000ffffc0a8010a");

    ASSERT_EQ(EncodeNatPmpExternalAddress(out, sizeof out), 2u);
    EXPECT_EQ(Hex(out, 2), "0000");
    ASSERT_EQ(EncodeNatPmpMap(request, out, sizeof out), 12u);
    EXPECT_EQ(Hex(out, 12),
              "0002"
              "0000"
              "1f90"
              "2382"
              "00001c20");
    request.protocol = 17;
    request.lifetime = 0;  // a deletion suggests no port
    ASSERT_EQ(EncodeNatPmpMap(request, out, sizeof out), 12u);
    EXPECT_EQ(Hex(out, 12),
              "0001"
              "0000"
              "1f90"
              "0000"
              "00000000");
    EXPECT_EQ(EncodeNatPmpMap(request, out, 11), 0u);
}

// Over IPv6 the same encoder and reader run on IPv6 addresses.
constexpr Address kRouter6{
    {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}};
constexpr Address kHost6{
    {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10}};

TEST(PcpWire, Ipv6RequestsCarryTheHostsAddressAsItIs) {
    std::uint8_t out[kMaxRequestSize];
    MapRequest request = SampleMap();
    request.externalAddress = kHost6;
    ASSERT_EQ(EncodePcpMap(kHost6, request, out, sizeof out), 60u);
    EXPECT_EQ(Hex(out + 8, 16), "20010db8000000000000000000000010");
    EXPECT_EQ(Hex(out + 44, 16), "20010db8000000000000000000000010");
    ASSERT_EQ(EncodePcpAnnounce(kHost6, out, sizeof out), 24u);
    EXPECT_EQ(Hex(out + 8, 16), "20010db8000000000000000000000010");
}

TEST(PcpWire, AddressesAreReadAndWrittenInEitherFamily) {
    const struct {
        const char *text;
        bool parses;
        bool ipv4;
        const char *written;  // in a buffer of 46 bytes, then of 16
        const char *writtenShort;
    } cases[] = {
        {"192.168.1.1", true, true, "192.168.1.1", "192.168.1.1"},
        {"fe80::1", true, false, "fe80::1", "fe80::1"},
        {"2001:db8:aaaa:bbbb:cccc:dddd:eeee:1", true, false,
         "2001:db8:aaaa:bbbb:cccc:dddd:eeee:1", ""},
        {"::ffff:10.0.0.1", true, true, "10.0.0.1", "10.0.0.1"},
        {"fe80::1%eth0", false, false, "", ""},
        {"1.2.3", false, false, "", ""},
        {"", false, false, "", ""},
    };
    for (const auto &c : cases) {
        Address address{};
        ASSERT_EQ(ParseAddress(c.text, &address), c.parses) << c.text;
        if (!c.parses) continue;
        EXPECT_EQ(IsIpv4(address), c.ipv4) << c.text;
        char text[kAddressTextSize];
        FormatAddress(address, text, sizeof text);
        EXPECT_STREQ(text, c.written) << c.text;
        // An address that does not fit is not cut into another one.
        char shortText[16];
        FormatAddress(address, shortText, sizeof shortText);
        EXPECT_STREQ(shortText, c.writtenShort) << c.text;
    }
    char sender[kSenderTextSize];
    FormatSender({kRouter6, 5351}, sender, sizeof sender);
    EXPECT_STREQ(sender, "[fe80::1]:5351");
    FormatSender(fake::kServer, sender, sizeof sender);
    EXPECT_STREQ(sender, "192.168.1.1:5351");
}

struct AnswerCase {
    const char *name;
    std::function<void(Bytes &, Sender &)> change;
    Verdict verdict;
};

// Each case changes a valid answer from its sender; the reader must give
// the case's verdict.
template <std::size_t N>
void ExpectVerdicts(const Expectation &expected, const Bytes &valid,
                    const Sender &from, const AnswerCase (&cases)[N]) {
    for (const AnswerCase &c : cases) {
        Bytes answer = valid;
        Sender sender = from;
        c.change(answer, sender);
        Answer read{};
        EXPECT_EQ(
            ReadAnswer(expected, sender, answer.data(), answer.size(), &read),
            c.verdict)
            << c.name;
    }
}

Bytes PcpMapRequestBytes(const MapRequest &map) {
    Bytes request(kMaxRequestSize);
    request.resize(
        EncodePcpMap(fake::kLocal, map, request.data(), request.size()));
    return request;
}

TEST(PcpWire, PcpMapAnswersAreBelievedOnlyWhenEveryFieldFits) {
    const MapRequest map = SampleMap();
    const Bytes request = PcpMapRequestBytes(map);
    const Expectation expected{fake::kGateway, 2, kPcpMap, &map};
    const AnswerCase cases[] = {
        {"valid", [](Bytes &, Sender &) {}, Verdict::kAccepted},
        {"with an option word", [](Bytes &a, Sender &) { a.resize(64); },
         Verdict::kAccepted},
        {"another address",
         [](Bytes &, Sender &s) { s.address = fake::kOther; },
         Verdict::kWrongSender},
        {"another port", [](Bytes &, Sender &s) { s.port = 5350; },
         Verdict::kWrongSender},
        {"three bytes", [](Bytes &a, Sender &) { a.resize(3); },
         Verdict::kBadLength},
        {"header only", [](Bytes &a, Sender &) { a.resize(24); },
         Verdict::kBadLength},
        {"not whole words", [](Bytes &a, Sender &) { a.resize(61); },
         Verdict::kBadLength},
        {"over 1100 bytes", [](Bytes &a, Sender &) { a.resize(1104); },
         Verdict::kBadLength},
        {"the request itself", [](Bytes &a, Sender &) { a[1] = 0x01; },
         Verdict::kNotResponse},
        {"ANNOUNCE", [](Bytes &a, Sender &) { a[1] = 0x80; },
         Verdict::kWrongOpcode},
        {"another nonce", [](Bytes &a, Sender &) { a[30] ^= 1; },
         Verdict::kWrongMapping},
        {"UDP for TCP", [](Bytes &a, Sender &) { a[36] = 17; },
         Verdict::kWrongMapping},
        {"another internal port", [](Bytes &a, Sender &) { a[41] ^= 1; },
         Verdict::kWrongMapping},
        {"an IPv6 external address", [](Bytes &a, Sender &) { a[44] = 0x20; },
         Verdict::kBadAddress},
        {"a grant of 0.0.0.0",
         [](Bytes &a, Sender &) { std::fill(a.begin() + 56, a.end(), 0); },
         Verdict::kBadAddress},
        {"a grant of sixteen zero bytes",
         [](Bytes &a, Sender &) { std::fill(a.begin() + 44, a.end(), 0); },
         Verdict::kBadAddress},
        {"an error with the request's address",
         [](Bytes &a, Sender &) {
             a[3] = 2;
             a[44] = 0x20;
         },
         Verdict::kAccepted},
        {"a NAT-PMP server's refusal",
         [](Bytes &a, Sender &) { a = {0, 0x81, 0, 1, 0, 0, 0, 7}; },
         Verdict::kOlderVersion},
        {"version 1", [](Bytes &a, Sender &) { a[0] = 1; },
         Verdict::kOlderVersion},
        {"version 3", [](Bytes &a, Sender &) { a[0] = 3; },
         Verdict::kWrongVersion},
        {"an older version's request",
         [](Bytes &a, Sender &) {
             a = {0, 0x01, 0, 1};
         },
         Verdict::kNotResponse},
    };
    ExpectVerdicts(expected, fake::PcpMapAnswer(request, 0, 7200, 50, 9090),
                   fake::kServer, cases);

    Answer read{};
    const Bytes valid = fake::PcpMapAnswer(request, 0, 3600, 77, 9091);
    ASSERT_EQ(
        ReadAnswer(expected, fake::kServer, valid.data(), valid.size(), &read),
        Verdict::kAccepted);
    EXPECT_EQ(read.resultCode, 0);
    EXPECT_EQ(read.lifetime, 3600u);
    EXPECT_EQ(read.epoch, 77u);
    EXPECT_EQ(read.externalPort, 9091);
    EXPECT_TRUE(read.hasExternalAddress);
    EXPECT_EQ(read.externalAddress, (Ipv4Address(1, 2, 3, 4)));

    // A deletion's success takes no address, whatever it carries.
    MapRequest deletion = map;
    deletion.lifetime = 0;
    const Expectation deleting{fake::kGateway, 2, kPcpMap, &deletion};
    for (const std::size_t from : {std::size_t{44}, std::size_t{56}}) {
        Bytes gone =
            fake::PcpMapAnswer(PcpMapRequestBytes(deletion), 0, 0, 78, 9090);
        std::fill(gone.begin() + from, gone.end(), 0);
        ASSERT_EQ(ReadAnswer(deleting, fake::kServer, gone.data(), gone.size(),
                             &read),
                  Verdict::kAccepted)
            << from;
        EXPECT_FALSE(read.hasExternalAddress) << from;
    }

    const Bytes refusal = {0, 0x81, 0, 1, 0, 0, 0, 7};
    ASSERT_EQ(ReadAnswer(expected, fake::kServer, refusal.data(),
                         refusal.size(), &read),
              Verdict::kOlderVersion);
    EXPECT_EQ(read.version, 0);
    EXPECT_EQ(read.resultCode, 1);
    EXPECT_EQ(read.epoch, 7u);
}

// A MAP answer's external address.
void Grant(Bytes &answer, const Address &address) {
    std::copy(address.bytes, address.bytes + 16, answer.begin() + 44);
}

TEST(PcpWire, Ipv6MapAnswersAreBelievedOnlyWhenEveryFieldFits) {
    MapRequest map = SampleMap();
    map.externalAddress = Address{};
    Bytes request(kMaxRequestSize);
    request.resize(EncodePcpMap(kHost6, map, request.data(), request.size()));
    const Expectation expected{kRouter6, 2, kPcpMap, &map};
    const Sender router{kRouter6, 5351};
    const AnswerCase cases[] = {
        {"the host's own address", [](Bytes &, Sender &) {},
         Verdict::kAccepted},
        {"an IPv4 address",
         [](Bytes &a, Sender &) { Grant(a, Ipv4Address(198, 51, 100, 7)); },
         Verdict::kAccepted},
        {"another link-local sender",
         [](Bytes &, Sender &s) { s.address.bytes[15] = 2; },
         Verdict::kWrongSender},
        {"the router's address as IPv4",
         [](Bytes &, Sender &s) { s.address = Ipv4Address(254, 128, 0, 1); },
         Verdict::kWrongSender},
        {"another port", [](Bytes &, Sender &s) { s.port = 5350; },
         Verdict::kWrongSender},
        {"another nonce", [](Bytes &a, Sender &) { a[24] ^= 1; },
         Verdict::kWrongMapping},
        {"another internal port", [](Bytes &a, Sender &) { a[40] ^= 1; },
         Verdict::kWrongMapping},
        {"ANNOUNCE", [](Bytes &a, Sender &) { a[1] = 0x80; },
         Verdict::kWrongOpcode},
        {"not whole words", [](Bytes &a, Sender &) { a.resize(62); },
         Verdict::kBadLength},
        {"a grant of ::",
         [](Bytes &a, Sender &) { std::fill(a.begin() + 44, a.end(), 0); },
         Verdict::kBadAddress},
        {"a grant of ::ffff:0.0.0.0",
         [](Bytes &a, Sender &) { Grant(a, Ipv4Address(0, 0, 0, 0)); },
         Verdict::kBadAddress},
        {"a NAT-PMP server's refusal",
         [](Bytes &a, Sender &) { a = {0, 0x81, 0, 1, 0, 0, 0, 7}; },
         Verdict::kOlderVersion},
    };
    ExpectVerdicts(expected,
                   fake::PcpMapAnswer(request, 0, 7200, 50, 9090, kHost6),
                   router, cases);
    Answer read{};
    const Bytes valid = fake::PcpMapAnswer(request, 0, 3600, 77, 9091, kHost6);
    ASSERT_EQ(ReadAnswer(expected, router, valid.data(), valid.size(), &read),
              Verdict::kAccepted);
    EXPECT_EQ(read.externalAddress, kHost6);
    EXPECT_EQ(read.lifetime, 3600u);
    EXPECT_EQ(read.epoch, 77u);
}

TEST(PcpWire, NatPmpAnswersAreBelievedOnlyWhenEveryFieldFits) {
    MapRequest map = SampleMap();
    Bytes request(12);
    EncodeNatPmpMap(map, request.data(), request.size());
    const Expectation mapExpected{fake::kGateway, 0, kNatPmpMapTcp, &map};
    const AnswerCase mapCases[] = {
        {"valid", [](Bytes &, Sender &) {}, Verdict::kAccepted},
        {"a refusal after the epoch",
         [](Bytes &a, Sender &) {
             a[3] = 2;
             a.resize(8);
         },
         Verdict::kAccepted},
        {"a success after the epoch", [](Bytes &a, Sender &) { a.resize(8); },
         Verdict::kBadLength},
        {"cut in the epoch",
         [](Bytes &a, Sender &) {
             a[3] = 2;
             a.resize(6);
         },
         Verdict::kBadLength},
        {"the UDP answer", [](Bytes &a, Sender &) { a[1] = 0x81; },
         Verdict::kWrongOpcode},
        {"the request itself", [](Bytes &a, Sender &) { a[1] = 0x02; },
         Verdict::kNotResponse},
        {"another internal port", [](Bytes &a, Sender &) { a[9] ^= 1; },
         Verdict::kWrongMapping},
        {"a PCP answer", [](Bytes &a, Sender &) { a[0] = 2; },
         Verdict::kWrongVersion},
        {"from port 5350", [](Bytes &, Sender &s) { s.port = 5350; },
         Verdict::kWrongSender},
    };
    for (const AnswerCase &c : mapCases) {
        Bytes answer = fake::NatPmpMapAnswer(request, 0, 9, 9090, 7200);
        Sender sender = fake::kServer;
        c.change(answer, sender);
        Answer read{};
        EXPECT_EQ(ReadAnswer(mapExpected, sender, answer.data(), answer.size(),
                             &read),
                  c.verdict)
            << c.name;
    }

    const Expectation addressExpected{fake::kGateway, 0, kNatPmpExternalAddress,
                                      nullptr};
    Answer read{};
    Bytes address = fake::NatPmpAddressAnswer(0, 12, Ipv4Address(5, 6, 7, 8));
    ASSERT_EQ(ReadAnswer(addressExpected, fake::kServer, address.data(),
                         address.size(), &read),
              Verdict::kAccepted);
    EXPECT_TRUE(read.hasExternalAddress);
    EXPECT_EQ(read.externalAddress, (Ipv4Address(5, 6, 7, 8)));
    EXPECT_EQ(read.epoch, 12u);
    // 0.0.0.0: the gateway has no external address yet.
    const Bytes none =
        fake::NatPmpAddressAnswer(0, 13, Ipv4Address(0, 0, 0, 0));
    ASSERT_EQ(ReadAnswer(addressExpected, fake::kServer, none.data(),
                         none.size(), &read),
              Verdict::kAccepted);
    EXPECT_FALSE(read.hasExternalAddress);
    address.resize(11);
    EXPECT_EQ(ReadAnswer(addressExpected, fake::kServer, address.data(),
                         address.size(), &read),
              Verdict::kBadLength);
}

TEST(PcpWire, AnnouncementsComeFromTheGatewayWithSuccess) {
    struct Case {
        const char *name;
        Bytes bytes;
        Sender sender;
        Verdict verdict;
        bool hasAddress;
    };
    const Bytes announce = fake::PcpAnnounceAnswer(0, 3);
    const Bytes natPmp = fake::NatPmpAddressAnswer(0, 4);
    Bytes refused = announce;
    refused[3] = 8;
    Bytes natPmpRefused = natPmp;
    natPmpRefused[3] = 3;
    Bytes request = announce;
    request[1] = 0;
    Bytes map = announce;
    map[1] = 0x81;
    const Case cases[] = {
        {"ANNOUNCE", announce, fake::kServer, Verdict::kAccepted, false},
        {"NAT-PMP address", natPmp, fake::kServer, Verdict::kAccepted, true},
        {"NAT-PMP without an address",
         fake::NatPmpAddressAnswer(0, 4, Ipv4Address(0, 0, 0, 0)),
         fake::kServer, Verdict::kAccepted, false},
        {"ANNOUNCE from another host",
         announce,
         {fake::kOther, 5351},
         Verdict::kWrongSender,
         false},
        {"NAT-PMP from another port",
         natPmp,
         {fake::kGateway, 5350},
         Verdict::kWrongSender,
         false},
        {"ANNOUNCE with a refusal", refused, fake::kServer,
         Verdict::kNotSuccess, false},
        {"NAT-PMP with a refusal", natPmpRefused, fake::kServer,
         Verdict::kNotSuccess, false},
        {"a request", request, fake::kServer, Verdict::kNotResponse, false},
        {"a MAP answer", map, fake::kServer, Verdict::kWrongOpcode, false},
        {"ANNOUNCE cut", Bytes(announce.begin(), announce.begin() + 20),
         fake::kServer, Verdict::kBadLength, false},
        {"NAT-PMP cut", Bytes(natPmp.begin(), natPmp.begin() + 8),
         fake::kServer, Verdict::kBadLength, false},
    };
    for (const Case &c : cases) {
        Announcement read{};
        EXPECT_EQ(ReadAnnouncement(fake::kGateway, c.sender, c.bytes.data(),
                                   c.bytes.size(), &read),
                  c.verdict)
            << c.name;
        EXPECT_EQ(read.hasExternalAddress, c.hasAddress) << c.name;
    }
}

TEST(PcpWire, NatPmpResultsSpeakPcpWords) {
    const struct {
        std::uint8_t version;
        int server;
        int common;
    } cases[] = {
        {0, 0, 0}, {0, 1, 1},   {0, 2, 2},   {0, 3, 7},     {0, 4, 8},
        {0, 5, 4}, {0, 6, 262}, {2, 12, 12}, {2, 200, 200},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CommonResultCode(c.version, c.server), c.common)
            << int(c.version) << "/" << c.server;
}

}  // namespace
