// SPDX-License-Identifier: BSD-3-Clause
#ifndef UPNPCLIENT_DISCOVERY_GATEWAY_CONFIRM_H
#define UPNPCLIENT_DISCOVERY_GATEWAY_CONFIRM_H

namespace upnpclient {

enum class LocationVerdict {
    kDefaultGateway,
    // A URL of the right form whose host is not the default gateway's
    // address, or there is no default gateway.
    kNotDefaultGateway,
    // Not an "http://" URL whose authority is a host and at most a port.
    kRefused,
};

// The gateway test of an announced description URL: an "http://" URL whose
// host part is exactly the gateway's address and whose authority holds
// nothing else but a port. With logged, it logs its lines as discovery does
// (the gateway's address, and "... is not gateway" for any other verdict);
// without, it only decides, for announcements that come too late to be
// used.
LocationVerdict TestLocation(const char *location, bool logged);

}  // namespace upnpclient

#endif
