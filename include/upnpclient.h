/* SPDX-License-Identifier: BSD-3-Clause */
/*
 * upnpclient: a UPnP Internet Gateway Device client.
 *
 * The library finds the LAN's router by an SSDP search, accepts only the
 * device that is the host's default gateway, and then manages its
 * port-mapping table with SOAP actions of its WANIPConnection or
 * WANPPPConnection service.
 *
 * All state of one user lives in a caller-owned QUVO_UPNP record. Every
 * function blocks on the caller's thread. Results are 0 for success and -1
 * for failure unless a function documents other values.
 */
#ifndef UPNPCLIENT_H
#define UPNPCLIENT_H

#include <stdint.h>

#if defined(UPNPCLIENT_BUILDING)
#define UPNPCLIENT_API __attribute__((visibility("default")))
#else
#define UPNPCLIENT_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define UPNPCLIENT_TEXT_SIZE 512

/* The state of one client: the UPnP stack's handle and what discovery
 * learned about the gateway. Allocate it yourself and keep it valid from
 * QUVOUpnpInit() until QUVOUpnpCleanup() has returned. */
typedef struct QUVO_UPNP {
    int32_t isInit;         /* 1 after a successful QUVOUpnpInit() */
    int32_t isGatewayFound; /* 1 once the gateway's description was read */
    int32_t upnpErrno;      /* last recorded SOAP result (e.g. 714) */
    int32_t isIPService;    /* the gateway lists a WANIPConnection service */
    int32_t isPPPService;   /* the gateway lists a WANPPPConnection service */
    char szIPActionURL[UPNPCLIENT_TEXT_SIZE];  /* WANIPConnection control URL */
    char szPPPActionURL[UPNPCLIENT_TEXT_SIZE]; /* WANPPPConnection control URL */
    char szManufacturer[UPNPCLIENT_TEXT_SIZE];
    char szModelName[UPNPCLIENT_TEXT_SIZE];
    char szModelNumber[UPNPCLIENT_TEXT_SIZE];
    int32_t clientHandle; /* the UPnP stack's control-point handle */
} QUVO_UPNP;

/* One entry of the gateway's port-mapping table. */
typedef struct QUVO_UPNP_PORTMAP {
    int32_t externalPort;
    char protocol[4]; /* "TCP" or "UDP" */
    char internalClient[16];
    int32_t internalPort;
    int32_t enabled; /* 1 enabled, 0 disabled */
    char description[40];
    int32_t leaseDuration;
} QUVO_UPNP_PORTMAP;

/* Result of adding or deleting when the port is already mapped (to anyone
 * for adding, to another device for deleting); nothing was sent. */
#define QUVO_UPNP_PORT_OCCUPIED 2001

/* Results of QUVOUpnpIsPortMapFound(). */
#define QUVO_UPNP_PORT_CHECK_FAILED (-1)
#define QUVO_UPNP_PORT_FREE 0
#define QUVO_UPNP_PORT_OTHER_DEVICE 1
#define QUVO_UPNP_PORT_THIS_HOST 2

/* Statuses written by QUVOUpnpPortMappingStatusParse(). */
#define QUVO_UPNP_STATUS_NOT_MAPPED 1
#define QUVO_UPNP_STATUS_OTHER_HOST 2
#define QUVO_UPNP_STATUS_THIS_HOST 3

/* --- lifecycle ----------------------------------------------------------- */

/* Starts the UPnP stack on hostIp:port (port 0 picks a free one), searches
 * for the default gateway and waits for its description: up to about 40 s
 * for the stack to start and 60 s for the gateway. 0 or -1. */
UPNPCLIENT_API int QUVOUpnpInit(unsigned short port, const char *hostIp,
                                QUVO_UPNP *pQuvoUpnp);
/* The UPnP stack's error code (a negative UPNP_E_* value) with which the
 * calling thread's last QUVOUpnpInit() failed before a search was sent:
 * the stack did not start, refused the client or refused the search.
 * 0 when that call sent its search, succeeded, or was never made. */
UPNPCLIENT_API int QUVOUpnpInitErrGet(void);
/* Unregisters the client and stops the stack after a successful init. */
UPNPCLIENT_API void QUVOUpnpCleanup(QUVO_UPNP *pQuvoUpnp);

/* --- client record ------------------------------------------------------- */

/* The recorded SOAP result; -1 for a null record. */
UPNPCLIENT_API int QUVOUpnpErrGet(const QUVO_UPNP *pQuvoUpnp);
/* Records a SOAP result; does nothing for a null record. */
UPNPCLIENT_API void QUVOUpnpErrSet(int code, QUVO_UPNP *pQuvoUpnp);
/* The service type and control URL that actions are sent to, the
 * WANIPConnection one when present. 0 or -1. */
UPNPCLIENT_API int QUVOUpnpGetActionURL(char *serviceType, char *actionURL,
                                        unsigned int serviceTypeSize,
                                        unsigned int actionURLSize,
                                        const QUVO_UPNP *pQuvoUpnp);
/* Logs one line with the record's state. */
UPNPCLIENT_API void DebugQuvoUpnp(const QUVO_UPNP *pQuvoUpnp);

/* --- queries ------------------------------------------------------------- */

/* The entry at a position (0-65535) of the gateway's table. 0 or -1. */
UPNPCLIENT_API int QUVOUpnpPortMappingGet(int index,
                                          const QUVO_UPNP *pQuvoUpnp,
                                          QUVO_UPNP_PORTMAP *pEntry);
/* The entry for an external port and protocol ("TCP" in any case, else
 * UDP). 0 or -1; a failed send leaves its code in upnpErrno. */
UPNPCLIENT_API int QUVOUpnpPortMappingFind(int port, const char *szProtocol,
                                           QUVO_UPNP *pQuvoUpnp,
                                           QUVO_UPNP_PORTMAP *pEntry);

/* --- ownership ----------------------------------------------------------- */

/* Classifies an entry against this host's address: writes one of the
 * QUVO_UPNP_STATUS_* values. 0 or -1. */
UPNPCLIENT_API int QUVOUpnpPortMappingStatusParse(
    const char *szLocalIP, const QUVO_UPNP_PORTMAP *pEntry, int *pStatus);
/* Whether a port is free (0), mapped to another device (1) or to this
 * host (2); -1 when the test failed. */
UPNPCLIENT_API int QUVOUpnpIsPortMapFound(const char *szLocalIP, int port,
                                          const char *szProtocol,
                                          QUVO_UPNP *pQuvoUpnp);

/* --- adding -------------------------------------------------------------- */

/* Maps externalPort to szLocalIP:internalPort. 0, 2001 when the port is
 * already mapped (nothing sent), or -1. */
UPNPCLIENT_API int QUVOUpnpPortMappingAdd(const char *szLocalIP,
                                          int externalPort, int internalPort,
                                          const char *szProtocol,
                                          QUVO_UPNP *pQuvoUpnp);
/* Like QUVOUpnpPortMappingAdd(), then up to two random ports from 32768 to
 * 65534. 0 when externalPort was mapped, the port mapped otherwise, -1. */
UPNPCLIENT_API int QUVOUpnpPortMappingRandomAdd(const char *szLocalIP,
                                                int externalPort,
                                                int internalPort,
                                                const char *szProtocol,
                                                QUVO_UPNP *pQuvoUpnp);

/* --- removing ------------------------------------------------------------ */

/* Deletes a mapping. With szLocalIP given, refuses with 2001 a port that
 * is mapped to another device. 0, 2001 or -1. */
UPNPCLIENT_API int QUVOUpnpPortMappingDelete(const char *szLocalIP, int port,
                                             const char *szProtocol,
                                             QUVO_UPNP *pQuvoUpnp);
/* Keeps the mapping of port to szLocalIP:port but switches it off. */
UPNPCLIENT_API int QUVOUpnpPortMappingDisable(const char *szLocalIP, int port,
                                              const char *szProtocol,
                                              QUVO_UPNP *pQuvoUpnp);

/* --- external address ---------------------------------------------------- */

/* The gateway's public IPv4 address as text, cut to bufSize - 1
 * characters; a bufSize below 1 fails. 0 or -1. */
UPNPCLIENT_API int QUVOUpnpGatewayExternalIPGet(char *szExternalIP,
                                                int bufSize,
                                                const QUVO_UPNP *pQuvoUpnp);

/* --- other devices ------------------------------------------------------- */

/* External ports that the gateway maps to other hosts, UDP ones negated,
 * at most maxPorts of them. The count, or -1. */
UPNPCLIENT_API int QUVOUpnpGetOtherDeviceUsedPorts(const QUVO_UPNP *pQuvoUpnp,
                                                   int *pPorts, int maxPorts);

/* --- local facts --------------------------------------------------------- */

/* The address of the interface that the default route leaves by, cut to
 * bufSize - 1 characters; a bufSize below 1 fails. 0 or -1. */
UPNPCLIENT_API int QUVOUpnpDefaultGatewayInterfaceAddressGet(char *szAddress,
                                                             int bufSize);
/* The URL to upload UPnP results to: the host's setting or the built-in
 * default. Valid until the next call; calls must not overlap. */
UPNPCLIENT_API const char *GetUPnPReportServer(void);

#ifdef __cplusplus
}
#endif

#endif /* UPNPCLIENT_H */
