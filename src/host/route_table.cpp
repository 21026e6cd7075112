// SPDX-License-Identifier: BSD-3-Clause
// The address of the local interface that the default route leaves by.
#include "host/route_table.h"

#include <cerrno>
#include <cstring>

#include "log.h"
#include "text.h"

namespace upnpclient {

namespace {

constexpr unsigned kRouteUp = 0x1;
constexpr unsigned kRouteGateway = 0x2;

}  // namespace

bool FindDefaultRouteInterface(std::FILE *table, char (&interfaceName)[16]) {
    char line[256] = {};
    if (std::fgets(line, sizeof line, table) == nullptr) return false;

    bool found = false;
    while (std::fgets(line, sizeof line, table) != nullptr) {
        char name[16] = {};
        unsigned long destination = 0;
        unsigned flags = 0;
        unsigned long mask = 0;
        if (std::sscanf(line, "%15s%lx%*x%X%*d%*d%*d%lx%*d%*d%*d", name,
                        &destination, &flags, &mask) < 4) {
            const int error = errno;
            char errorText[128];
            UPNPC_ERROR(
                "%s (%d) Unknow kernel routing table format, errno=[%s/%d]",
                kModule, __LINE__,
                ErrnoText(error, errorText, sizeof errorText), error);
            break;
        }
        const bool candidate = (flags & (kRouteUp | kRouteGateway)) ==
                                   (kRouteUp | kRouteGateway) &&
                               destination == 0;
        if (!candidate) continue;
        // A half-default route (0.0.0.0/1, as VPNs add) is only a fallback
        // for a true default route further down.
        if (!found || mask == 0) CopyText(interfaceName, name);
        found = true;
        if (mask == 0) break;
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
