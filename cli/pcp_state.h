// SPDX-License-Identifier: BSD-3-Clause
// What the tool keeps of a PCP mapping between its runs: the nonce that
// made it and its internal port, since a PCP server deletes (and renews)
// a mapping only for the nonce that made it, and delete is a run of its
// own. One small file per gateway, protocol and external port, in
// $UPNPCLIENT_STATE_DIR, else $XDG_STATE_HOME/upnpclient, else
// ~/.local/state/upnpclient.
#ifndef UPNPCLIENT_CLI_PCP_STATE_H
#define UPNPCLIENT_CLI_PCP_STATE_H

#include <optional>
#include <string>
#include <string_view>

#include "upnpclient-pcp.hpp"

namespace upnpclient::cli {

struct SavedMapping {
    std::uint8_t nonce[12];
    int internalPort;
};

// The folder, or empty when the environment names none.
std::string StateDirectory();

// The saved mapping of an external port, if a readable one is there.
std::optional<SavedMapping> LoadMapping(std::string_view gateway,
                                        Protocol protocol, int externalPort);
// Writes it (atomically, readable only by this user); false on failure.
bool SaveMapping(std::string_view gateway, Protocol protocol,
                 const pcp::Mapping &mapping);
void ForgetMapping(std::string_view gateway, Protocol protocol,
                   int externalPort);

// The file's text for a mapping, and back; exposed for the unit tests.
std::string FormatSavedMapping(const SavedMapping &saved);
std::optional<SavedMapping> ParseSavedMapping(std::string_view text);

}  // namespace upnpclient::cli

#endif
