// SPDX-License-Identifier: BSD-3-Clause
// The kernel's answers are read field by field with memcpy, never through
// casts of the buffer: the datagram's alignment is not ours to trust, nor
// any length in it before it is checked against what arrived.
#include "host/route_answer.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <cstring>

namespace upnpclient {

namespace {

constexpr std::size_t kHeaderSize = sizeof(nlmsghdr);

constexpr std::size_t Aligned(std::size_t length) {
    return (length + NLMSG_ALIGNTO - 1) &
           ~static_cast<std::size_t>(NLMSG_ALIGNTO - 1);
}

struct Message {
    std::uint16_t type;
    const std::uint8_t *payload;
    std::size_t payloadSize;
};

enum class Step { kMessage, kEnd, kMalformed };

// The message at *offset, of request `sequence`; moves *offset past it.
Step NextMessage(const std::uint8_t *data, std::size_t size,
                 std::uint32_t sequence, std::size_t *offset,
                 Message *message) {
    if (*offset == size) return Step::kEnd;
    if (size - *offset < kHeaderSize) return Step::kMalformed;
    nlmsghdr header;
    std::memcpy(&header, data + *offset, kHeaderSize);
    if (header.nlmsg_len < kHeaderSize || header.nlmsg_len > size - *offset ||
        header.nlmsg_seq != sequence)
        return Step::kMalformed;
    message->type = header.nlmsg_type;
    message->payload = data + *offset + kHeaderSize;
    message->payloadSize = header.nlmsg_len - kHeaderSize;
    const std::size_t next = Aligned(header.nlmsg_len);
    *offset = next < size - *offset ? *offset + next : size;
    return Step::kMessage;
}

// The attributes after a fixed part of fixedSize bytes: for each one that
// is wanted (a bit of wantedMask, by type), its four bytes. false when an
// attribute runs past the message, a wanted one has another size or comes
// twice.
struct Attributes {
    std::uint32_t seen = 0;  // bits of the types found
    std::uint32_t values[32] = {};
};

bool ReadAttributes(const Message &message, std::size_t fixedSize,
                    std::uint32_t wantedMask, Attributes *attributes) {
    std::size_t at = Aligned(fixedSize);
    if (message.payloadSize < fixedSize) return false;
    while (at < message.payloadSize) {
        if (message.payloadSize - at < sizeof(rtattr)) return false;
        rtattr attribute;
        std::memcpy(&attribute, message.payload + at, sizeof attribute);
        if (attribute.rta_len < sizeof(rtattr) ||
            attribute.rta_len > message.payloadSize - at)
            return false;
        const unsigned type = attribute.rta_type & NLA_TYPE_MASK;
        if (type < 32 && (wantedMask & (1u << type)) != 0) {
            if (attribute.rta_len != sizeof(rtattr) + 4 ||
                (attributes->seen & (1u << type)) != 0)
                return false;
            attributes->seen |= 1u << type;
            std::memcpy(&attributes->values[type],
                        message.payload + at + sizeof(rtattr), 4);
        }
        const std::size_t next = Aligned(attribute.rta_len);
        at = next < message.payloadSize - at ? at + next : message.payloadSize;
    }
    return true;
}

constexpr std::uint32_t Bit(unsigned type) { return 1u << type; }

bool Has(const Attributes &attributes, unsigned type) {
    return (attributes.seen & Bit(type)) != 0;
}

in_addr AddressOf(const Attributes &attributes, unsigned type) {
    in_addr address;
    address.s_addr = attributes.values[type];
    return address;
}

// An error message: false when it is malformed; *error the kernel's
// (negative) code, 0 for an acknowledgement.
bool ReadError(const Message &message, int *error) {
    if (message.payloadSize < sizeof(nlmsgerr)) return false;
    std::memcpy(error, message.payload, sizeof *error);
    return *error <= 0;
}

}  // namespace

RouteReading ReadRouteAnswer(const std::uint8_t *data, std::size_t size,
                             std::uint32_t sequence, RouteFacts *route) {
    constexpr std::uint32_t kWanted =
        Bit(RTA_OIF) | Bit(RTA_GATEWAY) | Bit(RTA_PREFSRC) | Bit(RTA_TABLE);
    std::size_t offset = 0;
    Message message{};
    if (NextMessage(data, size, sequence, &offset, &message) != Step::kMessage)
        return RouteReading::kMalformed;
    // The kernel answers a lookup with one message: the route or an error.
    if (NextMessage(data, size, sequence, &offset, &message) != Step::kEnd)
        return RouteReading::kMalformed;
    if (message.type == NLMSG_ERROR) {
        int error = 0;
        return ReadError(message, &error) && error < 0
                   ? RouteReading::kNoRoute
                   : RouteReading::kMalformed;
    }
    rtmsg header;
    Attributes attributes;
    if (message.type != RTM_NEWROUTE || message.payloadSize < sizeof header ||
        !ReadAttributes(message, sizeof header, kWanted, &attributes))
        return RouteReading::kMalformed;
    std::memcpy(&header, message.payload, sizeof header);
    if (header.rtm_family != AF_INET) return RouteReading::kMalformed;
    // A local or broadcast destination, or one that the rules refuse
    // (unreachable, prohibit, blackhole), has no way to a router.
    if (header.rtm_type != RTN_UNICAST || !Has(attributes, RTA_OIF))
        return RouteReading::kNoRoute;
    *route = RouteFacts{};
    route->interfaceIndex = attributes.values[RTA_OIF];
    route->hasSource = Has(attributes, RTA_PREFSRC);
    if (route->hasSource) route->source = AddressOf(attributes, RTA_PREFSRC);
    route->hasGateway = Has(attributes, RTA_GATEWAY);
    if (route->hasGateway) route->gateway = AddressOf(attributes, RTA_GATEWAY);
    route->table = Has(attributes, RTA_TABLE) ? attributes.values[RTA_TABLE]
                                              : header.rtm_table;
    return RouteReading::kRoute;
}

AddressReading ReadAddressAnswer(const std::uint8_t *data, std::size_t size,
                                 std::uint32_t sequence,
                                 std::uint32_t interfaceIndex, in_addr local,
                                 in_addr *peer, bool *found) {
    constexpr std::uint32_t kWanted = Bit(IFA_ADDRESS) | Bit(IFA_LOCAL);
    std::size_t offset = 0;
    Message message{};
    // Nothing is stored before the whole datagram has been read.
    bool seen = false;
    in_addr candidate{};
    AddressReading reading = AddressReading::kMore;
    for (;;) {
        const Step step = NextMessage(data, size, sequence, &offset, &message);
        if (step == Step::kMalformed) return AddressReading::kMalformed;
        if (step == Step::kEnd) break;
        if (message.type == NLMSG_DONE) {
            reading = AddressReading::kDone;
            break;
        }
        if (message.type != RTM_NEWADDR) return AddressReading::kMalformed;
        ifaddrmsg header;
        if (message.payloadSize < sizeof header)
            return AddressReading::kMalformed;
        std::memcpy(&header, message.payload, sizeof header);
        Attributes attributes;
        if (!ReadAttributes(message, sizeof header, kWanted, &attributes))
            return AddressReading::kMalformed;
        if (header.ifa_family != AF_INET ||
            header.ifa_index != interfaceIndex || header.ifa_prefixlen != 32 ||
            !Has(attributes, IFA_LOCAL) || !Has(attributes, IFA_ADDRESS))
            continue;
        const in_addr address = AddressOf(attributes, IFA_ADDRESS);
        if (attributes.values[IFA_LOCAL] != local.s_addr ||
            address.s_addr == local.s_addr)
            continue;
        seen = true;
        candidate = address;
    }
    if (seen) {
        *peer = candidate;
        *found = true;
    }
    return reading;
}

}  // namespace upnpclient
