// SPDX-License-Identifier: BSD-3-Clause
// The public header on its own, as a C++ program sees it.
#include "upnpclient.h"

int header_check_cxx() {
    QUVO_UPNP client = {};
    return QUVOUpnpErrGet(&client);
}
