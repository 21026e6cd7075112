// SPDX-License-Identifier: BSD-3-Clause
// The public headers on their own, as a C++ program sees it.
#include "upnpclient-mapping.h"
#include "upnpclient-mapping.hpp"
#include "upnpclient-pcp.h"
#include "upnpclient-pcp.hpp"
#include "upnpclient-platform-standin.h"
#include "upnpclient-platform.h"
#include "upnpclient.h"

int header_check_cxx() {
    QUVO_UPNP client = {};
    return QUVOUpnpErrGet(&client);
}
