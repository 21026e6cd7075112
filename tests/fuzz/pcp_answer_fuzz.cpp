// SPDX-License-Identifier: BSD-3-Clause
// The readers of PCP and NAT-PMP answers and announcements on any bytes,
// from any sender. The first byte picks what was asked (version, opcode,
// a mapping or not, whether it was a deletion, and an IPv4 or a link-local
// IPv6 gateway), the second who sent the datagram; the rest is the datagram.
// Whatever a reader believes must have come from the gateway's port 5351, in
// the version and to the opcode that were asked, as a response, in lengths that
// the RFCs allow, and for a mapping with its nonce, protocol and internal port;
// no external address is 0.0.0.0, and a deletion's answer gives none.
#include <cstdint>
#include <cstring>

#include "fuzz_check.h"
#include "pcp/wire.h"

namespace {

using namespace upnpclient::pcp;

constexpr Address kGateway = Ipv4Address(192, 168, 1, 1);
constexpr Address kGateway6{
    {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}};

unsigned Get16(const std::uint8_t *at) {
    return static_cast<unsigned>(at[0] << 8 | at[1]);
}

Sender SenderOf(const Address &gateway, std::uint8_t choice) {
    Sender sender{gateway, kServerPort};
    if (choice & 1)
        sender.address.bytes[15] = static_cast<std::uint8_t>(choice);
    if (choice & 2)
        sender.port = static_cast<std::uint16_t>(5350 + (choice >> 4));
    return sender;
}

void CheckAnswer(std::uint8_t pick, const Address &gateway,
                 const Sender &sender, const std::uint8_t *data,
                 std::size_t size) {
    MapRequest map{};
    for (std::size_t i = 0; i < kNonceSize; ++i)
        map.nonce[i] = static_cast<std::uint8_t>(i * 7);
    map.protocol = (pick & 4) ? 17 : 6;
    map.internalPort = 8080;
    map.lifetime = (pick & 8) ? 0 : 7200;
    const bool isPcp = (pick & 1) != 0;
    const bool isMap = (pick & 2) != 0;
    const std::uint8_t opcode =
        isPcp ? (isMap ? kPcpMap : kPcpAnnounce)
              : (isMap ? (map.protocol == 6 ? kNatPmpMapTcp : kNatPmpMapUdp)
                       : kNatPmpExternalAddress);
    const Expectation expected{gateway, isPcp ? kPcpVersion : kNatPmpVersion,
                               opcode, isMap ? &map : nullptr};
    Answer answer{};
    const Verdict verdict = ReadAnswer(expected, sender, data, size, &answer);
    if (verdict == Verdict::kAccepted || verdict == Verdict::kOlderVersion) {
        FUZZ_CHECK(sender.address == gateway && sender.port == kServerPort);
        FUZZ_CHECK(size >= 4 && (data[1] & kResponseBit) != 0);
    }
    if (verdict == Verdict::kOlderVersion) {
        FUZZ_CHECK(data[0] < expected.version);
        return;
    }
    if (verdict != Verdict::kAccepted) return;
    FUZZ_CHECK(!answer.hasExternalAddress ||
               (!(answer.externalAddress == Ipv4Address(0, 0, 0, 0)) &&
                !(answer.externalAddress == Address{})));
    FUZZ_CHECK(!answer.hasExternalAddress || !IsIpv4(gateway) ||
               IsIpv4(answer.externalAddress));
    FUZZ_CHECK(data[0] == expected.version);
    FUZZ_CHECK(data[1] == (kResponseBit | opcode));
    FUZZ_CHECK(answer.version == expected.version && answer.opcode == opcode);
    if (isPcp) {
        FUZZ_CHECK(size >= kPcpHeaderSize && size <= kPcpMaxSize &&
                   size % 4 == 0);
        FUZZ_CHECK(answer.resultCode == data[3]);
        if (isMap) {
            FUZZ_CHECK(size >= kPcpMapSize);
            FUZZ_CHECK(std::memcmp(data + 24, map.nonce, kNonceSize) == 0);
            FUZZ_CHECK(data[36] == map.protocol);
            FUZZ_CHECK(Get16(data + 40) == map.internalPort);
            FUZZ_CHECK(answer.externalPort == Get16(data + 42));
            FUZZ_CHECK(map.lifetime != 0 || !answer.hasExternalAddress);
            if (answer.resultCode == 0 && map.lifetime != 0) {
                FUZZ_CHECK(answer.hasExternalAddress);
                FUZZ_CHECK(std::memcmp(answer.externalAddress.bytes, data + 44,
                                       16) == 0);
            }
        }
        FUZZ_CHECK(!answer.hasExternalAddress ||
                   (isMap && answer.resultCode == 0));
        return;
    }
    FUZZ_CHECK(size >= kNatPmpErrorSize && size <= kPcpMaxSize);
    FUZZ_CHECK(answer.resultCode == static_cast<int>(Get16(data + 2)));
    const std::size_t full =
        isMap ? kNatPmpMapAnswerSize : kNatPmpExternalAddressAnswerSize;
    FUZZ_CHECK(answer.resultCode != 0 || size >= full);
    if (isMap && size >= full) FUZZ_CHECK(Get16(data + 8) == map.internalPort);
    FUZZ_CHECK(
        !answer.hasExternalAddress ||
        (!isMap && answer.resultCode == 0 && IsIpv4(answer.externalAddress) &&
         std::memcmp(answer.externalAddress.bytes + 12, data + 8, 4) == 0));
}

void CheckAnnouncement(const Address &gateway, const Sender &sender,
                       const std::uint8_t *data, std::size_t size) {
    Announcement announcement{};
    if (ReadAnnouncement(gateway, sender, data, size, &announcement) !=
        Verdict::kAccepted)
        return;
    FUZZ_CHECK(sender.address == gateway && sender.port == kServerPort);
    FUZZ_CHECK(data[1] == kResponseBit);
    if (data[0] == kPcpVersion) {
        FUZZ_CHECK(size >= kPcpHeaderSize && size <= kPcpMaxSize &&
                   size % 4 == 0 && data[3] == 0);
        FUZZ_CHECK(!announcement.hasExternalAddress);
    } else {
        FUZZ_CHECK(data[0] == kNatPmpVersion);
        FUZZ_CHECK(size >= kNatPmpExternalAddressAnswerSize &&
                   size <= kPcpMaxSize && Get16(data + 2) == 0);
        FUZZ_CHECK(announcement.hasExternalAddress ==
                   (std::memcmp(data + 8, "\0\0\0\0", 4) != 0));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
    if (size < 2) return 0;
    const Address &gateway = (data[0] & 16) ? kGateway6 : kGateway;
    const Sender sender = SenderOf(gateway, data[1]);
    CheckAnswer(data[0], gateway, sender, data + 2, size - 2);
    CheckAnnouncement(gateway, sender, data + 2, size - 2);
    return 0;
}
