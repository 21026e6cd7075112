/* SPDX-License-Identifier: BSD-3-Clause */
/* The public header on its own, as a C99 program sees it. */
#include "upnpclient.h"

int header_check_c(void) {
    QUVO_UPNP client = {0};
    return QUVOUpnpErrGet(&client);
}
