// SPDX-License-Identifier: BSD-3-Clause
// Only the host's default gateway may become our gateway: any other device
// on the LAN that offers a WAN connection service is ignored.
#include "discovery/gateway_confirm.h"

#include <arpa/inet.h>

#include <cstring>

#include "discovery/session.h"
#include "http_url.h"
#include "log.h"

namespace upnpclient {

namespace {

LocationVerdict TestHost(const char *location, bool logged) {
    HttpUrl url;
    // Nothing but a path may follow the authority, and a host that runs to
    // the end of the text is not a URL we accept.
    if (!ReadHttpUrl(location, &url) ||
        (*url.path != '\0' && *url.path != '/') ||
        (!url.portGiven && *url.path == '\0'))
        return LocationVerdict::kRefused;

    char gateway[kGatewayAddressSize] = {};
    if (!GatewayAddressGet(gateway)) {
        if (logged) UPNPC_ERROR_TEXT("can not get gateway address");
        return LocationVerdict::kNotDefaultGateway;
    }
    if (logged) UPNPC_INFO("gateway address=%s", gateway);
    // Only the host is compared: the port, whatever number its digits
    // give, plays no part. An IP literal is IPv6, never the IPv4 gateway.
    return !url.bracketed && std::strlen(gateway) == url.hostLength &&
                   std::memcmp(url.host, gateway, url.hostLength) == 0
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
