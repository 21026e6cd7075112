/* SPDX-License-Identifier: BSD-3-Clause */
/*
 * The smallest program on the installed library: the two local facts,
 * which need no gateway, so it sends nothing on the network.
 *
 *   cc local_facts.c $(pkg-config --cflags --libs upnpclient)
 *   or CMake: find_package(upnpclient) and upnpclient::upnpclient
 */
#include <stdio.h>
#include <upnpclient.h>

int main(void) {
    char address[16];

    printf("report server: %s\n", GetUPnPReportServer());
    if (QUVOUpnpDefaultGatewayInterfaceAddressGet(address, sizeof address) == 0)
        printf("local address: %s\n", address);
    else
        printf("local address: none (no default route)\n");
    return 0;
}
