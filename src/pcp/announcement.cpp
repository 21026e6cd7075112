// SPDX-License-Identifier: BSD-3-Clause
// What the server lets this host know between exchanges: announcements on
// 224.0.0.1:5350 (PCP's ANNOUNCE after a restart, NAT-PMP's external
// address after a change), and what earlier answers' epochs told.
#include <algorithm>

#include "log.h"
#include "pcp/client.h"
#include "pcp/udp_transport.h"
#include "pcp/wire.h"

namespace upnpclient::pcp {

namespace {

// When held events may be reported: a window after the last report.
template <typename Record>
std::int64_t ReportDueMs(const Record *record) {
    return record->announcementMs > 0 ? record->announcementMs + kEventWindowMs
                                      : 0;
}

// Whether events are held and their window allows a report now.
template <typename Record>
bool Due(const Record *record, std::int64_t now) {
    return record->pendingEvents != 0 && now >= ReportDueMs(record);
}

template <typename Record>
int Report(Record *record, std::int64_t now) {
    const int events = record->pendingEvents;
    record->pendingEvents = 0;
    record->announcementMs = now;
    return events;
}

}  // namespace

template <typename Record>
int EventWait(Transport &transport, int timeoutMs, Record *record) {
    if (!Usable(record)) return -1;
    const std::int64_t deadline = transport.NowMs() + std::max(timeoutMs, 0);
    if (Due(record, transport.NowMs()))
        return Report(record, transport.NowMs());
    if (record->announceSocket < 0) {
        // Held events are reported by a later call, once their window ends.
        if (record->pendingEvents != 0) return 0;
        UPNPC_ERROR_TEXT("PCP record hears no announcements");
        return -1;
    }
    Address gateway{};
    if (!ParseAddress(record->szGateway, &gateway)) return -1;

    int dropped = 0;
    do {
        const std::int64_t now = transport.NowMs();
        if (Due(record, now)) return Report(record, now);
        // While events are held, the socket is drained until their window
        // ends: a burst costs one report, however long it is.
        const std::int64_t until = record->pendingEvents != 0
                                       ? std::min(deadline, ReportDueMs(record))
                                       : deadline;
        std::uint8_t datagram[kPcpMaxSize + 4];
        std::size_t length = 0;
        Sender sender{};
        const Received received = transport.Receive(
            Channel::kAnnouncement,
            static_cast<int>(std::clamp<std::int64_t>(until - now, 0, 60000)),
            datagram, sizeof datagram, &length, &sender);
        if (received == Received::kFailed) return -1;
        if (received != Received::kDatagram) continue;
        Announcement announcement{};
        const Verdict verdict =
            ReadAnnouncement(gateway, sender, datagram, length, &announcement);
        if (verdict != Verdict::kAccepted) {
            char from[kSenderTextSize];
            FormatSender(sender, from, sizeof from);
            UPNPC_INFO("ignored an announcement from %s: %s", from,
                       VerdictText(verdict));
            if (++dropped >= kMaxDroppedAnnouncements) return 0;
            continue;
        }
        const int held = record->pendingEvents;
        record->pendingEvents = 0;
        NoteServerState(transport, record, announcement.version,
                        announcement.epoch);
        if (announcement.hasExternalAddress)
            NoteExternalAddress(record, announcement.externalAddress);
        const int brought = record->pendingEvents;
        const bool repeat =
            brought == 0 && record->announcementMs > 0 &&
            transport.NowMs() - record->announcementMs < kAnnouncementRepeatMs;
        record->pendingEvents =
            held | brought | (repeat ? 0 : QUVO_PCP_EVENT_ANNOUNCEMENT);
        // One line a window: the rest of a burst merges into it.
        if (held == 0)
            UPNPC_INFO("[Flow] %s announcement from %s, epoch %u%s",
                       announcement.version == kPcpVersion ? "PCP" : "NAT-PMP",
                       record->szGateway, announcement.epoch,
                       repeat ? " (a repeat)" : "");
    } while (transport.NowMs() < deadline);
    // What the last look read is reported now when its window allows: a
    // caller that only looks (0 ms) hears no further datagram that would
    // bring it out.
    if (Due(record, transport.NowMs()))
        return Report(record, transport.NowMs());
    return 0;
}

template int EventWait(Transport &, int, QUVO_PCP *);
template int EventWait(Transport &, int, QUVO_PCP6 *);

}  // namespace upnpclient::pcp

using namespace upnpclient::pcp;

extern "C" UPNPCLIENT_API int QUVOPcpEventWait(int timeoutMs, QUVO_PCP *pPcp) {
    if (pPcp == nullptr) return -1;
    UdpTransport transport(*pPcp);
    return EventWait(transport, timeoutMs, pPcp);
}

extern "C" UPNPCLIENT_API int QUVOPcp6EventWait(int timeoutMs,
                                                QUVO_PCP6 *pPcp) {
    if (pPcp == nullptr) return -1;
    UdpTransport transport(*pPcp);
    return EventWait(transport, timeoutMs, pPcp);
}
