// SPDX-License-Identifier: BSD-3-Clause
// What the server lets this host know between exchanges: announcements on
// 224.0.0.1:5350 (PCP's ANNOUNCE after a restart, NAT-PMP's external
// address after a change), and what earlier answers' epochs told.
#include <algorithm>

#include "internal.h"
#include "pcp/client.h"
#include "pcp/udp_transport.h"
#include "pcp/wire.h"

namespace upnpclient::pcp {

int EventWait(Transport &transport, int timeoutMs, QUVO_PCP *record) {
    if (!Usable(record)) return -1;
    const int noticed = record->pendingEvents;
    record->pendingEvents = 0;
    if (noticed != 0) return noticed;
    if (record->announceSocket < 0) {
        UPNPC_ERROR_TEXT("PCP record hears no announcements");
        return -1;
    }
    Address gateway{};
    if (!ParseAddress(record->szGateway, &gateway)) return -1;

    const std::int64_t deadline = transport.NowMs() + std::max(timeoutMs, 0);
    int dropped = 0;
    do {
        const std::int64_t left = deadline - transport.NowMs();
        std::uint8_t datagram[kPcpMaxSize + 4];
        std::size_t length = 0;
        Sender sender{};
        const Received received = transport.Receive(
            Channel::kAnnouncement,
            static_cast<int>(std::clamp<std::int64_t>(left, 0, 60000)),
            datagram, sizeof datagram, &length, &sender);
        if (received == Received::kFailed) return -1;
        if (received != Received::kDatagram) continue;
        Announcement announcement{};
        const Verdict verdict =
            ReadAnnouncement(gateway, sender, datagram, length, &announcement);
        if (verdict != Verdict::kAccepted) {
            UPNPC_INFO("ignored an announcement from %u.%u.%u.%u:%u: %s",
                       sender.address.bytes[0], sender.address.bytes[1],
                       sender.address.bytes[2], sender.address.bytes[3],
                       sender.port, VerdictText(verdict));
            if (++dropped >= kMaxDroppedAnnouncements) return 0;
            continue;
        }
        const std::int64_t now = transport.NowMs();
        NoteServerState(transport, record, announcement.version,
                        announcement.epoch);
        if (announcement.hasExternalAddress)
            NoteExternalAddress(record, announcement.externalAddress);
        const int events = record->pendingEvents;
        record->pendingEvents = 0;
        const bool repeat =
            events == 0 && record->announcementMs > 0 &&
            now - record->announcementMs < kAnnouncementRepeatMs;
        record->announcementMs = now;
        UPNPC_INFO("[Flow] %s announcement from %s, epoch %u%s",
                   announcement.version == kPcpVersion ? "PCP" : "NAT-PMP",
                   record->szGateway, announcement.epoch,
                   repeat ? " (a repeat)" : "");
        if (!repeat) return events | QUVO_PCP_EVENT_ANNOUNCEMENT;
    } while (transport.NowMs() < deadline);
    return 0;
}

}  // namespace upnpclient::pcp

using namespace upnpclient::pcp;

extern "C" UPNPCLIENT_API int QUVOPcpEventWait(int timeoutMs, QUVO_PCP *pPcp) {
    if (pPcp == nullptr) return -1;
    UdpTransport transport(*pPcp);
    return EventWait(transport, timeoutMs, pPcp);
}
