// SPDX-License-Identifier: BSD-3-Clause
// The external ports that the gateway maps to other devices of the LAN.
#include <strings.h>

#include <cstring>

#include "portmap/steps.h"

using namespace upnpclient;

namespace {

// The protocol rides in the sign: TCP ports as they are, others negated.
int SignedPort(const QUVO_UPNP_PORTMAP &entry) {
    return strcasecmp(entry.protocol, "TCP") == 0 ? entry.externalPort
                                                  : -entry.externalPort;
}

constexpr int kLastTableIndex = 65535;

}  // namespace

extern "C" UPNPCLIENT_API int QUVOUpnpGetOtherDeviceUsedPorts(
    const QUVO_UPNP *pQuvoUpnp, int *pPorts, int maxPorts) {
    char address[1024] = {};
    if (pQuvoUpnp == nullptr) {
        UPNPC_ERROR_TEXT("pQuvoUpnp is NULL");
        return -1;
    }
    // Nothing may be written into an array that holds no value.
    if (pPorts == nullptr || maxPorts < 1) return -1;
    if (QUVOUpnpDefaultGatewayInterfaceAddressGet(address, sizeof address) <
        0) {
        UPNPC_ERROR(
            "Fail to get IP address of interface responding to default "
            "gateway.");
        return -1;
    }

    // Without a gateway the walk ends before its first query.
    if (!Initialised(pQuvoUpnp)) return 0;

    int count = 0;
    // The end of the table and a failed query both end the walk.
    for (int index = 0; index <= kLastTableIndex; ++index) {
        QUVO_UPNP_PORTMAP entry = {};
        if (!QueryGenericEntry(index, pQuvoUpnp, &entry)) break;
        // The query takes numbers as the gateway writes them; a value that
        // is no port tells the caller nothing, and might not negate.
        if (!IsPort(entry.externalPort) ||
            std::strcmp(entry.internalClient, address) == 0)
            continue;
        pPorts[count++] = SignedPort(entry);
        if (count == maxPorts) break;
    }
    return count;
}
