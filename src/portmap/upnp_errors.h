// SPDX-License-Identifier: BSD-3-Clause
// The UPnP error codes, as a gateway's fault carries them in its
// errorCode, on which the library decides what to do next.
#ifndef UPNPCLIENT_PORTMAP_UPNP_ERRORS_H
#define UPNPCLIENT_PORTMAP_UPNP_ERRORS_H

namespace upnpclient {

constexpr int kUpnpInvalidArgs = 402;
constexpr int kUpnpActionFailed = 501;
constexpr int kUpnpSpecifiedArrayIndexInvalid = 713;
constexpr int kUpnpNoSuchEntryInArray = 714;
constexpr int kUpnpConflictInMappingEntry = 718;
constexpr int kUpnpOnlyPermanentLeasesSupported = 725;

}  // namespace upnpclient

#endif
