// SPDX-License-Identifier: BSD-3-Clause
// What keep asks the mapping service for each mapping of its command line:
// the tool's choices of lease and port, apart from the service, so that a
// table of command lines reaches each.
#ifndef UPNPCLIENT_CLI_KEEP_REQUEST_H
#define UPNPCLIENT_CLI_KEEP_REQUEST_H

#include "command.h"
#include "upnpclient-mapping.h"

namespace upnpclient::cli {

// The request of one mapping of keep's command line (with -6, its one
// pinhole).
QUVO_MAPPING_REQUEST KeepRequest(const MappingArguments &mapping,
                                 const Options &options);

}  // namespace upnpclient::cli

#endif  // UPNPCLIENT_CLI_KEEP_REQUEST_H
