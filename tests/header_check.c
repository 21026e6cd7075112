/* SPDX-License-Identifier: BSD-3-Clause */
/* The public headers on their own, as a C99 program sees
 * them: the host platform contract stands alone. */
#include "upnpclient-mapping.h"
#include "upnpclient-pcp.h"
#include "upnpclient-pinhole.h"
#include "upnpclient-platform.h"
#include "upnpclient.h"

int header_check_c(void) {
    QUVO_UPNP client = {0};
    QUVO_PCP gateway = {0};
    QUVO_UPNP_FIREWALL firewall = {0};
    QUVOPcpClose(&gateway);
    (void)firewall;
    return QUVOUpnpErrGet(&client);
}
