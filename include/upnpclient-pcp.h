/* SPDX-License-Identifier: BSD-3-Clause */
/*
 * upnpclient-pcp: port mappings through the Port Control Protocol (PCP,
 * RFC 6887) and its predecessor NAT-PMP (RFC 6886), beside UPnP.
 *
 * The library talks to the host's default gateway (or a server given), on
 * UDP port 5351, from the local address that faces it. It speaks PCP first and
 * NAT-PMP when the server answers that it knows only that. Every answer is
 * checked before it is believed (sender, version, opcode, response bit,
 * lengths, nonce, result) and every answer's epoch tells whether the server
 * lost its mappings since the last one. Announcements on 224.0.0.1:5350 (PCP
 * ANNOUNCE, NAT-PMP's address change) are heard while the record is open.
 *
 * All state lives in caller-owned records: QUVO_PCP for the conversation
 * with the gateway, QUVO_PCP_MAPPING for each mapping, whose nonce is kept
 * so that the same record renews and deletes it. Every function blocks on
 * the caller's thread for a bounded time: each exchange retransmits on
 * its RFC's schedule until the bound that QUVOPcpTimeoutSet() gives, or
 * by default 10 s for PCP and 3.75 s for NAT-PMP; use one record from one
 * thread at a time. A server's refusal that carries a lifetime (PCP) is
 * remembered process-wide for that time (at most 30 minutes): the same
 * request is not sent again before, see QUVOPcpPortMappingRetryAfterGet().
 * Results are 0 for success and -1 for failure unless a function documents
 * other values.
 */
#ifndef UPNPCLIENT_PCP_H
#define UPNPCLIENT_PCP_H

#include <stdint.h>

#include "upnpclient.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The server's port on the gateway, and the port of its announcements. */
#define QUVO_PCP_SERVER_PORT 5351
#define QUVO_PCP_ANNOUNCE_PORT 5350

/* Protocol versions, as the first byte of every message carries them. */
#define QUVO_PCP_VERSION_ANY (-1) /* PCP first, then NAT-PMP */
#define QUVO_PCP_VERSION_NATPMP 0
#define QUVO_PCP_VERSION_PCP 2

/* Transport protocols of a mapping (their IANA protocol numbers). */
#define QUVO_PCP_PROTOCOL_TCP 6
#define QUVO_PCP_PROTOCOL_UDP 17

/* Result codes in PCP's numbering (RFC 6887 section 7.4). NAT-PMP's codes
 * are given in the same words: its 3 as NETWORK_FAILURE, 4 as
 * NO_RESOURCES, 5 as UNSUPP_OPCODE; a NAT-PMP code that it does not define
 * as 256 + the code. QUVOPcpResultName() gives the word. */
#define QUVO_PCP_RESULT_SUCCESS 0
#define QUVO_PCP_RESULT_UNSUPP_VERSION 1
#define QUVO_PCP_RESULT_NOT_AUTHORIZED 2
#define QUVO_PCP_RESULT_MALFORMED_REQUEST 3
#define QUVO_PCP_RESULT_UNSUPP_OPCODE 4
#define QUVO_PCP_RESULT_UNSUPP_OPTION 5
#define QUVO_PCP_RESULT_MALFORMED_OPTION 6
#define QUVO_PCP_RESULT_NETWORK_FAILURE 7
#define QUVO_PCP_RESULT_NO_RESOURCES 8
#define QUVO_PCP_RESULT_UNSUPP_PROTOCOL 9
#define QUVO_PCP_RESULT_USER_EX_QUOTA 10
#define QUVO_PCP_RESULT_CANNOT_PROVIDE_EXTERNAL 11
#define QUVO_PCP_RESULT_ADDRESS_MISMATCH 12
#define QUVO_PCP_RESULT_EXCESSIVE_REMOTE_PEERS 13
/* The library's own outcomes, where no server's code applies. */
#define QUVO_PCP_RESULT_NO_ANSWER (-1) /* no valid answer within the limit */
#define QUVO_PCP_RESULT_NO_SERVER (-2) /* the gateway refused: port closed */
#define QUVO_PCP_RESULT_LOCAL_FAILURE (-3) /* no gateway, socket, argument */
#define QUVO_PCP_RESULT_NOT_MAPPED (-4)    /* granted for 0 s: none held */

/* What QUVOPcpEventWait() reports, as bits. */
#define QUVO_PCP_EVENT_RESTART 1      /* the epoch says the server lost state */
#define QUVO_PCP_EVENT_ANNOUNCEMENT 2 /* the server announced a change */
#define QUVO_PCP_EVENT_ADDRESS_CHANGED 4 /* another external address */

/* The conversation with the default gateway's PCP or NAT-PMP server.
 * Allocate it yourself; QUVOPcpOpen() fills it and QUVOPcpClose() releases
 * its two sockets. The fields are for reading. */
typedef struct QUVO_PCP {
    int32_t isOpen;         /* 1 between open and close */
    int32_t version;        /* what the server speaks, or VERSION_ANY */
    char szGateway[16];     /* the server: the route's gateway, or given */
    char szLocalIP[16];     /* this host's address that faces it */
    int32_t requestSocket;  /* bound to szLocalIP, connected to 5351 */
    int32_t announceSocket; /* 224.0.0.1:5350, or -1 when unavailable */
    int32_t hasEpoch;       /* 1 once an answer's epoch was seen */
    uint32_t serverEpoch;   /* the epoch time of the last answer */
    int64_t clientEpochMs;  /* this host's monotonic time of that answer */
    int64_t announcementMs; /* monotonic time events were last reported */
    int32_t pendingEvents;  /* QUVO_PCP_EVENT_* noticed, not yet reported */
    int32_t lastResult;     /* the last exchange's QUVO_PCP_RESULT_* */
    char szExternalIP[16];  /* the last external address the server gave */
} QUVO_PCP;

/* One mapping: the caller fills protocol, internalPort, externalPort (0:
 * no preference), lifetime and isPortRequired; the library fills the rest
 * and keeps the nonce, so pass the same record to renew and to delete. */
typedef struct QUVO_PCP_MAPPING {
    uint8_t nonce[12];      /* PCP's mapping nonce; all zero: draw one */
    int32_t protocol;       /* QUVO_PCP_PROTOCOL_TCP or _UDP */
    int32_t internalPort;   /* 1-65535, on szLocalIP */
    int32_t externalPort;   /* in: suggested; out: assigned */
    uint32_t lifetime;      /* in: requested seconds; out: granted */
    int32_t isPortRequired; /* 1: only the suggested port will do */
    int32_t version;        /* out: the protocol that answered */
    int32_t resultCode;     /* out: QUVO_PCP_RESULT_* */
    char szExternalIP[16];  /* out: the assigned external address */
} QUVO_PCP_MAPPING;

/* Learns the server and the address that faces it from the kernel's route
 * to the internet (its rules and tables applied): the route's gateway or,
 * on a point-to-point link without one, the link's peer address. Opens the
 * record's sockets. Sends nothing. 0 or -1. */
UPNPCLIENT_API int QUVOPcpOpen(QUVO_PCP *pPcp);
/* The same with the server's address szServer (a tunnel's far end, where
 * the route names none) and this host's szLocalIP; either NULL or empty
 * takes what QUVOPcpOpen() would, the local address from the route to the
 * server given. 0 or -1. */
UPNPCLIENT_API int QUVOPcpOpenEx(const char *szServer, const char *szLocalIP,
                                 QUVO_PCP *pPcp);
/* Closes the record's sockets; does nothing for a closed record. */
UPNPCLIENT_API void QUVOPcpClose(QUVO_PCP *pPcp);

/* Asks whether the server speaks a version (QUVO_PCP_VERSION_PCP or
 * _NATPMP; _ANY tries PCP, then NAT-PMP): a PCP ANNOUNCE request or a
 * NAT-PMP external address request. 0 and the record's version set when
 * it answered with success; -1 otherwise, lastResult telling why. */
UPNPCLIENT_API int QUVOPcpProbe(int version, QUVO_PCP *pPcp);

/* The gateway's external IPv4 address, cut to bufSize - 1 characters:
 * NAT-PMP's external address request, or a PCP mapping of UDP port 9 (the
 * discard port) that is deleted again at once. 0 or -1. */
UPNPCLIENT_API int QUVOPcpExternalIPGet(char *szExternalIP, int bufSize,
                                        QUVO_PCP *pPcp);

/* Maps, or renews, the mapping; 0 when the server granted it (externalPort,
 * lifetime and szExternalIP then tell what it granted), -1 otherwise, with
 * resultCode telling why (NOT_MAPPED when the server answered SUCCESS with
 * lifetime 0, which means that it holds no mapping). With isPortRequired,
 * another external port than the suggested one fails with
 * CANNOT_PROVIDE_EXTERNAL (and a mapping that the server made on another
 * port is deleted again). */
UPNPCLIENT_API int QUVOPcpPortMappingAdd(QUVO_PCP_MAPPING *pMapping,
                                         QUVO_PCP *pPcp);
/* Deletes the mapping that this record made (lifetime 0, same nonce).
 * 0 or -1, resultCode telling why. */
UPNPCLIENT_API int QUVOPcpPortMappingDelete(QUVO_PCP_MAPPING *pMapping,
                                            QUVO_PCP *pPcp);

/* Waits up to timeoutMs milliseconds (0: only looks) for what the server
 * lets this host know: events noticed in earlier answers first, then
 * announcements. Events are reported at most once in 5 s: those that come
 * sooner after a report (a burst of announcements) are merged and reported
 * once that time has passed. The QUVO_PCP_EVENT_* bits seen (0: none
 * within the time), or -1 when the record is closed or has no announcement
 * socket (and holds no events). */
UPNPCLIENT_API int QUVOPcpEventWait(int timeoutMs, QUVO_PCP *pPcp);

/* Bounds each exchange of the record at timeoutMs milliseconds (0 or
 * less: the library's own bound again) until it is closed. 0, or -1 for a
 * closed record. */
UPNPCLIENT_API int QUVOPcpTimeoutSet(int timeoutMs, QUVO_PCP *pPcp);

/* The seconds for which the server's latest refusal of a request for this
 * mapping (its nonce, protocol and internal port) still holds, by the
 * refusal's lifetime (at most 1800): the library sends that same request
 * again only after them, and until then fails it at once with the same
 * resultCode. 0 when no refusal holds; -1 for a null pointer. */
UPNPCLIENT_API int QUVOPcpPortMappingRetryAfterGet(
    const QUVO_PCP_MAPPING *pMapping, const QUVO_PCP *pPcp);

/* The word for a QUVO_PCP_RESULT_* code ("NOT_AUTHORIZED", "NO_ANSWER");
 * "UNKNOWN" for any other value. The text is static. */
UPNPCLIENT_API const char *QUVOPcpResultName(int resultCode);

/* PCP over IPv6 (RFC 6887): mappings, or openings of the router's
 * firewall, for this host's stable global IPv6 address (neither temporary
 * nor unique local), asked of the IPv6 default router, which may be a
 * link-local one: szGateway then holds its address and scopeId its
 * interface. NAT-PMP is IPv4's alone, so these records speak PCP only.
 * The same checks, bounds and held refusals apply as over IPv4; no
 * announcements are heard (announceSocket stays -1), while the epochs of
 * answers still tell of a restart, see QUVOPcp6EventWait(). */
typedef struct QUVO_PCP6 {
    int32_t isOpen;         /* 1 between open and close */
    int32_t version;        /* QUVO_PCP_VERSION_PCP */
    char szGateway[46];     /* the IPv6 default router */
    char szLocalIP[46];     /* the host's stable global address */
    uint32_t scopeId;       /* the router's interface when link-local, or 0 */
    int32_t requestSocket;  /* bound to szLocalIP, connected to 5351 */
    int32_t announceSocket; /* -1 */
    int32_t hasEpoch;       /* 1 once an answer's epoch was seen */
    uint32_t serverEpoch;   /* the epoch time of the last answer */
    int64_t clientEpochMs;  /* this host's monotonic time of that answer */
    int64_t announcementMs; /* monotonic time events were last reported */
    int32_t pendingEvents;  /* QUVO_PCP_EVENT_* noticed, not yet reported */
    int32_t lastResult;     /* the last exchange's QUVO_PCP_RESULT_* */
    char szExternalIP[46];  /* the last external address the server gave */
} QUVO_PCP6;

/* One mapping through a QUVO_PCP6 record, filled and used as a
 * QUVO_PCP_MAPPING; the external address may be IPv6 or IPv4. */
typedef struct QUVO_PCP6_MAPPING {
    uint8_t nonce[12];      /* PCP's mapping nonce; all zero: draw one */
    int32_t protocol;       /* QUVO_PCP_PROTOCOL_TCP or _UDP */
    int32_t internalPort;   /* 1-65535, on szLocalIP */
    int32_t externalPort;   /* in: suggested; out: assigned */
    uint32_t lifetime;      /* in: requested seconds; out: granted */
    int32_t isPortRequired; /* 1: only the suggested port will do */
    int32_t version;        /* out: QUVO_PCP_VERSION_PCP */
    int32_t resultCode;     /* out: QUVO_PCP_RESULT_* */
    char szExternalIP[46];  /* out: the assigned external address */
} QUVO_PCP6_MAPPING;

/* Learns the router and the host's address from the kernel's IPv6 tables
 * and opens the record's socket. Sends nothing. 0 or -1. */
UPNPCLIENT_API int QUVOPcp6Open(QUVO_PCP6 *pPcp);
/* Closes the record's socket; does nothing for a closed record. */
UPNPCLIENT_API void QUVOPcp6Close(QUVO_PCP6 *pPcp);
/* Asks whether the router speaks PCP (an ANNOUNCE request): 0 when it
 * answered with success, -1 otherwise, lastResult telling why. */
UPNPCLIENT_API int QUVOPcp6Probe(QUVO_PCP6 *pPcp);
/* As QUVOPcpPortMappingAdd() and QUVOPcpPortMappingDelete(). */
UPNPCLIENT_API int QUVOPcp6PortMappingAdd(QUVO_PCP6_MAPPING *pMapping,
                                          QUVO_PCP6 *pPcp);
UPNPCLIENT_API int QUVOPcp6PortMappingDelete(QUVO_PCP6_MAPPING *pMapping,
                                             QUVO_PCP6 *pPcp);
/* As QUVOPcpEventWait(), with the events of answers' epochs only: -1
 * when the record is closed or holds none. */
UPNPCLIENT_API int QUVOPcp6EventWait(int timeoutMs, QUVO_PCP6 *pPcp);
/* As QUVOPcpTimeoutSet(). */
UPNPCLIENT_API int QUVOPcp6TimeoutSet(int timeoutMs, QUVO_PCP6 *pPcp);

#ifdef __cplusplus
}
#endif

#endif /* UPNPCLIENT_PCP_H */
