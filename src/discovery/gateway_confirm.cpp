// SPDX-License-Identifier: BSD-3-Clause
// Only the host's default gateway may become our gateway: any other device
// on the LAN that offers a WAN connection service is ignored.
#include "discovery/gateway_confirm.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cstring>

#include "discovery/session.h"
#include "log.h"

namespace upnpclient {

namespace {

constexpr const char kScheme[] = "http://";
constexpr std::size_t kSchemeLength = sizeof(kScheme) - 1;

// What may follow the host inside the authority (the text up to the first
// "/"): nothing, or ":" and a port number. Anything else, a userinfo's "@"
// above all, would make the stack connect to another host than the one we
// compare with the gateway's address.
bool IsPortOrNothing(const char *afterHost, std::size_t length) {
    if (length == 0) return true;
    if (afterHost[0] != ':' || length == 1) return false;
    for (std::size_t i = 1; i < length; ++i)
        if (afterHost[i] < '0' || afterHost[i] > '9') return false;
    return true;
}

LocationVerdict TestHost(const char *location, bool logged) {
    if (strncasecmp(location, kScheme, kSchemeLength) != 0)
        return LocationVerdict::kRefused;
    const char *host = location + kSchemeLength;
    const std::size_t hostLength = std::strcspn(host, "/:");
    // A host that runs to the end of the text is not a URL we accept.
    if (host[hostLength] == '\0') return LocationVerdict::kRefused;
    const std::size_t authorityLength = std::strcspn(host, "/");
    if (!IsPortOrNothing(host + hostLength, authorityLength - hostLength))
        return LocationVerdict::kRefused;

    char gateway[kGatewayAddressSize] = {};
    if (!GatewayAddressGet(gateway)) {
        if (logged) UPNPC_ERROR_TEXT("can not get gateway address");
        return LocationVerdict::kNotDefaultGateway;
    }
    if (logged) UPNPC_INFO("gateway address=%s", gateway);
    return std::strlen(gateway) == hostLength &&
                   std::memcmp(host, gateway, hostLength) == 0
               ? LocationVerdict::kDefaultGateway
               : LocationVerdict::kNotDefaultGateway;
}

}  // namespace

void ChooseGateway(const in_addr *gateway) {
    // Written by initialisation before its search, read on the stack's
    // threads.
    gDiscoverySession.chosenGateway.store(gateway == nullptr ? 0
                                                             : gateway->s_addr);
}

bool GatewayAddressGet(char (&gateway)[kGatewayAddressSize]) {
    const in_addr chosen{gDiscoverySession.chosenGateway.load()};
    if (chosen.s_addr == 0)
        return QUVONetDefaultGatewayGet(gateway, sizeof gateway) >= 0;
    return inet_ntop(AF_INET, &chosen, gateway, sizeof gateway) != nullptr;
}

LocationVerdict TestLocation(const char *location, bool logged) {
    const LocationVerdict verdict = TestHost(location, logged);
    if (logged && verdict != LocationVerdict::kDefaultGateway)
        UPNPC_INFO("%s is not gateway", location);
    return verdict;
}

}  // namespace upnpclient
