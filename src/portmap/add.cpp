// SPDX-License-Identifier: BSD-3-Clause
// Adding mappings, on the requested port or on a random high one.
#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include "portmap/add_action.h"
#include "portmap/steps.h"

using namespace upnpclient;

namespace upnpclient {

MappingDescription DescribeMapping(int port) {
    MappingDescription description;
    std::snprintf(description.text, sizeof description.text, "upnpclient:%d",
                  port);
    return description;
}

bool BuildAddPortMapping(SoapAction *soap, const char *externalPort,
                         const char *protocol, const char *internalPort,
                         const char *internalClient, const char *enabled,
                         const char *description, const char *leaseDuration) {
    return soap->Build("AddPortMapping", kCannotAllocateAction, "NewRemoteHost",
                       "", "NewExternalPort", externalPort, "NewProtocol",
                       protocol, "NewInternalPort", internalPort,
                       "NewInternalClient", internalClient, "NewEnabled",
                       enabled, "NewPortMappingDescription", description,
                       "NewLeaseDuration", leaseDuration);
}

}  // namespace upnpclient

namespace {

constexpr int kRandomAddAttempts = 3;
constexpr int kRandomPortBase = 32768;
constexpr int kRandomPortSpan = 32767;  // draws 32768 to 65534

}  // namespace

namespace upnpclient {

bool MappingPortsInRange(int externalPort, int internalPort) {
    return PortInRange(externalPort, "external port") &&
           PortInRange(internalPort, "internal port");
}

int AddMapping(const char *localIP, int externalPort, int internalPort,
               const char *callerProtocol, const QUVO_UPNP *record,
               CodeTrail *trail) {
    const PortText externalText = MakePortText(externalPort);
    const PortText internalText = MakePortText(internalPort);
    const MappingDescription description = DescribeMapping(internalPort);
    const char *protocol = ProtocolWord(callerProtocol);

    // A mapping of anyone's, ours included, is neither replaced nor renewed.
    // A failed test does not stop the add: the gateway has the last word.
    const int owner =
        QueryOwner(localIP, externalPort, protocol, record, trail).owner;
    if (owner == QUVO_UPNP_PORT_OTHER_DEVICE ||
        owner == QUVO_UPNP_PORT_THIS_HOST) {
        UPNPC_INFO("port:(%d, %s) occupied by %s", externalPort, callerProtocol,
                   owner == QUVO_UPNP_PORT_OTHER_DEVICE ? "others" : "self");
        return QUVO_UPNP_PORT_OCCUPIED;
    }

    SoapAction soap;
    if (!soap.Locate(record)) return -1;
    if (!BuildAddPortMapping(&soap, externalText.text, protocol,
                             internalText.text, localIP, "1", description.text,
                             "0"))
        return -1;
    const int sent = soap.Send();
    trail->Note(sent);
    if (sent != 0) {
        // The add's failure has always named the add under this name.
        UPNPC_ERROR("%s(%s:%d):  port:%d, send action to %s failed %d\n",
                    "QUVOUpnpPortMappingAddEx", kModule, __LINE__, internalPort,
                    soap.controlURL(), sent);
        return -1;
    }
    return 0;
}

}  // namespace upnpclient

extern "C" {

UPNPCLIENT_API int QUVOUpnpPortMappingAdd(const char *szLocalIP,
                                          int externalPort, int internalPort,
                                          const char *szProtocol,
                                          QUVO_UPNP *pQuvoUpnp) {
    if (pQuvoUpnp == nullptr || szLocalIP == nullptr || szProtocol == nullptr)
        return -1;
    if (!Initialised(pQuvoUpnp)) return -1;
    if (!MappingPortsInRange(externalPort, internalPort)) return -1;
    CodeTrail trail;
    return PublishErrno(trail,
                        AddMapping(szLocalIP, externalPort, internalPort,
                                   szProtocol, pQuvoUpnp, &trail),
                        pQuvoUpnp);
}

UPNPCLIENT_API int QUVOUpnpPortMappingRandomAdd(const char *szLocalIP,
                                                int externalPort,
                                                int internalPort,
                                                const char *szProtocol,
                                                QUVO_UPNP *pQuvoUpnp) {
    if (pQuvoUpnp == nullptr) return -1;
    if (!Initialised(pQuvoUpnp)) return -1;
    // A port outside the protocol's range is the caller's error, not a taken
    // port: no attempt is made, so no random port gets mapped instead.
    if (!MappingPortsInRange(externalPort, internalPort)) return -1;
    std::srand(static_cast<unsigned>(time(nullptr)));
    CodeTrail trail;
    int port = externalPort;
    for (int attempt = 0; attempt < kRandomAddAttempts; ++attempt) {
        // A missing text fails each attempt, as it always has.
        if (szLocalIP != nullptr && szProtocol != nullptr &&
            AddMapping(szLocalIP, port, internalPort, szProtocol, pQuvoUpnp,
                       &trail) == 0)
            return PublishErrno(trail, port == externalPort ? 0 : port,
                                pQuvoUpnp);
        port = std::rand() % kRandomPortSpan + kRandomPortBase;
        sleep(1);
    }
    // No port was mapped, also when the last attempt found its port taken:
    // a positive result would name a mapping that does not exist.
    return PublishErrno(trail, -1, pQuvoUpnp);
}

}  // extern "C"
