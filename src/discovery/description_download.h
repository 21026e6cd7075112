// SPDX-License-Identifier: BSD-3-Clause
#ifndef UPNPCLIENT_DISCOVERY_DESCRIPTION_DOWNLOAD_H
#define UPNPCLIENT_DISCOVERY_DESCRIPTION_DOWNLOAD_H

#include <upnp/ixml.h>

namespace upnpclient {

// Fetches and parses the device description at location, as the stack's
// UpnpDownloadXmlDoc() does and with its results, but also reads one that
// is written in ISO-8859-1, which the stack's parser refuses.
int DownloadDescription(const char *location, IXML_Document **document);

}  // namespace upnpclient

#endif
