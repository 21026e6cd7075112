// SPDX-License-Identifier: BSD-3-Clause
// The operations on a QUVO_PCP record, over any transport: the exported
// functions run them on the record's sockets, the unit tests on a script.
#ifndef UPNPCLIENT_PCP_CLIENT_H
#define UPNPCLIENT_PCP_CLIENT_H

#include "pcp/transport.h"
#include "upnpclient-pcp.h"

namespace upnpclient::pcp {

// Whether the record is open; logs when not.
bool Usable(const QUVO_PCP *record);
// What a believed answer or announcement tells about the server: whether
// its epoch runs on (else QUVO_PCP_EVENT_RESTART waits in the record), and
// its external address (QUVO_PCP_EVENT_ADDRESS_CHANGED when another one).
void NoteServerState(Transport &transport, QUVO_PCP *record,
                     std::uint8_t version, std::uint32_t epoch);
void NoteExternalAddress(QUVO_PCP *record, const Address &address);

int Probe(Transport &transport, int version, QUVO_PCP *record);
int ExternalIPGet(Transport &transport, char *text, int size, QUVO_PCP *record);
int MappingAdd(Transport &transport, QUVO_PCP_MAPPING *mapping,
               QUVO_PCP *record);
int MappingDelete(Transport &transport, QUVO_PCP_MAPPING *mapping,
                  QUVO_PCP *record);
int EventWait(Transport &transport, int timeoutMs, QUVO_PCP *record);
// The seconds for which the latest refusal of a request for the mapping
// still holds; 0 when none does, -1 for a null record or mapping.
int RetryAfter(Transport &transport, const QUVO_PCP_MAPPING *mapping,
               const QUVO_PCP *record);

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
