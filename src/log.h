// SPDX-License-Identifier: BSD-3-Clause
// The library's log lines, all through the platform's log function: every
// line carries the module name and the line of the call.
#ifndef UPNPCLIENT_LOG_H
#define UPNPCLIENT_LOG_H

#include "upnpclient-platform.h"

namespace upnpclient {

inline constexpr const char kModule[] = "libupnpclient";

}  // namespace upnpclient

#define UPNPC_LOG_AT(level, format, ...) \
    QUVOPFDLog((level), format, ::upnpclient::kModule, __LINE__, ##__VA_ARGS__)
#define UPNPC_ERROR(format, ...) \
    UPNPC_LOG_AT(QUVO_LOG_ERR, format, ##__VA_ARGS__)
#define UPNPC_INFO(format, ...) \
    UPNPC_LOG_AT(QUVO_LOG_INFO, format, ##__VA_ARGS__)
// A fixed message goes out as the argument of "%s".
#define UPNPC_ERROR_TEXT(text) UPNPC_ERROR("%s", text)
#define UPNPC_INFO_TEXT(text) UPNPC_INFO("%s", text)

#endif  // UPNPCLIENT_LOG_H
