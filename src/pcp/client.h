// SPDX-License-Identifier: BSD-3-Clause
// The operations on a QUVO_PCP record, over any transport: the exported
// functions run them on the record's sockets, the unit tests on a script.
#ifndef UPNPCLIENT_PCP_CLIENT_H
#define UPNPCLIENT_PCP_CLIENT_H

#include "pcp/transport.h"
#include "upnpclient-pcp.h"

namespace upnpclient::pcp {

// Each operation on a record is one template for QUVO_PCP and QUVO_PCP6
// (and their mapping records), which differ only in the room of their
// address texts; the IPv6 record speaks PCP alone.

// Whether the record is open; logs when not.
template <typename Record>
bool Usable(const Record *record);
// What a believed answer or announcement tells about the server: whether
// its epoch runs on (else QUVO_PCP_EVENT_RESTART waits in the record), and
// its external address (QUVO_PCP_EVENT_ADDRESS_CHANGED when another one).
template <typename Record>
void NoteServerState(Transport &transport, Record *record, std::uint8_t version,
                     std::uint32_t epoch);
template <typename Record>
void NoteExternalAddress(Record *record, const Address &address);

template <typename Record>
int Probe(Transport &transport, int version, Record *record);
int ExternalIPGet(Transport &transport, char *text, int size, QUVO_PCP *record);
template <typename Mapping, typename Record>
int MappingAdd(Transport &transport, Mapping *mapping, Record *record);
template <typename Mapping, typename Record>
int MappingDelete(Transport &transport, Mapping *mapping, Record *record);
template <typename Record>
int EventWait(Transport &transport, int timeoutMs, Record *record);
// The seconds for which the latest refusal of a request for the mapping
// still holds; 0 when none does, -1 for a null record or mapping.
template <typename Mapping, typename Record>
int RetryAfter(Transport &transport, const Mapping *mapping,
               const Record *record);

// Announcements that follow the last one within this time, with the same
// address and an epoch that runs on, repeat it (a server sends each a few
// times over about a minute) and are not reported again.
inline constexpr std::int64_t kAnnouncementRepeatMs = 65000;
// Past this many datagrams that are no announcement, a wait ends early.
inline constexpr int kMaxDroppedAnnouncements = 64;
// Events reach the caller at most once in this time: what comes within it
// (a burst of announcements, the epochs of the answers to the mapping
// that the last report made the caller send again) is held, merged, and
// reported at its end.
inline constexpr std::int64_t kEventWindowMs = 5000;

}  // namespace upnpclient::pcp

#endif
