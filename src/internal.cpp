// SPDX-License-Identifier: BSD-3-Clause
#include "internal.h"

namespace upnpclient {

bool GatewayHandedOver(const QUVO_UPNP *record) {
    DiscoveryLock lock;
    return record->isGatewayFound == 1;
}

}  // namespace upnpclient
