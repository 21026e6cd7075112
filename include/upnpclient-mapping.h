/* SPDX-License-Identifier: BSD-3-Clause */
/*
 * upnpclient-mapping: the mapping service. A program asks once for a port;
 * the service finds a protocol that the default gateway answers (UPnP IGD,
 * PCP or NAT-PMP), maps the port, renews the lease, and follows every
 * change it can see: a router that restarted or lost the mapping, another
 * external address or port, a new address of this host, a new default
 * gateway. What happens is told to a callback as typed events.
 *
 * The service runs on one thread of the library's own, started by
 * QUVOMappingServiceStart() and joined by QUVOMappingServiceStop(): UPnP's
 * SOAP exchanges block inside the UPnP stack with no descriptor to wait on,
 * so a loop driven by the caller could not stay responsive; on a thread of
 * its own the service never holds up the caller. Every callback comes from
 * that one thread, one at a time, in the order of the events.
 *
 * All state lives in caller-owned records: one QUVO_MAPPING_SERVICE for
 * the conversation with the gateway (one per process: the UPnP stack is
 * process-wide), one QUVO_MAPPING for each port. Their contents are the
 * library's; keep them valid and in place from their start until their stop
 * has returned. Results are 0 for success and -1 for failure unless a
 * function documents other values.
 */
#ifndef UPNPCLIENT_MAPPING_H
#define UPNPCLIENT_MAPPING_H

#include <stdint.h>

#include "upnpclient-pcp.h"
#include "upnpclient.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Which protocol the service uses. AUTO asks all three at once and takes
 * UPnP when the default gateway's IGD answers within a short window after
 * the first answer of any, else PCP, else NAT-PMP. */
#define QUVO_MAPPING_VIA_AUTO 0
#define QUVO_MAPPING_VIA_UPNP 1
#define QUVO_MAPPING_VIA_PCP 2
#define QUVO_MAPPING_VIA_NATPMP 3

/* Transport protocols (their IANA numbers, as in upnpclient-pcp.h). */
#define QUVO_MAPPING_PROTOCOL_TCP 6
#define QUVO_MAPPING_PROTOCOL_UDP 17

/* What a request holds: a mapping of IPv4, or an IPv6 pinhole. */
#define QUVO_MAPPING_FAMILY_IPV4 0
#define QUVO_MAPPING_FAMILY_IPV6 1

/* Address text: room for any IPv4 or IPv6 address. */
#define QUVO_MAPPING_ADDRESS_SIZE 46

/* What an event tells. */
#define QUVO_MAPPING_EVENT_MAPPED 1   /* mapped for the first time */
#define QUVO_MAPPING_EVENT_PRESENT 2  /* found already mapped to this host */
#define QUVO_MAPPING_EVENT_RENEWED 3  /* the lease was renewed */
#define QUVO_MAPPING_EVENT_LOST 4     /* gone from the router; mapping again */
#define QUVO_MAPPING_EVENT_RESTORED 5 /* mapped again after a loss */
#define QUVO_MAPPING_EVENT_TAKEN 6    /* another device holds the port */
#define QUVO_MAPPING_EVENT_MOVED 7    /* another external port than before */
#define QUVO_MAPPING_EVENT_EXTERNAL_ADDRESS_CHANGED 8
#define QUVO_MAPPING_EVENT_HOST_ADDRESS_CHANGED                          \
    9                                         /* mapped from the new one \
                                               */
#define QUVO_MAPPING_EVENT_GATEWAY_CHANGED 10 /* mapped on the new one */
#define QUVO_MAPPING_EVENT_UNLIMITED 11 /* held without the lease asked for */
#define QUVO_MAPPING_EVENT_FAILED 12    /* failing; code and detail say why */
#define QUVO_MAPPING_EVENT_STOPPED 13   /* ended; isLeftOnRouter says how */

/* Why a mapping fails (an event's code). */
#define QUVO_MAPPING_ERROR_NONE 0
#define QUVO_MAPPING_ERROR_NO_GATEWAY 1 /* this host has no default gateway */
#define QUVO_MAPPING_ERROR_NO_ANSWER 2  /* no protocol answered in time */
#define QUVO_MAPPING_ERROR_REFUSED 3    /* the router refused; see detail */
#define QUVO_MAPPING_ERROR_TAKEN 4      /* another device holds the port */
#define QUVO_MAPPING_ERROR_LOCAL 5      /* a failure on this host */

struct QUVO_MAPPING_EVENT;

/* How the service runs. Zeroed fields take the defaults. */
typedef struct QUVO_MAPPING_SETTINGS {
    int32_t via;              /* QUVO_MAPPING_VIA_*; default AUTO */
    uint32_t timeoutMs;       /* bound of every wait for the gateway: the
                                 search, each exchange; default 6000 */
    uint32_t intervalSeconds; /* between checks; default 60 */
    uint16_t upnpPort;        /* the UPnP stack's port; 0: any free one */
    uint16_t reserved16;
    /* The interface to leave by (empty: the one that the kernel's route
     * takes), and the gateway to ask (a dotted IPv4 address, such as a
     * tunnel's far end; empty: the route's next hop, or the point-to-point
     * peer of a link without one). The route is read again at every
     * check: a new address of this host, or a new gateway, moves the
     * mappings there. */
    char szInterface[16];
    char szGateway[QUVO_MAPPING_ADDRESS_SIZE];
    /* Receives every event, on the service's thread; pCookie is passed
     * back. It must return soon, and may not call the service's functions
     * other than QUVOMappingEventName() and QUVOMappingErrorName(). */
    void (*callback)(const struct QUVO_MAPPING_EVENT *pEvent, void *pCookie);
    void *pCookie;
    uint8_t reserved[64];
} QUVO_MAPPING_SETTINGS;

/* One port to hold. */
typedef struct QUVO_MAPPING_REQUEST {
    int32_t protocol;       /* QUVO_MAPPING_PROTOCOL_TCP or _UDP */
    int32_t internalPort;   /* 1-65535, on this host's address */
    int32_t externalPort;   /* the port asked for, 1-65535; 0: any */
    int32_t isPortRequired; /* 1: only externalPort will do */
    uint32_t leaseSeconds;  /* asked for; default 3600 */
    /* QUVO_MAPPING_FAMILY_IPV4 (0): a mapping on the gateway's external
     * IPv4 address. QUVO_MAPPING_FAMILY_IPV6: inbound IPv6 to
     * internalPort on this host's global, non-temporary IPv6 address (the
     * external port is the internal one): a pinhole through the router's
     * IPv6 firewall where the gateway answers UPnP, a PCP mapping asked of
     * the IPv6 default router where it answers PCP or NAT-PMP (in AUTO also
     * where its UPnP offers no pinholes). AUTO, UPNP and PCP take it; NAT-PMP,
     * which maps IPv4 only, refuses it. The address is read again at every
     * check: another one moves the mapping there. */
    int32_t family;
    /* 1: no time limit, over UPnP: every add and renewal of an IPv4
     * mapping asks for lease 0, and the check each interval puts back an
     * entry that is gone. PCP and NAT-PMP know no mapping without a limit,
     * nor does a pinhole: they ask for leaseSeconds (default 3600). */
    int32_t isUnlimited;
    uint8_t reserved[36];
} QUVO_MAPPING_REQUEST;

typedef struct QUVO_MAPPING_SERVICE {
    uint64_t opaque[2048];
} QUVO_MAPPING_SERVICE;

typedef struct QUVO_MAPPING {
    uint64_t opaque[256];
} QUVO_MAPPING;

/* One event of one mapping. The texts are empty where they do not apply. */
typedef struct QUVO_MAPPING_EVENT {
    int32_t type; /* QUVO_MAPPING_EVENT_* */
    const QUVO_MAPPING *pMapping;
    int32_t via;      /* the protocol in use; AUTO before the first */
    int32_t protocol; /* QUVO_MAPPING_PROTOCOL_* */
    int32_t internalPort;
    int32_t externalPort;         /* held, or asked for */
    int32_t previousExternalPort; /* MOVED, HOST_ADDRESS_CHANGED,
                                     GATEWAY_CHANGED: the port before, when
                                     another is held now; MAPPED: the port
                                     asked for, when another was assigned */
    uint32_t leaseSeconds;        /* granted; 0: without a time limit (UPnP) */
    int32_t code;                 /* FAILED, STOPPED: QUVO_MAPPING_ERROR_* */
    int32_t detail;               /* the protocol's own code: a UPnP error code,
                                     a QUVO_PCP_RESULT_* ; 0 when none */
    int32_t isLeftOnRouter; /* STOPPED: 1 when the mapping may still stand */
    uint32_t leftSeconds;   /* STOPPED with isLeftOnRouter: its lease left,
                               0 when unknown or without a time limit */
    int64_t failingSinceMs; /* FAILED: wall clock of the spell's start */
    char szInternalIP[QUVO_MAPPING_ADDRESS_SIZE];
    char szExternalIP[QUVO_MAPPING_ADDRESS_SIZE];
    char szGateway[QUVO_MAPPING_ADDRESS_SIZE];
    /* HOST_ADDRESS_CHANGED, GATEWAY_CHANGED, EXTERNAL_ADDRESS_CHANGED: the
     * address before; TAKEN: the device that holds the port. */
    char szPrevious[QUVO_MAPPING_ADDRESS_SIZE];
    int32_t holderPort; /* TAKEN: that device's internal port */
    /* An IPv6 request over UPnP: the router's UniqueID of the pinhole that
     * stands (MAPPED, PRESENT, RENEWED, RESTORED, HOST_ADDRESS_CHANGED,
     * GATEWAY_CHANGED) or stood (LOST, FAILED, STOPPED), which another
     * program needs to delete or check it; 0 when none was opened, for IPv4
     * and over PCP. */
    int32_t pinholeID;
    uint8_t reserved[56];
} QUVO_MAPPING_EVENT;

/* Starts the service's thread, which looks for the gateway at once so that
 * the first mapping is quick. 0, or -1 for bad settings or a thread that
 * did not start. */
UPNPCLIENT_API int QUVOMappingServiceStart(
    const QUVO_MAPPING_SETTINGS *pSettings, QUVO_MAPPING_SERVICE *pService);
/* Stops every mapping still held (each ends with a STOPPED event), ends
 * the thread, and releases the gateway. Each delete is bounded by the
 * settings' timeoutMs. Does nothing for a service that is not running. */
UPNPCLIENT_API void QUVOMappingServiceStop(QUVO_MAPPING_SERVICE *pService);

/* Starts holding one port. The events of the mapping begin with MAPPED,
 * PRESENT, TAKEN or FAILED. 0, or -1 for a bad request or a service that
 * does not run. */
UPNPCLIENT_API int QUVOMappingStart(const QUVO_MAPPING_REQUEST *pRequest,
                                    QUVO_MAPPING *pMapping,
                                    QUVO_MAPPING_SERVICE *pService);
/* Deletes the mapping from the router and waits for its STOPPED event
 * (bounded by the settings' timeoutMs). The record may then be reused. */
UPNPCLIENT_API void QUVOMappingStop(QUVO_MAPPING *pMapping,
                                    QUVO_MAPPING_SERVICE *pService);

/* The choice of AUTO (or the one protocol asked for) for a program that
 * wants a few exchanges now rather than a held mapping: asks the default
 * gateway as the service does, bounded by timeoutMs, from szHostIP (NULL:
 * the address that faces the default gateway) and the UPnP stack's port
 * upnpPort (0: any). The QUVO_MAPPING_VIA_* that won: for UPNP, pUpnp is
 * initialised (end it with QUVOUpnpCleanup()) and pPcp closed; for PCP and
 * NATPMP, pPcp is open and has answered (end it with QUVOPcpClose()) and
 * pUpnp not initialised. -1 when none answered: QUVOUpnpInitErrGet() and
 * pPcp->lastResult tell what each said. */
UPNPCLIENT_API int QUVOMappingGatewayFind(int via, uint32_t timeoutMs,
                                          const char *szHostIP,
                                          uint16_t upnpPort, QUVO_UPNP *pUpnp,
                                          QUVO_PCP *pPcp);

/* "mapped", "present", "renewed", ...; "unknown" otherwise. Static text. */
UPNPCLIENT_API const char *QUVOMappingEventName(int type);
/* "no gateway", "no answer", ...; "unknown" otherwise. Static text. */
UPNPCLIENT_API const char *QUVOMappingErrorName(int code);
/* "UPnP", "PCP", "NAT-PMP", "auto". Static text. */
UPNPCLIENT_API const char *QUVOMappingViaName(int via);

#ifdef __cplusplus
}
#endif

#endif /* UPNPCLIENT_MAPPING_H */
