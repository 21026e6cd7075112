// SPDX-License-Identifier: BSD-3-Clause
// What a gateway's description said beyond what the client record holds:
// the version of its WANIPConnection service, its identity under the
// version 2 device types, and the control URL of its
// WANIPv6FirewallControl service. The record has no
// fields for them and its layout is fixed, so the library keeps them beside
// the records: keyed by the record's action URL, they are facts about the
// gateway, and every record that holds that URL (two clients, a copy of a
// record) reads the same ones. A URL that no description of this process
// gave, or one pushed out by later gateways, reads as unknown.
#ifndef UPNPCLIENT_DISCOVERY_SERVICE_VERSION_H
#define UPNPCLIENT_DISCOVERY_SERVICE_VERSION_H

#include "internal.h"
#include "text.h"

namespace upnpclient {

// What the hand-over remembers of one description.
struct ServiceFacts {
    int ipServiceVersion;  // 0: unknown
    QUVO_UPNP_IDENTITY version2Identity;
    // Absolute, as the description's URL base makes it; empty: none.
    char firewallControlURL[kTextSize];
};

// The key of a record's facts: the action URL that it talks to, the IP
// service's when it has one.
const char *FactsKey(const QUVO_UPNP *record);

// The version that a service type text names after its prefix
// ("urn:...:WANIPConnection:2" gives 2); 0 when the rest is not a plain
// decimal number.
int ServiceVersion(const char *serviceType, unsigned long prefixLength);

// Remembers the facts behind an action URL, replacing what was remembered
// for it. The caller holds the discovery lock: the hand-over remembers while
// it delivers.
void RememberServiceFacts(const char *actionURL, const ServiceFacts &facts);

// The remembered version, 0 when unknown. Takes the discovery lock.
int IPServiceVersion(const char *actionURL);
// The facts remembered for an action URL into facts; false when there
// are none. Takes the discovery lock.
bool RememberedFacts(const char *actionURL, ServiceFacts *facts);
// The remembered firewall control URL into url; false when there is none.
// Takes the discovery lock.
bool FirewallControlURL(const char *actionURL, char (&url)[kTextSize]);

}  // namespace upnpclient

#endif
