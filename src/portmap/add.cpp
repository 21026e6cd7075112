// SPDX-License-Identifier: BSD-3-Clause
// Adding mappings, on the requested port or on a random high one.
#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include "portmap/add_action.h"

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

int QUVOUpnpPortMappingAddEx(const char *szLocalIP, int externalPort,
                             int internalPort, const char *szProtocol,
                             QUVO_UPNP *pQuvoUpnp) {
    if (pQuvoUpnp == nullptr || szLocalIP == nullptr || szProtocol == nullptr)
        return -1;
    if (!Initialised(pQuvoUpnp)) return -1;
    PortText externalText;
    PortText internalText;
    if (!FormatPortText(externalPort, "external port", &externalText) ||
        !FormatPortText(internalPort, "internal port", &internalText))
        return -1;
    const MappingDescription description = DescribeMapping(internalPort);
    const char *protocol = ProtocolWord(szProtocol);

    // A mapping of anyone's, ours included, is neither replaced nor renewed.
    // A failed test does not stop the add: the gateway has the last word.
    const int owner =
        QUVOUpnpIsPortMapFound(szLocalIP, externalPort, szProtocol, pQuvoUpnp);
    if (owner == QUVO_UPNP_PORT_OTHER_DEVICE ||
        owner == QUVO_UPNP_PORT_THIS_HOST) {
        UPNPC_INFO("port:(%d, %s) occupied by %s", externalPort, szProtocol,
                   owner == QUVO_UPNP_PORT_OTHER_DEVICE ? "others" : "self");
        return QUVO_UPNP_PORT_OCCUPIED;
    }

    SoapAction soap;
    if (!soap.Locate(pQuvoUpnp)) return -1;
    if (!BuildAddPortMapping(&soap, externalText.text, protocol,
                             internalText.text, szLocalIP, "1",
                             description.text, "0"))
        return -1;
    const int sent = soap.Send();
    QUVOUpnpErrSet(0, pQuvoUpnp);
    if (sent != 0) {
        UPNPC_ERROR("%s(%s:%d):  port:%d, send action to %s failed %d\n",
                    __func__, kModule, __LINE__, internalPort,
                    soap.controlURL(), sent);
        QUVOUpnpErrSet(sent, pQuvoUpnp);
        return -1;
    }
    return 0;
}

extern "C" {

UPNPCLIENT_API int QUVOUpnpPortMappingAdd(const char *szLocalIP,
                                          int externalPort, int internalPort,
                                          const char *szProtocol,
                                          QUVO_UPNP *pQuvoUpnp) {
    return QUVOUpnpPortMappingAddEx(szLocalIP, externalPort, internalPort,
                                    szProtocol, pQuvoUpnp);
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
    if (!PortInRange(externalPort, "external port") ||
        !PortInRange(internalPort, "internal port"))
        return -1;
    std::srand(static_cast<unsigned>(time(nullptr)));
    int port = externalPort;
    for (int attempt = 0; attempt < kRandomAddAttempts; ++attempt) {
        if (QUVOUpnpPortMappingAddEx(szLocalIP, port, internalPort, szProtocol,
                                     pQuvoUpnp) == 0)
            return port == externalPort ? 0 : port;
        port = std::rand() % kRandomPortSpan + kRandomPortBase;
        sleep(1);
    }
    // No port was mapped, also when the last attempt found its port taken:
    // a positive result would name a mapping that does not exist.
    return -1;
}

}  // extern "C"
