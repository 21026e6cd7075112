// SPDX-License-Identifier: BSD-3-Clause
// The address of the local interface that the default route leaves by.
#include "host/route_table.h"

#include <cerrno>
#include <cstring>

#include "log.h"
#include "route_rows.h"
#include "text.h"

namespace upnpclient {

namespace {

constexpr unsigned kRouteUp = 0x1;
constexpr unsigned kRouteGateway = 0x2;

}  // namespace

bool FindDefaultRouteInterface(std::FILE *table, char (&interfaceName)[16]) {
    route_table::Row row;
    // The first line holds the column headings.
    if (route_table::ReadRow(table, &row) == route_table::Line::kEnd)
        return false;

    bool found = false;
    for (;;) {
        const route_table::Line line = route_table::ReadRow(table, &row);
        if (line == route_table::Line::kEnd) break;
        if (line == route_table::Line::kUnreadable) {
            const int error = errno;
            char errorText[128];
            UPNPC_ERROR(
                "%s (%d) Unknow kernel routing table format, errno=[%s/%d]",
                kModule, __LINE__,
                ErrnoText(error, errorText, sizeof errorText), error);
            break;
        }
        const bool candidate = (row.flags & (kRouteUp | kRouteGateway)) ==
                                   (kRouteUp | kRouteGateway) &&
                               row.destination == 0;
        if (!candidate) continue;
        // A half-default route (0.0.0.0/1, as VPNs add) is only a fallback
        // for a true default route further down.
        if (!found || row.mask == 0) CopyText(interfaceName, row.interfaceName);
        found = true;
        if (row.mask == 0) break;
    }
    return found;
}

}  // namespace upnpclient

using namespace upnpclient;

extern "C" UPNPCLIENT_API int QUVOUpnpDefaultGatewayInterfaceAddressGet(
    char *szAddress, int bufSize) {
    // A buffer without room for one character cannot hold the address.
    if (szAddress == nullptr || bufSize < 1) return -1;
    QUVO_NET_IFINFO info = {};
    char interfaceName[16] = {};
    bool found = false;

    std::FILE *table = std::fopen("/proc/net/route", "r");
    if (table == nullptr) {
        const int error = errno;
        char errorText[128];
        UPNPC_ERROR("%s (%d) Failed to open /proc/net/route, errno=[%s/%d]",
                    kModule, __LINE__,
                    ErrnoText(error, errorText, sizeof errorText), error);
    } else {
        found = FindDefaultRouteInterface(table, interfaceName);
        std::fclose(table);
    }
    if (!found) {
        UPNPC_ERROR("failed to get default gateway interface[0x%04X %s:%d]",
                    static_cast<unsigned>(QLIBCErrGet()), QLIBCErrorGetFile(),
                    QLIBCErrorGetLine());
        return -1;
    }
    if (QUVONetIFGetInfoEx(interfaceName, 0, &info) < 0) {
        UPNPC_ERROR("failed to get net info[0x%04X %s:%d]",
                    static_cast<unsigned>(QLIBCErrGet()), QLIBCErrorGetFile(),
                    QLIBCErrorGetLine());
        return -1;
    }
    CopyText(szAddress, bufSize > 0 ? static_cast<std::size_t>(bufSize) : 0,
             info.szAddress);
    return 0;
}
