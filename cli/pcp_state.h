// SPDX-License-Identifier: BSD-3-Clause
// What the tool keeps of a PCP mapping between its runs: the nonce that
// made it and its internal port, since a PCP server deletes (and renews)
// a mapping only for the nonce that made it, and delete is a run of its
// own. One small file per gateway, protocol and external port, in
// $UPNPCLIENT_STATE_DIR, else $XDG_STATE_HOME/upnpclient, else
// ~/.local/state/upnpclient: a folder that this user owns and no one else
// can write, since what it holds decides which mapping a delete removes.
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

// What the state folder says of one external port.
struct MappingRecord {
    enum class State {
        kSaved,         // saved is what this tool wrote
        kNone,          // no record: no file, or no folder at all
        kNotOurs,       // a file at the record's name that is not a record
        kUnsafeFolder,  // a folder that others could have written into
    };
    State state = State::kNone;
    SavedMapping saved{};
    // Unless kSaved: what is wrong, naming the path, in a user's words
    // (kUnsafeFolder: and how to put it right).
    std::string problem;
};

// A record file of the tool's own, any kind, by its name in the folder:
// taken with the checks of LoadMapping(), its text not yet read as a
// record.
struct StateFile {
    MappingRecord::State state = MappingRecord::State::kNone;
    std::string path;  // for kSaved
    std::string text;  // for kSaved
    std::string problem;
};
StateFile LoadStateFile(const std::string &name);
// A record file's text, written and flushed to disk under a temporary
// name, so that the slow part of saving can run while the gateway is still
// answering; Commit() gives it the record's name. Removed again when it
// is not committed.
class PendingStateFile {
public:
    explicit PendingStateFile(const std::string &text);
    PendingStateFile(const PendingStateFile &) = delete;
    PendingStateFile &operator=(const PendingStateFile &) = delete;
    ~PendingStateFile();
    // Empty, or why it was not written.
    std::string Commit(const std::string &name);

private:
    int directory_ = -1;
    std::string folder_;
    std::string temporary_;
    std::string problem_;     // why there is no file to commit
    std::string writeError_;  // why the file's text did not reach the disk
};
// Writes it as SaveMapping() does: empty, or why it was not written.
std::string SaveStateFile(const std::string &name, const std::string &text);
void ForgetStateFile(const std::string &name);
// A record that LoadStateFile() took but that holds another text than
// the tool writes.
StateFile NotInFormat(const std::string &path);

// The folder, or empty when the environment names none.
std::string StateDirectory();

// The record of an external port. Never blocks on what lies at its name,
// and takes only a regular file of this user's that no one else can read
// or write, holding exactly what SaveMapping() writes.
MappingRecord LoadMapping(std::string_view gateway, Protocol protocol,
                          int externalPort);
// Writes it (atomically, readable only by this user; the folder is
// created 0700 where missing): empty, or why it was not written.
std::string SaveMapping(std::string_view gateway, Protocol protocol,
                        const pcp::Mapping &mapping);
// The record's text of a mapping, for a PendingStateFile.
std::string MappingText(const pcp::Mapping &mapping);
// Names a record prepared with MappingText() for the external port that the
// gateway granted: empty, or why it was not written.
std::string SaveMapping(PendingStateFile &file, std::string_view gateway,
                        Protocol protocol, int externalPort);
void ForgetMapping(std::string_view gateway, Protocol protocol,
                   int externalPort);

// The file's text for a mapping, and back; exposed for the unit tests.
std::string FormatSavedMapping(const SavedMapping &saved);
std::optional<SavedMapping> ParseSavedMapping(std::string_view text);

}  // namespace upnpclient::cli

#endif
