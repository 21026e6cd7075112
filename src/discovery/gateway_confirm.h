// SPDX-License-Identifier: BSD-3-Clause
#ifndef UPNPCLIENT_DISCOVERY_GATEWAY_CONFIRM_H
#define UPNPCLIENT_DISCOVERY_GATEWAY_CONFIRM_H

#include <netinet/in.h>

namespace upnpclient {

// The size that the library gives QUVONetDefaultGatewayGet().
inline constexpr int kGatewayAddressSize = 20;

// The gateway that discovery accepts from now on: the one given, or with
// nullptr the host's default gateway (the platform's, as before any
// choice).
void ChooseGateway(const in_addr *gateway);
// The address of the gateway that discovery accepts, as text; false when
// there is none.
bool GatewayAddressGet(char (&gateway)[kGatewayAddressSize]);

enum class LocationVerdict {
    kDefaultGateway,
    // A URL of the right form whose host is not the default gateway's
    // address, or there is no default gateway.
    kNotDefaultGateway,
    // Not an "http://" URL whose authority is a host and at most a port.
    kRefused,
};

// The gateway test of an announced description URL: an "http://" URL whose
// host part is exactly the gateway's address (GatewayAddressGet()) and whose
// authority holds nothing else but a port. With logged, it logs its lines as
// discovery does (the gateway's address, and "... is not gateway" for any other
// verdict); without, it only decides, for announcements that come too late to
// be used.
LocationVerdict TestLocation(const char *location, bool logged);

}  // namespace upnpclient

#endif
