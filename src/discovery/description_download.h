// SPDX-License-Identifier: BSD-3-Clause
#ifndef UPNPCLIENT_DISCOVERY_DESCRIPTION_DOWNLOAD_H
#define UPNPCLIENT_DISCOVERY_DESCRIPTION_DOWNLOAD_H

#include <upnp/ixml.h>

namespace upnpclient {

// Fetches and parses the device description at location, in 30 seconds at
// most. Results as the stack's UpnpDownloadXmlDoc() gives them,
// UPNP_E_OUTOF_BOUNDS for a body of more than 1 MiB, UPNP_E_OUTOF_MEMORY
// (after a level-3 line) when every buffer stayed taken by other downloads
// for all of that time, and UPNP_E_CANCELED when the discovery window
// closed while the call waited for one; on success *document holds the
// parsed document, which the caller frees, otherwise nothing. Downloads on
// several threads run side by side.
int DownloadDescription(const char *location, IXML_Document **document);

}  // namespace upnpclient

#endif
