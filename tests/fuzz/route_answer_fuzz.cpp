// SPDX-License-Identifier: BSD-3-Clause
// The readers of the kernel's routing answers on any bytes. The first byte
// picks the reader (even: a lookup's answer, odd: an address dump); the
// rest is the datagram, of request 7. What a reader believes must stand in
// the datagram: one message of that request, whole, of the right type and
// family, and for a point-to-point peer an address other than the local.
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <cstdint>
#include <cstring>

#include "fuzz_check.h"
#include "host/route_answer.h"

namespace {

using namespace upnpclient;

constexpr std::uint32_t kSequence = 7;

void CheckRoute(const std::uint8_t *data, std::size_t size) {
    RouteFacts route{};
    if (ReadRouteAnswer(data, size, kSequence, &route) != RouteReading::kRoute)
        return;
    FUZZ_CHECK(size >= NLMSG_SPACE(sizeof(rtmsg)));
    nlmsghdr header;
    std::memcpy(&header, data, sizeof header);
    FUZZ_CHECK(header.nlmsg_type == RTM_NEWROUTE &&
               header.nlmsg_seq == kSequence && header.nlmsg_len <= size &&
               NLMSG_ALIGN(header.nlmsg_len) >= size);
    rtmsg message;
    std::memcpy(&message, data + NLMSG_HDRLEN, sizeof message);
    FUZZ_CHECK(message.rtm_family == AF_INET &&
               message.rtm_type == RTN_UNICAST);
    FUZZ_CHECK(memmem(data, size, &route.interfaceIndex, 4) != nullptr);
}

void CheckAddresses(const std::uint8_t *data, std::size_t size) {
    in_addr local{};
    local.s_addr = 0x0200020a;  // 10.2.0.2
    in_addr peer{};
    bool found = false;
    const AddressReading reading =
        ReadAddressAnswer(data, size, kSequence, 3, local, &peer, &found);
    if (reading == AddressReading::kMalformed) FUZZ_CHECK(!found);
    if (!found) return;
    FUZZ_CHECK(peer.s_addr != local.s_addr);
    FUZZ_CHECK(memmem(data, size, &peer.s_addr, 4) != nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
    if (size < 1) return 0;
    if (data[0] % 2 == 0)
        CheckRoute(data + 1, size - 1);
    else
        CheckAddresses(data + 1, size - 1);
    return 0;
}
