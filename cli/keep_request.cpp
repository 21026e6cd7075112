// SPDX-License-Identifier: BSD-3-Clause
#include "keep_request.h"

#include <cstdint>

namespace upnpclient::cli {

namespace {

// A keep that is killed leaves its mapping behind for at most this long;
// also the lifetime of --lease 0 where the gateway knows no mapping
// without a limit (PCP, NAT-PMP).
constexpr std::uint32_t kDefaultLeaseSeconds = 3600;

}  // namespace

QUVO_MAPPING_REQUEST KeepRequest(const MappingArguments &mapping,
                                 const Options &options) {
    QUVO_MAPPING_REQUEST request{};
    request.protocol = mapping.protocol == Protocol::kUdp
                           ? QUVO_MAPPING_PROTOCOL_UDP
                           : QUVO_MAPPING_PROTOCOL_TCP;
    request.internalPort = mapping.internalPort;
    request.externalPort = mapping.port;
    // With --on-change any port that the server assigns will do.
    request.isPortRequired = options.onChange ? 0 : 1;
    const bool unlimited = options.leaseSeconds && *options.leaseSeconds == 0;
    request.isUnlimited = unlimited ? 1 : 0;
    request.leaseSeconds =
        options.leaseSeconds && !unlimited
            ? static_cast<std::uint32_t>(*options.leaseSeconds)
            : kDefaultLeaseSeconds;
    // -6: inbound IPv6 to the port itself on this host's stable address.
    request.family =
        options.ipv6 ? QUVO_MAPPING_FAMILY_IPV6 : QUVO_MAPPING_FAMILY_IPV4;
    return request;
}

}  // namespace upnpclient::cli
