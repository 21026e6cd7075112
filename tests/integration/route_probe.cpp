// SPDX-License-Identifier: BSD-3-Clause
// Prints the address of the interface that the default route leaves by, as
// the library reads it from this namespace's routing table.
#include <cstdio>

#include "upnpclient.h"

int main() {
    char address[64] = {};
    if (QUVOUpnpDefaultGatewayInterfaceAddressGet(address, sizeof address) != 0)
        return 1;
    std::puts(address);
    return 0;
}
