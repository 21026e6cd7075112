// SPDX-License-Identifier: BSD-3-Clause
#ifndef UPNPCLIENT_DISCOVERY_GATEWAY_CONFIRM_H
#define UPNPCLIENT_DISCOVERY_GATEWAY_CONFIRM_H

namespace upnpclient {

// Whether an announced description URL names the host's default gateway:
// an "http://" URL whose host part is exactly the gateway's address and
// whose authority holds nothing else but a port.
bool IsDefaultGatewayLocation(const char *location);

}  // namespace upnpclient

#endif
