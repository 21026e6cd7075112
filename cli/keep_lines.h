// SPDX-License-Identifier: BSD-3-Clause
// keep's words for the mapping service's events: what each one prints, in
// text and in JSON, and which end keep with status 1. Apart from the
// service and the terminal, so that a table of events reaches every line.
#ifndef UPNPCLIENT_CLI_KEEP_LINES_H
#define UPNPCLIENT_CLI_KEEP_LINES_H

#include <cstdint>
#include <optional>
#include <string>

#include "failure.h"
#include "output.h"
#include "upnpclient-mapping.h"
#include "upnpclient.hpp"

namespace upnpclient::cli {

// One mapping that keep holds, as asked, and what its events told so far.
struct KeptMapping {
    Protocol protocol = Protocol::kTcp;
    int port = 0;  // the external port asked for: how every line names it
    int internalPort = 0;
    std::uint32_t leaseSeconds = 0;  // asked for
    // -6: inbound IPv6 to port on this host's own address; the lines name
    // the pinhole, and its record for -6 list and delete follows it.
    bool ipv6 = false;
    // Told before any event: who answered, for the words of a failure.
    int via = QUVO_MAPPING_VIA_AUTO;  // --protocol
    std::string hostAddress;          // this host, as the route says
    std::string gateway;              // the router asked
    // What the events told:
    bool seen = false;   // an event came
    bool ended = false;  // ended at the start; its last events are not told
    bool taken = false;  // another device holds the port
    std::string holder;  // "client:port", while taken
    std::int64_t failingSinceMs = 0;  // the spell last told, 0 for none
    // The pinhole that the record names, 0 for none written.
    int recordedID = 0;
    std::string recordedClient;
};

// The line of one event: the event's word, the rest of the text line, and
// what JSON adds to the mapping's fields.
struct KeepLine {
    std::string name;
    std::string text;
    Json fields = Json::object();
};

// What an event means for keep.
struct KeepOutcome {
    std::optional<KeepLine> line;
    // The mapping cannot be held (at the start: another holder, a refusal,
    // no gateway), or could not be deleted at the end: keep ends with 1
    // after this message, and its failure's parts for --json.
    std::optional<std::string> failure;
    Failure parts;
    // -6 over UPnP: the record of the pinhole that -6 list and delete
    // read, written anew for the one that stands now (a restarted router
    // numbers afresh), or removed once the pinhole is closed. Over PCP the
    // server knows the opening by the service's own nonce: keep writes
    // none, and closes its opening itself at the end.
    enum class Record { kAsIs, kWrite, kForget } record = Record::kAsIs;
};

// Whether the event tells a mapping that holds now.
bool IsGrant(int type);

// What each line names: the mapping, with its fields for JSON.
Subject SubjectOf(const QUVO_MAPPING_EVENT &event, const KeptMapping &kept);

// The event's line and verdict; kept learns what the event told.
KeepOutcome OnKeepEvent(const QUVO_MAPPING_EVENT &event, KeptMapping &kept);

// Why the mapping fails, from the event's code and detail in the tool's
// vocabulary ("UPnP stack error -204 (socket connect failed): ...", "the
// gateway answered PCP NOT_AUTHORIZED: ...").
Failure KeepError(const QUVO_MAPPING_EVENT &event, const KeptMapping &kept);

// The local time of a wall clock in milliseconds, as the lines give it.
std::string WallText(std::int64_t wallMs);

}  // namespace upnpclient::cli

#endif  // UPNPCLIENT_CLI_KEEP_LINES_H
