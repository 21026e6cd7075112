// SPDX-License-Identifier: BSD-3-Clause
// The messages of PCP (RFC 6887) and NAT-PMP (RFC 6886) on the wire: pure
// functions that write requests into a caller's buffer and read answers and
// announcements out of one, checking everything before anything is taken.
#ifndef UPNPCLIENT_PCP_WIRE_H
#define UPNPCLIENT_PCP_WIRE_H

#include <cstddef>
#include <cstdint>

namespace upnpclient::pcp {

inline constexpr std::uint8_t kPcpVersion = 2;
inline constexpr std::uint8_t kNatPmpVersion = 0;
inline constexpr std::uint16_t kServerPort = 5351;
inline constexpr std::uint8_t kResponseBit = 0x80;

// PCP's opcodes, and NAT-PMP's.
inline constexpr std::uint8_t kPcpAnnounce = 0;
inline constexpr std::uint8_t kPcpMap = 1;
inline constexpr std::uint8_t kNatPmpExternalAddress = 0;
inline constexpr std::uint8_t kNatPmpMapUdp = 1;
inline constexpr std::uint8_t kNatPmpMapTcp = 2;

// PCP: a common header of 24 bytes, MAP's own 36 after it, options in
// 4-byte words, and no message over 1100 bytes.
inline constexpr std::size_t kPcpHeaderSize = 24;
inline constexpr std::size_t kPcpMapSize = kPcpHeaderSize + 36;
inline constexpr std::size_t kPcpMaxSize = 1100;
// The PREFER_FAILURE option: code 2, no data.
inline constexpr std::uint8_t kPcpPreferFailure = 2;
inline constexpr std::size_t kPcpOptionHeaderSize = 4;
// NAT-PMP: requests of 2 and 12 bytes, answers of 12 and 16; an answer of
// an unsupported version or opcode may stop after the epoch (8 bytes).
inline constexpr std::size_t kNatPmpExternalAddressRequestSize = 2;
inline constexpr std::size_t kNatPmpMapRequestSize = 12;
inline constexpr std::size_t kNatPmpErrorSize = 8;
inline constexpr std::size_t kNatPmpExternalAddressAnswerSize = 12;
inline constexpr std::size_t kNatPmpMapAnswerSize = 16;

inline constexpr std::size_t kNonceSize = 12;
// Room for any request this library sends.
inline constexpr std::size_t kMaxRequestSize =
    kPcpMapSize + kPcpOptionHeaderSize;

// An address in PCP's 16-byte form, network byte order: IPv6 as it is,
// IPv4 as ::ffff:a.b.c.d, so that one encoder and one reader serve both.
struct Address {
    std::uint8_t bytes[16];
};
constexpr Address Ipv4Address(std::uint8_t a, std::uint8_t b, std::uint8_t c,
                              std::uint8_t d) {
    return Address{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, a, b, c, d}};
}
bool IsIpv4(const Address &address);
// Dotted IPv4 or IPv6 text as an address; false when it is neither.
bool ParseAddress(const char *text, Address *address);
// An address as text (dotted for IPv4); "" when it needs more than size.
void FormatAddress(const Address &address, char *text, std::size_t size);
// Room for any address's text.
inline constexpr std::size_t kAddressTextSize = 46;
bool operator==(const Address &a, const Address &b);
inline bool operator!=(const Address &a, const Address &b) { return !(a == b); }

// Where a datagram came from.
struct Sender {
    Address address;
    std::uint16_t port;  // host byte order
};

// A sender as text: 192.0.2.1:5351, [2001:db8::1]:5351.
inline constexpr std::size_t kSenderTextSize = kAddressTextSize + 8;
void FormatSender(const Sender &sender, char *text, std::size_t size);

// What a request asks for. For MAP: the nonce, protocol and internal port
// that identify the mapping, the suggested external port and address (all
// zero: no preference), the lifetime (0 deletes) and whether another port
// than the suggested one will not do.
struct MapRequest {
    std::uint8_t nonce[kNonceSize];
    std::uint8_t protocol;  // 6 or 17
    std::uint16_t internalPort;
    std::uint16_t externalPort;
    Address externalAddress;
    std::uint32_t lifetime;
    bool preferFailure;
};

// Each writes one request into out and returns its length, or 0 when it
// does not fit in capacity. client is the address the request leaves from.
std::size_t EncodePcpAnnounce(const Address &client, std::uint8_t *out,
                              std::size_t capacity);
std::size_t EncodePcpMap(const Address &client, const MapRequest &request,
                         std::uint8_t *out, std::size_t capacity);
std::size_t EncodeNatPmpExternalAddress(std::uint8_t *out,
                                        std::size_t capacity);
std::size_t EncodeNatPmpMap(const MapRequest &request, std::uint8_t *out,
                            std::size_t capacity);

// What an answer must match to be believed: who must have sent it, in
// which version, to which opcode, and for MAP the mapping of the request.
struct Expectation {
    Address server;
    std::uint8_t version;
    std::uint8_t opcode;
    const MapRequest *map;  // for a MAP request (either version); else null
};

// A believed answer. resultCode is the server's own code, in its
// version's numbering; the fields after epoch are set by the answers that
// carry them (MAP: port and address; NAT-PMP's external address).
struct Answer {
    std::uint8_t version;
    std::uint8_t opcode;  // without the response bit
    int resultCode;
    std::uint32_t lifetime;
    std::uint32_t epoch;
    std::uint16_t externalPort;
    Address externalAddress;
    bool hasExternalAddress;
};

// Why an answer was or was not believed.
enum class Verdict {
    kAccepted,
    // A server of an older version answered that it does not speak ours
    // (for a PCP request: a NAT-PMP server); answer holds its version and
    // result code (and epoch when it sent one).
    kOlderVersion,
    kWrongSender,   // not the gateway's address or not port 5351
    kBadLength,     // too short, too long, or not in whole words (PCP)
    kWrongVersion,  // another version than asked, and not an older one
    kNotResponse,   // the response bit is clear
    kWrongOpcode,
    kWrongMapping,  // another nonce, protocol or internal port
    // A granted external address that is unspecified, or IPv6 when the
    // server is an IPv4 one (over IPv6 both families may be granted).
    kBadAddress,
    kNotSuccess,  // an announcement with another result than success
};
const char *VerdictText(Verdict verdict);

Verdict ReadAnswer(const Expectation &expected, const Sender &sender,
                   const std::uint8_t *data, std::size_t length,
                   Answer *answer);

// An announcement heard on 224.0.0.1:5350: a PCP ANNOUNCE (its epoch) or
// NAT-PMP's external address (its epoch and the address).
struct Announcement {
    std::uint8_t version;
    std::uint32_t epoch;
    bool hasExternalAddress;
    Address externalAddress;
};
// Believed only from the gateway's port 5351, with a result of success.
Verdict ReadAnnouncement(const Address &server, const Sender &sender,
                         const std::uint8_t *data, std::size_t length,
                         Announcement *announcement);

// The server's code in PCP's numbering (see upnpclient-pcp.h).
int CommonResultCode(std::uint8_t version, int serverCode);

}  // namespace upnpclient::pcp

#endif
