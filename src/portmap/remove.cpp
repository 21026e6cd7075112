// SPDX-License-Identifier: BSD-3-Clause
// Taking mappings out of service: deleting them, or switching them off.
#include <cstring>

#include "portmap/add_action.h"
#include "portmap/steps.h"

using namespace upnpclient;

namespace {

// One "AddPortMapping" that switches a mapping off or on; its result is
// noted, 0 included.
int SendSwitch(const QUVO_UPNP *record, int port, const char *externalPort,
               const char *protocol, const char *internalPort,
               const char *localIP, const char *enabled,
               const char *description, const char *lease, CodeTrail *trail) {
    SoapAction soap;
    if (!soap.Locate(record)) return -1;
    if (!BuildAddPortMapping(&soap, externalPort, protocol, internalPort,
                             localIP, enabled, description, lease))
        return -1;
    const int sent = soap.Send();
    trail->Note(sent);
    if (sent != 0) {
        UPNPC_ERROR("port:%d, send action to %s failed %d\n", port,
                    soap.controlURL(), sent);
        return -1;
    }
    return 0;
}

}  // namespace

namespace upnpclient {

int SendDelete(SoapAction *soap, const PortText &port, const char *protocolWord,
               CodeTrail *trail) {
    if (!soap->Build("DeletePortMapping", kCannotAllocateAction,
                     "NewRemoteHost", "", "NewExternalPort", port.text,
                     "NewProtocol", protocolWord))
        return -1;
    const int sent = soap->Send();
    if (sent != 0) {
        UPNPC_ERROR("send action for DeletePortMapping failed = %d", sent);
        trail->Note(sent);
        return -1;
    }
    return 0;
}

}  // namespace upnpclient

extern "C" {

UPNPCLIENT_API int QUVOUpnpPortMappingDelete(const char *szLocalIP, int port,
                                             const char *szProtocol,
                                             QUVO_UPNP *pQuvoUpnp) {
    if (pQuvoUpnp == nullptr || szProtocol == nullptr) return -1;
    if (!Initialised(pQuvoUpnp)) return -1;
    PortText portText;
    if (!FormatPortText(port, "port", &portText)) return -1;
    const char *protocol = ProtocolWord(szProtocol);

    SoapAction soap;
    if (!soap.Locate(pQuvoUpnp)) return -1;
    CodeTrail trail;
    // Only a caller that names itself is kept from deleting another
    // device's mapping; any other outcome of the test lets the deletion go.
    if (szLocalIP != nullptr && szLocalIP[0] != '\0' &&
        QueryOwner(szLocalIP, port, protocol, pQuvoUpnp, &trail).owner ==
            QUVO_UPNP_PORT_OTHER_DEVICE) {
        UPNPC_INFO("%s find (%d, %s) occupied by others", szLocalIP, port,
                   szProtocol);
        return PublishErrno(trail, QUVO_UPNP_PORT_OCCUPIED, pQuvoUpnp);
    }
    return PublishErrno(trail, SendDelete(&soap, portText, protocol, &trail),
                        pQuvoUpnp);
}

UPNPCLIENT_API int QUVOUpnpPortMappingDisable(const char *szLocalIP, int port,
                                              const char *szProtocol,
                                              QUVO_UPNP *pQuvoUpnp) {
    // Without an address there is no internal client to name.
    if (pQuvoUpnp == nullptr || szProtocol == nullptr || szLocalIP == nullptr)
        return -1;
    if (!Initialised(pQuvoUpnp)) return -1;
    PortText portText;
    if (!FormatPortText(port, "port", &portText)) return -1;
    const MappingDescription description = DescribeMapping(port);
    const char *protocol = ProtocolWord(szProtocol);

    CodeTrail trail;
    return PublishErrno(
        trail,
        SendSwitch(pQuvoUpnp, port, portText.text, protocol, portText.text,
                   szLocalIP, "0", description.text, "0", &trail),
        pQuvoUpnp);
}

UPNPCLIENT_API int QUVOUpnpPortMappingEnabledSet(const char *szLocalIP,
                                                 int port,
                                                 const char *szProtocol,
                                                 int enabled,
                                                 QUVO_UPNP *pQuvoUpnp) {
    if (pQuvoUpnp == nullptr || szProtocol == nullptr || szLocalIP == nullptr ||
        szLocalIP[0] == '\0')
        return -1;
    if (!Initialised(pQuvoUpnp)) return -1;
    PortText portText;
    if (!FormatPortText(port, "port", &portText)) return -1;
    const char *protocol = ProtocolWord(szProtocol);

    // The entry as the gateway holds it: the switch rewrites only the
    // enabled flag, so that traffic keeps going where it went, under the
    // same description, for what is left of the lease.
    // A query that fails before sending must not leave an old code behind.
    CodeTrail trail;
    trail.Note(0);
    QUVO_UPNP_PORTMAP entry = {};
    if (QuerySpecificEntry(port, protocol, pQuvoUpnp, &entry, &trail) != 0)
        return PublishErrno(trail, -1, pQuvoUpnp);
    // Another device's entry, even a disabled one, is not made this host's.
    if (std::strcmp(entry.internalClient, szLocalIP) != 0) {
        UPNPC_INFO("%s find (%d, %s) held by %s, not switched", szLocalIP, port,
                   szProtocol, entry.internalClient);
        return PublishErrno(trail, QUVO_UPNP_PORT_OCCUPIED, pQuvoUpnp);
    }
    PortText internalText;
    if (!FormatPortText(entry.internalPort, "internal port", &internalText))
        return PublishErrno(trail, -1, pQuvoUpnp);
    char lease[12];
    std::snprintf(lease, sizeof lease, "%d",
                  entry.leaseDuration > 0 ? entry.leaseDuration : 0);

    return PublishErrno(
        trail,
        SendSwitch(pQuvoUpnp, port, portText.text, protocol, internalText.text,
                   szLocalIP, enabled != 0 ? "1" : "0", entry.description,
                   lease, &trail),
        pQuvoUpnp);
}

}  // extern "C"
