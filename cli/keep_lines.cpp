// SPDX-License-Identifier: BSD-3-Clause
#include "keep_lines.h"

#include "command.h"
#include "diagnosis.h"
#include "pinhole.h"

namespace upnpclient::cli {

namespace {

bool IsPcp(int via) {
    return via == QUVO_MAPPING_VIA_PCP || via == QUVO_MAPPING_VIA_NATPMP;
}

std::string Endpoint(const std::string &address, int port) {
    return address + ":" + std::to_string(port);
}

// Where the mapping points: this host's address as the event tells it, or
// as the route told it before the first connection (IPv4 only: the
// pinhole's address is known once it is opened).
std::string Target(const QUVO_MAPPING_EVENT &event, const KeptMapping &kept) {
    if (kept.ipv6)
        return Endpoint("[" + std::string(event.szInternalIP) + "]",
                        kept.internalPort);
    const std::string host =
        event.szInternalIP[0] != '\0' ? event.szInternalIP : kept.hostAddress;
    return Endpoint(host, kept.internalPort);
}

// No protocol that keep may use answered the search.
std::string Unanswered(const KeptMapping &kept) {
    const std::string gateway =
        kept.gateway.empty() ? "the default gateway" : kept.gateway;
    switch (kept.via) {
        case QUVO_MAPPING_VIA_UPNP:
            return "no UPnP Internet gateway device that is this host's "
                   "default gateway answered from " +
                   kept.hostAddress;
        case QUVO_MAPPING_VIA_PCP:
        case QUVO_MAPPING_VIA_NATPMP:
            return "the default gateway " + gateway + " does not answer " +
                   QUVOMappingViaName(kept.via) + " (" +
                   pcp::ResultText(pcp::Result::kNoServer) + ")";
        default:
            return "no UPnP Internet gateway device that is this host's "
                   "default gateway answered from " +
                   kept.hostAddress +
                   "; nor does the default gateway answer PCP or NAT-PMP (" +
                   pcp::ResultText(pcp::Result::kNoServer) + ")";
    }
}

// The event's lease, for the lines of a mapping that holds.
KeepLine Held(std::string name, std::string text,
              const QUVO_MAPPING_EVENT &event) {
    KeepLine line{std::move(name), std::move(text)};
    line.fields["lease"] = event.leaseSeconds;
    // A port that the gateway assigned instead of the one asked for.
    if (event.previousExternalPort > 0 &&
        event.externalPort != event.previousExternalPort) {
        line.text += ", on external port " + std::to_string(event.externalPort);
        line.fields["mapped_port"] = event.externalPort;
    }
    return line;
}

// Where a move left the old mapping, for the lines of the move.
void OldPlace(const QUVO_MAPPING_EVENT &event, KeepLine &line) {
    if (event.isLeftOnRouter != 0)
        line.text +=
            "; the old mapping could not be deleted and stays " +
            (event.leftSeconds > 0
                 ? "for up to " + std::to_string(event.leftSeconds) + " s"
                 : std::string("until the router drops it"));
    line.fields["old_left"] = event.isLeftOnRouter != 0;
}

KeepOutcome Line(KeepLine line) {
    KeepOutcome outcome;
    outcome.line = std::move(line);
    return outcome;
}

KeepOutcome Ends(std::string message, Failure parts = {}) {
    KeepOutcome outcome;
    outcome.failure = std::move(message);
    outcome.parts = std::move(parts);
    return outcome;
}

std::string PortText(const KeptMapping &kept) {
    return kept.ipv6 ? PinholeName(kept.protocol, kept.port)
                     : PortName(kept.port, kept.protocol);
}

// The first event of a mapping that is not held: keep ends at once.
KeepOutcome AtStart(const QUVO_MAPPING_EVENT &event, KeptMapping &kept) {
    kept.ended = true;
    if (event.type == QUVO_MAPPING_EVENT_TAKEN)
        return Ends(PortText(kept) + " is already mapped to " +
                    Endpoint(event.szPrevious, event.holderPort) +
                    "; nothing was sent");
    if (event.code == QUVO_MAPPING_ERROR_NO_GATEWAY)
        return Ends(DiagnoseHost("", "").hint);
    // Without a detail the search found no gateway.
    if (event.code == QUVO_MAPPING_ERROR_NO_ANSWER && event.detail == 0)
        return Ends(Unanswered(kept));
    const Failure failure = KeepError(event, kept);
    return Ends((kept.ipv6 ? "could not open " : "could not map ") +
                    PortText(kept) + ": " + failure.text,
                failure);
}

KeepOutcome Stopped(const QUVO_MAPPING_EVENT &event, KeptMapping &kept) {
    if (event.isLeftOnRouter != 0) {
        std::string message = "could not delete " + PortText(kept);
        if (kept.failingSinceMs != 0)
            message += ", failing since " + WallText(kept.failingSinceMs);
        const Failure failure = event.code == QUVO_MAPPING_ERROR_NONE
                                    ? Failure{}
                                    : KeepError(event, kept);
        if (!failure.text.empty()) message += ": " + failure.text;
        return Ends(message, failure);
    }
    if (kept.taken)
        return Line({"stopped", ", held by " + kept.holder + ": left alone"});
    return Line({"deleted", ""});
}

KeepOutcome Failed(const QUVO_MAPPING_EVENT &event, KeptMapping &kept) {
    const std::string error = KeepError(event, kept).text;
    // The same spell again: a reminder.
    if (kept.failingSinceMs == event.failingSinceMs) {
        const std::string since = WallText(event.failingSinceMs);
        return Line({"failed",
                     ": still failing since " + since + ": " + error,
                     {{"error", error}, {"since", since}}});
    }
    kept.failingSinceMs = event.failingSinceMs;
    return Line({"failed", ": " + error, {{"error", error}}});
}

}  // namespace

std::string WallText(std::int64_t wallMs) {
    return LocalTimeText(static_cast<std::time_t>(wallMs / 1000));
}

Failure KeepError(const QUVO_MAPPING_EVENT &event, const KeptMapping &kept) {
    const Case situation{Operation::kAdd, kept.port};
    const bool overPcp = IsPcp(event.via);
    Failure failure;
    switch (event.code) {
        case QUVO_MAPPING_ERROR_NO_GATEWAY:
            failure.text = "this host has no default gateway";
            return failure;
        case QUVO_MAPPING_ERROR_LOCAL:
            failure.text = kept.ipv6 ? PinholeHostFailure(event.detail)
                                     : "a failure on this host";
            return failure;
        case QUVO_MAPPING_ERROR_NO_ANSWER:
            if (event.detail == 0) {
                failure.text = Unanswered(kept);
                return failure;
            }
            break;
        default:
            break;
    }
    if (overPcp) {
        failure = PcpFailure(static_cast<pcp::Result>(event.detail),
                             event.via == QUVO_MAPPING_VIA_NATPMP
                                 ? pcp::Version::kNatPmp
                                 : pcp::Version::kPcp,
                             situation);
    } else if (kept.ipv6) {
        QUVO_UPNP_PINHOLE pinhole{};
        pinhole.upnpErrno = event.detail;
        failure = PinholeFailure(pinhole);
    } else {
        failure = UpnpFailure(event.detail, situation);
    }
    // The gateway's own code is its answer; the others say that none came.
    if (event.code == QUVO_MAPPING_ERROR_REFUSED ||
        event.code == QUVO_MAPPING_ERROR_TAKEN)
        failure.text = "the gateway answered " + failure.text;
    if (failure.text.empty()) failure.text = QUVOMappingErrorName(event.code);
    return failure;
}

namespace {

// The event's line and verdict, whatever becomes of the record.
KeepOutcome Told(const QUVO_MAPPING_EVENT &event, KeptMapping &kept) {
    if (kept.ended) return {};
    const bool first = !kept.seen;
    kept.seen = true;
    if (first && (event.type == QUVO_MAPPING_EVENT_TAKEN ||
                  event.type == QUVO_MAPPING_EVENT_FAILED))
        return AtStart(event, kept);
    // Stopped before anything was told of it (another mapping ended keep
    // at the start): its first add never got an answer that made it.
    if (first && event.type == QUVO_MAPPING_EVENT_STOPPED) {
        kept.ended = true;
        return {};
    }
    const std::string target = " -> " + Target(event, kept);
    switch (event.type) {
        case QUVO_MAPPING_EVENT_MAPPED:
        case QUVO_MAPPING_EVENT_RESTORED:
        case QUVO_MAPPING_EVENT_RENEWED:
            kept.taken = false;
            kept.failingSinceMs = 0;
            return Line(Held(event.type == QUVO_MAPPING_EVENT_MAPPED
                                 ? (kept.ipv6 ? "opened" : "added")
                             : event.type == QUVO_MAPPING_EVENT_RESTORED
                                 ? "restored"
                                 : "renewed",
                             target, event));
        case QUVO_MAPPING_EVENT_PRESENT:
            kept.taken = false;
            kept.failingSinceMs = 0;
            // At the start: this host's own mapping, taken over.
            return Line(
                Held("present",
                     first ? target + ", already mapped to this host" : target,
                     event));
        case QUVO_MAPPING_EVENT_LOST:
            return Line(
                {"gone", IsPcp(event.via) ? ": the gateway restarted and lost "
                                            "its mappings"
                         : kept.ipv6      ? ": the router no longer holds it"
                                          : ": the gateway no longer maps it"});
        case QUVO_MAPPING_EVENT_TAKEN:
            kept.taken = true;
            kept.holder = Endpoint(event.szPrevious, event.holderPort);
            return Line({"taken",
                         " by " + kept.holder,
                         {{"holder_client", event.szPrevious},
                          {"holder_port", event.holderPort}}});
        case QUVO_MAPPING_EVENT_UNLIMITED: {
            const std::string why =
                UnlimitedLeaseReason(kept.leaseSeconds, event.detail);
            return Line({"unlimited",
                         ": held without a time limit, deleted at exit: " + why,
                         {{"lease", 0}, {"error", why}}});
        }
        case QUVO_MAPPING_EVENT_FAILED:
            return Failed(event, kept);
        case QUVO_MAPPING_EVENT_MOVED:
            return Line({"moved",
                         ": the gateway now maps external port " +
                             std::to_string(event.externalPort) + " (was " +
                             std::to_string(event.previousExternalPort) + ")",
                         {{"mapped_port", event.externalPort},
                          {"previous_port", event.previousExternalPort}}});
        case QUVO_MAPPING_EVENT_EXTERNAL_ADDRESS_CHANGED:
            return Line({"external-address-changed",
                         ": now " + std::string(event.szExternalIP) + " (was " +
                             event.szPrevious + ")",
                         {{"external_ip", event.szExternalIP},
                          {"previous_external_ip", event.szPrevious}}});
        case QUVO_MAPPING_EVENT_HOST_ADDRESS_CHANGED: {
            kept.taken = false;
            kept.failingSinceMs = 0;
            KeepLine line = Held("host-address-changed",
                                 target +
                                     ", mapped from this host's new "
                                     "address (was " +
                                     event.szPrevious + ")",
                                 event);
            line.fields["previous_address"] = event.szPrevious;
            OldPlace(event, line);
            return Line(std::move(line));
        }
        case QUVO_MAPPING_EVENT_GATEWAY_CHANGED: {
            kept.taken = false;
            kept.failingSinceMs = 0;
            KeepLine line =
                Held("gateway-changed",
                     target + ", mapped on the gateway " + event.szGateway +
                         " (was " + event.szPrevious + ")",
                     event);
            line.fields["gateway"] = event.szGateway;
            line.fields["previous_gateway"] = event.szPrevious;
            OldPlace(event, line);
            return Line(std::move(line));
        }
        case QUVO_MAPPING_EVENT_STOPPED:
            return Stopped(event, kept);
        default:
            return {};
    }
}

// What becomes of the pinhole's record after the event: written when
// another pinhole (or the same at another address) stands now, removed
// when keep closed it; one that may still stand keeps its record, for a
// later -6 delete.
KeepOutcome::Record RecordAfter(const QUVO_MAPPING_EVENT &event,
                                KeptMapping &kept) {
    if (!kept.ipv6) return KeepOutcome::Record::kAsIs;
    if (event.type == QUVO_MAPPING_EVENT_STOPPED) {
        if (event.isLeftOnRouter != 0 || kept.recordedID == 0)
            return KeepOutcome::Record::kAsIs;
        kept.recordedID = 0;
        kept.recordedClient.clear();
        return KeepOutcome::Record::kForget;
    }
    if (!IsGrant(event.type) || event.pinholeID <= 0 ||
        (event.pinholeID == kept.recordedID &&
         kept.recordedClient == event.szInternalIP))
        return KeepOutcome::Record::kAsIs;
    kept.recordedID = event.pinholeID;
    kept.recordedClient = event.szInternalIP;
    return KeepOutcome::Record::kWrite;
}

}  // namespace

bool IsGrant(int type) {
    switch (type) {
        case QUVO_MAPPING_EVENT_MAPPED:
        case QUVO_MAPPING_EVENT_PRESENT:
        case QUVO_MAPPING_EVENT_RENEWED:
        case QUVO_MAPPING_EVENT_RESTORED:
        case QUVO_MAPPING_EVENT_MOVED:
        case QUVO_MAPPING_EVENT_EXTERNAL_ADDRESS_CHANGED:
        case QUVO_MAPPING_EVENT_HOST_ADDRESS_CHANGED:
        case QUVO_MAPPING_EVENT_GATEWAY_CHANGED:
            return true;
        default:
            return false;
    }
}

KeepOutcome OnKeepEvent(const QUVO_MAPPING_EVENT &event, KeptMapping &kept) {
    const bool ended = kept.ended;
    KeepOutcome outcome = Told(event, kept);
    // A pinhole that never held at the start has no record to keep.
    if (!ended && !kept.ended) outcome.record = RecordAfter(event, kept);
    return outcome;
}

Subject SubjectOf(const QUVO_MAPPING_EVENT &event, const KeptMapping &kept) {
    if (kept.ipv6)
        return {PortText(kept),
                OpeningFields(kept.protocol, kept.port, event.szInternalIP,
                              event.pinholeID > 0 ? Number(event.pinholeID)
                                                  : Value(nullptr))};
    const std::string host =
        event.szInternalIP[0] != '\0' ? event.szInternalIP : kept.hostAddress;
    return {PortText(kept),
            MappingFields(kept.protocol, kept.port, host, kept.internalPort)};
}

}  // namespace upnpclient::cli
