// SPDX-License-Identifier: BSD-3-Clause
// Requests in, answers out: every field in network byte order, every
// length checked before a byte is read.
#include "pcp/wire.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

namespace upnpclient::pcp {

namespace {

void Put16(std::uint8_t *at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value >> 8);
    at[1] = static_cast<std::uint8_t>(value);
}
void Put32(std::uint8_t *at, std::uint32_t value) {
    Put16(at, static_cast<std::uint16_t>(value >> 16));
    Put16(at + 2, static_cast<std::uint16_t>(value));
}
std::uint16_t Get16(const std::uint8_t *at) {
    return static_cast<std::uint16_t>(at[0] << 8 | at[1]);
}
std::uint32_t Get32(const std::uint8_t *at) {
    return static_cast<std::uint32_t>(Get16(at)) << 16 | Get16(at + 2);
}

void PutAddress(std::uint8_t *at, const Address &address) {
    std::memcpy(at, address.bytes, sizeof address.bytes);
}
void GetAddress(const std::uint8_t *at, Address *address) {
    std::memcpy(address->bytes, at, sizeof address->bytes);
}
// NAT-PMP's addresses are IPv4 in 4 bytes.
void GetIpv4(const std::uint8_t *at, Address *address) {
    *address = Ipv4Address(at[0], at[1], at[2], at[3]);
}

// The common request header: version, opcode, lifetime, client address.
void PutPcpHeader(std::uint8_t opcode, std::uint32_t lifetime,
                  const Address &client, std::uint8_t *out) {
    std::memset(out, 0, kPcpHeaderSize);
    out[0] = kPcpVersion;
    out[1] = opcode;
    Put32(out + 4, lifetime);
    PutAddress(out + 8, client);
}

// :: and 0.0.0.0 name no address.
bool IsUnspecified(const Address &address) {
    return address == Address{} || address == Ipv4Address(0, 0, 0, 0);
}

bool FromServer(const Address &server, const Sender &sender) {
    return sender.address == server && sender.port == kServerPort;
}

// PCP's rule for every message: whole words, from the header to the limit.
bool PcpLengthFits(std::size_t length) {
    return length >= kPcpHeaderSize && length <= kPcpMaxSize && length % 4 == 0;
}

Verdict ReadPcpAnswer(const Expectation &expected, const std::uint8_t *data,
                      std::size_t length, Answer *answer) {
    if (!PcpLengthFits(length)) return Verdict::kBadLength;
    if ((data[1] & kResponseBit) == 0) return Verdict::kNotResponse;
    if ((data[1] & ~kResponseBit) != expected.opcode)
        return Verdict::kWrongOpcode;
    answer->resultCode = data[3];
    answer->lifetime = Get32(data + 4);
    answer->epoch = Get32(data + 8);
    if (expected.map == nullptr) return Verdict::kAccepted;

    if (length < kPcpMapSize) return Verdict::kBadLength;
    const MapRequest &map = *expected.map;
    const std::uint8_t *body = data + kPcpHeaderSize;
    if (std::memcmp(body, map.nonce, kNonceSize) != 0 ||
        body[12] != map.protocol || Get16(body + 16) != map.internalPort)
        return Verdict::kWrongMapping;
    answer->externalPort = Get16(body + 18);
    // Only a granted mapping's address is taken, and it must be one. An
    // error answer carries the request's address back, and a deletion's
    // may carry anything (some servers send all zeros): neither is read.
    if (answer->resultCode == 0 && map.lifetime != 0) {
        GetAddress(body + 20, &answer->externalAddress);
        if (IsUnspecified(answer->externalAddress) ||
            (IsIpv4(expected.server) && !IsIpv4(answer->externalAddress)))
            return Verdict::kBadAddress;
        answer->hasExternalAddress = true;
    }
    return Verdict::kAccepted;
}

Verdict ReadNatPmpAnswer(const Expectation &expected, const std::uint8_t *data,
                         std::size_t length, Answer *answer) {
    if ((data[1] & kResponseBit) == 0) return Verdict::kNotResponse;
    if ((data[1] & ~kResponseBit) != expected.opcode)
        return Verdict::kWrongOpcode;
    if (length < kNatPmpErrorSize || length > kPcpMaxSize)
        return Verdict::kBadLength;
    answer->resultCode = Get16(data + 2);
    answer->epoch = Get32(data + 4);
    const bool isMap = expected.map != nullptr;
    const std::size_t fullSize =
        isMap ? kNatPmpMapAnswerSize : kNatPmpExternalAddressAnswerSize;
    if (length < fullSize) {
        // Only a refusal may stop after the epoch.
        return answer->resultCode != 0 ? Verdict::kAccepted
                                       : Verdict::kBadLength;
    }
    if (!isMap) {
        GetIpv4(data + 8, &answer->externalAddress);
        // 0.0.0.0: the gateway has no external address yet (RFC 6886
        // section 3.2).
        answer->hasExternalAddress =
            answer->resultCode == 0 && !IsUnspecified(answer->externalAddress);
        return Verdict::kAccepted;
    }
    if (Get16(data + 8) != expected.map->internalPort)
        return Verdict::kWrongMapping;
    answer->externalPort = Get16(data + 10);
    answer->lifetime = Get32(data + 12);
    return Verdict::kAccepted;
}

}  // namespace

bool IsIpv4(const Address &address) {
    const Address prefix = Ipv4Address(0, 0, 0, 0);
    return std::memcmp(address.bytes, prefix.bytes, 12) == 0;
}

bool ParseAddress(const char *text, Address *address) {
    in_addr ipv4{};
    if (inet_pton(AF_INET, text, &ipv4) == 1) {
        const auto *at = reinterpret_cast<const std::uint8_t *>(&ipv4);
        *address = Ipv4Address(at[0], at[1], at[2], at[3]);
        return true;
    }
    return inet_pton(AF_INET6, text, address->bytes) == 1;
}

void FormatAddress(const Address &address, char *text, std::size_t size) {
    const bool ipv4 = IsIpv4(address);
    if (inet_ntop(ipv4 ? AF_INET : AF_INET6,
                  ipv4 ? address.bytes + 12 : address.bytes, text,
                  static_cast<socklen_t>(size)) == nullptr &&
        size > 0)
        text[0] = '\0';
}

void FormatSender(const Sender &sender, char *text, std::size_t size) {
    char address[kAddressTextSize];
    FormatAddress(sender.address, address, sizeof address);
    const bool ipv4 = IsIpv4(sender.address);
    std::snprintf(text, size, "%s%s%s:%u", ipv4 ? "" : "[", address,
                  ipv4 ? "" : "]", sender.port);
}

bool operator==(const Address &a, const Address &b) {
    return std::memcmp(a.bytes, b.bytes, sizeof a.bytes) == 0;
}

std::size_t EncodePcpAnnounce(const Address &client, std::uint8_t *out,
                              std::size_t capacity) {
    if (capacity < kPcpHeaderSize) return 0;
    PutPcpHeader(kPcpAnnounce, 0, client, out);
    return kPcpHeaderSize;
}

std::size_t EncodePcpMap(const Address &client, const MapRequest &request,
                         std::uint8_t *out, std::size_t capacity) {
    const std::size_t length =
        kPcpMapSize + (request.preferFailure ? kPcpOptionHeaderSize : 0);
    if (capacity < length) return 0;
    PutPcpHeader(kPcpMap, request.lifetime, client, out);
    std::uint8_t *body = out + kPcpHeaderSize;
    std::memset(body, 0, length - kPcpHeaderSize);
    std::memcpy(body, request.nonce, kNonceSize);
    body[12] = request.protocol;
    Put16(body + 16, request.internalPort);
    Put16(body + 18, request.externalPort);
    PutAddress(body + 20, request.externalAddress);
    if (request.preferFailure) out[kPcpMapSize] = kPcpPreferFailure;
    return length;
}

std::size_t EncodeNatPmpExternalAddress(std::uint8_t *out,
                                        std::size_t capacity) {
    if (capacity < kNatPmpExternalAddressRequestSize) return 0;
    out[0] = kNatPmpVersion;
    out[1] = kNatPmpExternalAddress;
    return kNatPmpExternalAddressRequestSize;
}

std::size_t EncodeNatPmpMap(const MapRequest &request, std::uint8_t *out,
                            std::size_t capacity) {
    if (capacity < kNatPmpMapRequestSize) return 0;
    std::memset(out, 0, kNatPmpMapRequestSize);
    out[0] = kNatPmpVersion;
    out[1] = request.protocol == 6 ? kNatPmpMapTcp : kNatPmpMapUdp;
    Put16(out + 4, request.internalPort);
    // A deletion suggests no port.
    Put16(out + 6, request.lifetime == 0 ? 0 : request.externalPort);
    Put32(out + 8, request.lifetime);
    return kNatPmpMapRequestSize;
}

const char *VerdictText(Verdict verdict) {
    switch (verdict) {
        case Verdict::kAccepted:
            return "accepted";
        case Verdict::kOlderVersion:
            return "the server speaks an older version";
        case Verdict::kWrongSender:
            return "not from the gateway's port 5351";
        case Verdict::kBadLength:
            return "a length that does not fit";
        case Verdict::kWrongVersion:
            return "another version";
        case Verdict::kNotResponse:
            return "not a response";
        case Verdict::kWrongOpcode:
            return "another opcode";
        case Verdict::kWrongMapping:
            return "another mapping's nonce, protocol or port";
        case Verdict::kBadAddress:
            return "a granted external address that is unspecified or of "
                   "another family";
        case Verdict::kNotSuccess:
            return "a result other than success";
    }
    return "unknown";
}

Verdict ReadAnswer(const Expectation &expected, const Sender &sender,
                   const std::uint8_t *data, std::size_t length,
                   Answer *answer) {
    *answer = Answer{};
    if (!FromServer(expected.server, sender)) return Verdict::kWrongSender;
    // Version, opcode and a result code come first in both versions.
    if (length < 4) return Verdict::kBadLength;
    answer->version = data[0];
    answer->opcode = static_cast<std::uint8_t>(data[1] & ~kResponseBit);
    if (data[0] < expected.version) {
        // A server that does not speak our version answers in its own,
        // NAT-PMP's a 16-bit code after the opcode, PCP's after a reserved
        // byte; it must still be an answer.
        if ((data[1] & kResponseBit) == 0) return Verdict::kNotResponse;
        answer->resultCode =
            data[0] == kNatPmpVersion ? Get16(data + 2) : data[3];
        if (length >= kNatPmpErrorSize) answer->epoch = Get32(data + 4);
        return Verdict::kOlderVersion;
    }
    if (data[0] != expected.version) return Verdict::kWrongVersion;
    return expected.version == kPcpVersion
               ? ReadPcpAnswer(expected, data, length, answer)
               : ReadNatPmpAnswer(expected, data, length, answer);
}

Verdict ReadAnnouncement(const Address &server, const Sender &sender,
                         const std::uint8_t *data, std::size_t length,
                         Announcement *announcement) {
    *announcement = Announcement{};
    if (!FromServer(server, sender)) return Verdict::kWrongSender;
    if (length < 4) return Verdict::kBadLength;
    if (data[1] != (kResponseBit | kPcpAnnounce)) {
        return (data[1] & kResponseBit) == 0 ? Verdict::kNotResponse
                                             : Verdict::kWrongOpcode;
    }
    announcement->version = data[0];
    if (data[0] == kPcpVersion) {
        if (!PcpLengthFits(length)) return Verdict::kBadLength;
        if (data[3] != 0) return Verdict::kNotSuccess;
        announcement->epoch = Get32(data + 8);
        return Verdict::kAccepted;
    }
    if (data[0] != kNatPmpVersion) return Verdict::kWrongVersion;
    if (length < kNatPmpExternalAddressAnswerSize || length > kPcpMaxSize)
        return Verdict::kBadLength;
    if (Get16(data + 2) != 0) return Verdict::kNotSuccess;
    announcement->epoch = Get32(data + 4);
    GetIpv4(data + 8, &announcement->externalAddress);
    announcement->hasExternalAddress =
        !IsUnspecified(announcement->externalAddress);
    return Verdict::kAccepted;
}

int CommonResultCode(std::uint8_t version, int serverCode) {
    if (version != kNatPmpVersion) return serverCode;
    switch (serverCode) {
        case 0:  // success
        case 1:  // unsupported version
        case 2:  // not authorized or refused
            return serverCode;
        case 3:  // network failure
            return 7;
        case 4:  // out of resources
            return 8;
        case 5:  // unsupported opcode
            return 4;
        default:
            return 256 + serverCode;
    }
}

}  // namespace upnpclient::pcp
