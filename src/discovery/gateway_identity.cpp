// SPDX-License-Identifier: BSD-3-Clause
// The gateway's identity as its description gives it under the version 2
// device types. The client record reads make and model only from the
// version 1 types and its layout is fixed, so the hand-over keeps this one
// beside it with the description's other facts (service_version.h), keyed
// by the action URL that it wrote, so that a record of another gateway
// never reads it.
#include <cstring>

#include "discovery/service_version.h"

extern "C" UPNPCLIENT_API int QUVOUpnpGatewayV2IdentityGet(
    const QUVO_UPNP *pQuvoUpnp, QUVO_UPNP_IDENTITY *pIdentity) {
    using namespace upnpclient;
    if (pIdentity == nullptr) return -1;
    std::memset(pIdentity, 0, sizeof *pIdentity);
    if (pQuvoUpnp == nullptr || pQuvoUpnp->isGatewayFound == 0) return -1;
    ServiceFacts facts{};
    if (!RememberedFacts(FactsKey(pQuvoUpnp), &facts)) return -1;
    *pIdentity = facts.version2Identity;
    return 0;
}
