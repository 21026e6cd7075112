// SPDX-License-Identifier: BSD-3-Clause
// The version of the WANIPConnection service that a gateway's description
// named for an action URL. The client record has no field for it and its
// layout is fixed, so the library keeps it beside the records: keyed by
// the action URL, it is a fact about the gateway's service, and every
// record that holds that URL (two clients, a copy of a record) reads the
// same one. A URL that no description of this process gave, or one pushed
// out by later gateways, reads as unknown.
#ifndef UPNPCLIENT_DISCOVERY_SERVICE_VERSION_H
#define UPNPCLIENT_DISCOVERY_SERVICE_VERSION_H

namespace upnpclient {

// The version that a service type text names after its prefix
// ("urn:...:WANIPConnection:2" gives 2); 0 when the rest is not a plain
// decimal number.
int ServiceVersion(const char *serviceType, unsigned long prefixLength);

// Remembers the IP service version behind an action URL, replacing what
// was remembered for it. The caller holds gDiscoveryMutex: the hand-over
// remembers while it delivers.
void RememberIPServiceVersion(const char *actionURL, int version);

// The remembered version, 0 when unknown. Takes gDiscoveryMutex.
int IPServiceVersion(const char *actionURL);

}  // namespace upnpclient

#endif
