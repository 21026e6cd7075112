// SPDX-License-Identifier: BSD-3-Clause
// Where UPnP results are to be uploaded: the host's setting, or else the
// built-in default.
#include <cstring>

#include "upnpclient-platform.h"
#include "upnpclient.h"

namespace {

constexpr const char kConfigurationFile[] = "/etc.defaults/quvoinfo.conf";
constexpr const char kReportServerKey[] = "upnpresultserver";
constexpr const char kDefaultReportServer[] =
    "http://" UPNPCLIENT_REPORT_SERVER_HOST "/upload.php";

// Refilled by every call, hence no lock: calls must not overlap.
char gReportServer[4096];

}  // namespace

extern "C" UPNPCLIENT_API const char *GetUPnPReportServer(void) {
    std::memset(gReportServer, 0, sizeof gReportServer);
    if (QLIBCFileGetKeyValue(kConfigurationFile, kReportServerKey,
                             gReportServer, sizeof gReportServer, 0) < 0 ||
        gReportServer[0] == '\0')
        return kDefaultReportServer;
    return gReportServer;
}
