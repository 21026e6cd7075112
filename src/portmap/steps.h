// SPDX-License-Identifier: BSD-3-Clause
// The steps that the exported port-mapping functions are made of. The
// exported functions check their arguments and the record once; a step
// takes them as checked (the record initialised, ports in range, texts
// present) and returns what it found. No step writes the record: the codes
// of its exchanges go into a trail, which the exported function writes
// into upnpErrno once, as it returns.
#ifndef UPNPCLIENT_PORTMAP_STEPS_H
#define UPNPCLIENT_PORTMAP_STEPS_H

#include <optional>

#include "code_trail.h"
#include "portmap/soap_action.h"

namespace upnpclient {

// Writes what the trail noted, if anything, into the record's upnpErrno;
// returns result.
inline int PublishErrno(const CodeTrail &trail, int result, QUVO_UPNP *record) {
    return trail.Publish(result,
                         [record](int code) { QUVOUpnpErrSet(code, record); });
}

// Whether both ports of a mapping are in range; a level-3 line names the
// first that is not.
bool MappingPortsInRange(int externalPort, int internalPort);

// "GetSpecificPortMappingEntry" for the port and protocol word into an
// entry that the caller cleared. Nothing when nothing was sent (after the
// message that says why); else the send's result, noted when not 0.
std::optional<int> QuerySpecificEntry(int port, const char *protocolWord,
                                      const QUVO_UPNP *record,
                                      QUVO_UPNP_PORTMAP *entry,
                                      CodeTrail *trail);

// "GetGenericPortMappingEntry" at the position into an entry that the
// caller cleared: whether the gateway answered. Notes nothing.
bool QueryGenericEntry(int index, const QUVO_UPNP *record,
                       QUVO_UPNP_PORTMAP *entry);

// Whose the port is, as one query tells: QUVO_UPNP_PORT_FREE,
// QUVO_UPNP_PORT_OTHER_DEVICE, QUVO_UPNP_PORT_THIS_HOST, or
// QUVO_UPNP_PORT_CHECK_FAILED; sent says whether the query went out.
struct Ownership {
    int owner;
    bool sent;
};
Ownership QueryOwner(const char *localIP, int port, const char *protocolWord,
                     const QUVO_UPNP *record, CodeTrail *trail);

// The add without a lease: the ownership test, then "AddPortMapping" when
// the port is nobody's. 0, QUVO_UPNP_PORT_OCCUPIED, or -1.
int AddMapping(const char *localIP, int externalPort, int internalPort,
               const char *callerProtocol, const QUVO_UPNP *record,
               CodeTrail *trail);

// "DeletePortMapping" through an action that was located: 0, or -1 after
// its message, the send's code noted.
int SendDelete(SoapAction *soap, const PortText &port, const char *protocolWord,
               CodeTrail *trail);

}  // namespace upnpclient

#endif
