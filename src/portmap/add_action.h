// SPDX-License-Identifier: BSD-3-Clause
#ifndef UPNPCLIENT_PORTMAP_ADD_ACTION_H
#define UPNPCLIENT_PORTMAP_ADD_ACTION_H

#include "portmap/soap_action.h"

namespace upnpclient {

// The description that marks a mapping as ours: "upnpclient:<port>".
struct MappingDescription {
    char text[40];
};
MappingDescription DescribeMapping(int port);

// "AddPortMapping" with its eight arguments, shared by adding, disabling
// and leases; adding and disabling send the lease "0".
bool BuildAddPortMapping(SoapAction *soap, const char *externalPort,
                         const char *protocol, const char *internalPort,
                         const char *internalClient, const char *enabled,
                         const char *description, const char *leaseDuration);

}  // namespace upnpclient

#endif
