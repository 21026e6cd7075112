// SPDX-License-Identifier: BSD-3-Clause
#include "upnp_record.h"

#include <cstring>

#include "log.h"

namespace upnpclient {

bool Initialised(const QUVO_UPNP *record) {
    if (record->isInit != 0) return true;
    UPNPC_ERROR_TEXT("libupnp SDK not initiate");
    return false;
}

bool IsIPService(const char *serviceType) {
    return std::strncmp(serviceType, kIPServicePrefix,
                        kIPServicePrefixLength) == 0;
}

bool IsPPPService(const char *serviceType) {
    return std::strncmp(serviceType, kPPPServicePrefix,
                        kPPPServicePrefixLength) == 0;
}

}  // namespace upnpclient
