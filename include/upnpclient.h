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
    /* The control URLs of the WANIPConnection and WANPPPConnection services. */
    char szIPActionURL[UPNPCLIENT_TEXT_SIZE];
    char szPPPActionURL[UPNPCLIENT_TEXT_SIZE];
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

/* Verdicts of the discovery observer: what became of a device that
 * announced a WAN connection service. */
/* Its description gave a control URL and was handed over as the gateway. */
#define QUVO_UPNP_DEVICE_ACCEPTED 0
/* Its location's host is not the default gateway's address (or the host has
 * no default gateway): ignored. */
#define QUVO_UPNP_DEVICE_NOT_DEFAULT_GATEWAY 1
/* Its location is no "http://" URL whose authority is a host and at most a
 * port (e.g. one with a userinfo "@"): ignored. */
#define QUVO_UPNP_DEVICE_LOCATION_REFUSED 2
/* At the default gateway's address, but its description failed: the error
 * is the UPnP stack's code of the download, or 0 when the description was
 * read but lacks what the library needs (no deviceType, an empty
 * manufacturer, modelName or modelNumber). */
#define QUVO_UPNP_DEVICE_DESCRIPTION_FAILED 3
/* Its description names no WAN connection service with a usable control
 * URL. */
#define QUVO_UPNP_DEVICE_NO_CONTROL_URL 4
/* At the default gateway's address, but it answered after a result had
 * been handed over, or after discovery had ended: not used. */
#define QUVO_UPNP_DEVICE_LATE 5
/* At the default gateway's address, it announced a TR-064 service or
 * device (a type beginning with "urn:dslforum-org:"), which the library
 * does not speak: not used, nothing downloaded. */
#define QUVO_UPNP_DEVICE_TR064 6

/* Called once for every announcement of a WAN connection service that
 * reaches the library, and for every one of a TR-064 type from the default
 * gateway's address, from QUVOUpnpInit() until QUVOUpnpCleanup(): the
 * description URL as announced (valid during the call only), one of the
 * QUVO_UPNP_DEVICE_* verdicts, the stack's error for
 * QUVO_UPNP_DEVICE_DESCRIPTION_FAILED (else 0), and the milliseconds since
 * initialisation sent its search. */
typedef void (*QUVO_UPNP_DISCOVERY_OBSERVER)(void *cookie, const char *location,
                                             int verdict, int error,
                                             uint32_t milliseconds);

/* --- lifecycle ----------------------------------------------------------- */

/* Starts the UPnP stack on hostIp:port (port 0 picks a free one), searches
 * for the default gateway and waits for its description: up to about 40 s
 * for the stack to start and 60 s for the gateway. 0 or -1. */
UPNPCLIENT_API int QUVOUpnpInit(unsigned short port, const char *hostIp,
                                QUVO_UPNP *pQuvoUpnp);
/* Like QUVOUpnpInit(), but gives up on the gateway once waitMilliseconds
 * have passed since the stack started, instead of after 60 polls (0: takes
 * only a gateway found while the search was sent). */
UPNPCLIENT_API int QUVOUpnpInitEx(unsigned short port, const char *hostIp,
                                  unsigned int waitMilliseconds,
                                  QUVO_UPNP *pQuvoUpnp);
/* Like QUVOUpnpInitEx(), but accepts the device whose description URL
 * names szGateway (a dotted IPv4 address) instead of the default gateway,
 * and asks it directly: a router on another interface, or the one that a
 * policy route leads to. NULL or empty: the default gateway. The choice
 * holds until the next initialisation. */
UPNPCLIENT_API int QUVOUpnpInitGateway(unsigned short port, const char *hostIp,
                                       const char *szGateway,
                                       unsigned int waitMilliseconds,
                                       QUVO_UPNP *pQuvoUpnp);
/* The UPnP stack's error code (a negative UPNP_E_* value) with which the
 * calling thread's last QUVOUpnpInit(), QUVOUpnpInitEx() or
 * QUVOUpnpInitGateway() failed before a search was sent:
 * the stack did not start, refused the client or refused the search.
 * 0 when that call sent its search, succeeded, or was never made. */
UPNPCLIENT_API int QUVOUpnpInitErrGet(void);
/* Unregisters the client and stops the stack after a successful init. */
UPNPCLIENT_API void QUVOUpnpCleanup(QUVO_UPNP *pQuvoUpnp);

/* --- discovery observer -------------------------------------------------- */

/* Registers the process's one discovery observer and its cookie, in place of
 * the one before; NULL registers none. The library calls it on the UPnP
 * stack's threads (and on the one that reads the answers to its unicast
 * search), one call at a time, and allocates nothing for it; it must
 * return soon and must not call this function. Once this function has
 * returned, the observer that it replaced is no longer called. */
UPNPCLIENT_API void QUVOUpnpDiscoveryObserverSet(
    QUVO_UPNP_DISCOVERY_OBSERVER observer, void *cookie);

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

/* --- the gateway's version 2 identity ------------------------------------ */

/* Make, model and model number of a gateway, each a terminated text (empty
 * when not given). */
typedef struct QUVO_UPNP_IDENTITY {
    char szManufacturer[UPNPCLIENT_TEXT_SIZE];
    char szModelName[UPNPCLIENT_TEXT_SIZE];
    char szModelNumber[UPNPCLIENT_TEXT_SIZE];
} QUVO_UPNP_IDENTITY;

/* The identity that the description of the gateway handed over into the
 * record gives under the device types InternetGatewayDevice:2 and
 * WANConnectionDevice:2, read by the rule by which the record's own fields
 * are read from the version 1 types (which an IGDv2 gateway often lacks,
 * leaving them empty). 0, with empty fields where the description gives
 * none; -1, with *pIdentity cleared, when the record holds no gateway or
 * not the one that the process handed over last. */
UPNPCLIENT_API int QUVOUpnpGatewayV2IdentityGet(const QUVO_UPNP *pQuvoUpnp,
                                                QUVO_UPNP_IDENTITY *pIdentity);

/* --- queries ------------------------------------------------------------- */

/* The entry at a position (0-65535) of the gateway's table. 0 or -1. */
UPNPCLIENT_API int QUVOUpnpPortMappingGet(int index, const QUVO_UPNP *pQuvoUpnp,
                                          QUVO_UPNP_PORTMAP *pEntry);
/* The entry for an external port and protocol ("TCP" in any case, else
 * UDP). 0 or -1; a failed send leaves its code in upnpErrno. */
UPNPCLIENT_API int QUVOUpnpPortMappingFind(int port, const char *szProtocol,
                                           QUVO_UPNP *pQuvoUpnp,
                                           QUVO_UPNP_PORTMAP *pEntry);

/* Every entry of the gateway's table into pEntries, which has room for
 * maxEntries (pEntries may be NULL when maxEntries is 0). Read a page of
 * ports at a time with GetListOfPortMappings where the gateway's
 * description offers WANIPConnection:2, else position by position as
 * QUVOUpnpPortMappingGet() reads them, up to the first position the
 * gateway does not answer; also whenever the gateway refuses the listing
 * or sends one that cannot be read. The number of entries read, which may
 * exceed maxEntries: then only the first maxEntries are written. -1 on
 * failure. */
UPNPCLIENT_API int QUVOUpnpPortMappingTableGet(const QUVO_UPNP *pQuvoUpnp,
                                               QUVO_UPNP_PORTMAP *pEntries,
                                               int maxEntries);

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

/* --- leases -------------------------------------------------------------- */

/* The longest lease that can be asked for, in seconds (a week). */
#define QUVO_UPNP_LEASE_MAX_SECONDS 604800

/* Which lease holds, in QUVO_UPNP_LEASE.holds. */
#define QUVO_UPNP_LEASE_LIMITED 1   /* granted seconds, more than 0 */
#define QUVO_UPNP_LEASE_PERMANENT 2 /* held without a limit (granted 0) */
#define QUVO_UPNP_LEASE_UNKNOWN 3   /* the entry could not be read back */

/* What a leased add or a renewal asked for and what the gateway granted,
 * as read back from its table after the add. */
typedef struct QUVO_UPNP_LEASE {
    int32_t requested; /* seconds asked for; 0 for no limit */
    int32_t sent;      /* the lease of the add that the gateway accepted */
    int32_t granted;   /* seconds the gateway reports; 0 held without limit,
                          -1 not known */
    int32_t holds;     /* QUVO_UPNP_LEASE_LIMITED, _PERMANENT or _UNKNOWN */
    int32_t fallback;  /* 725 or 402: the gateway refused the lease with this
                          code and was asked again with lease 0; else 0 */
    int32_t renewed;   /* 1: this host's mapping was there and was renewed
                          or replaced; 0: a new mapping was made */
} QUVO_UPNP_LEASE;

/* Like QUVOUpnpPortMappingAdd(), with a lease of leaseSeconds (0 to
 * QUVO_UPNP_LEASE_MAX_SECONDS; 0 asks for no limit), then reads the entry
 * back into *pLease. A lease refused with 725, or with 402 while the entry
 * is absent, is asked again with 0, and *pLease says so. 0, 2001 when the
 * port is already mapped (nothing sent), or -1. */
UPNPCLIENT_API int QUVOUpnpPortMappingLeaseAdd(
    const char *szLocalIP, int externalPort, int internalPort,
    const char *szProtocol, int leaseSeconds, QUVO_UPNP *pQuvoUpnp,
    QUVO_UPNP_LEASE *pLease);
/* The same, but renews (or, with another internalPort, replaces) this
 * host's own mapping of the port in place; a free port is mapped anew.
 * 0, 2001 when another device holds the port (nothing sent), or -1. */
UPNPCLIENT_API int QUVOUpnpPortMappingRenew(const char *szLocalIP,
                                            int externalPort, int internalPort,
                                            const char *szProtocol,
                                            int leaseSeconds,
                                            QUVO_UPNP *pQuvoUpnp,
                                            QUVO_UPNP_LEASE *pLease);

/* --- removing ------------------------------------------------------------ */

/* Deletes a mapping. With szLocalIP given, refuses with 2001 a port that
 * is mapped to another device. 0, 2001 or -1. */
UPNPCLIENT_API int QUVOUpnpPortMappingDelete(const char *szLocalIP, int port,
                                             const char *szProtocol,
                                             QUVO_UPNP *pQuvoUpnp);
/* Keeps the mapping of port to szLocalIP:port but switches it off. It
 * maps port to szLocalIP:port with the description "upnpclient:PORT" and
 * no lease limit, whatever the entry held: QUVOUpnpPortMappingEnabledSet()
 * keeps them. */
UPNPCLIENT_API int QUVOUpnpPortMappingDisable(const char *szLocalIP, int port,
                                              const char *szProtocol,
                                              QUVO_UPNP *pQuvoUpnp);
/* Switches this host's mapping of port off (enabled 0) or on again (any
 * other value): reads the entry, then sends it back as it was, internal
 * port, description and the lease left included, with only the enabled
 * flag set. 0; 2001 when the entry's internal client is not szLocalIP
 * (nothing sent); -1 on failure, also when the gateway has no entry (then
 * upnpErrno holds the query's code, 714 for most gateways). */
UPNPCLIENT_API int QUVOUpnpPortMappingEnabledSet(const char *szLocalIP,
                                                 int port,
                                                 const char *szProtocol,
                                                 int enabled,
                                                 QUVO_UPNP *pQuvoUpnp);

/* --- external address ---------------------------------------------------- */

/* The gateway's public IPv4 address as text, cut to bufSize - 1
 * characters; a bufSize below 1 fails. 0 or -1. */
UPNPCLIENT_API int QUVOUpnpGatewayExternalIPGet(char *szExternalIP, int bufSize,
                                                const QUVO_UPNP *pQuvoUpnp);

/* Kinds of external address that QUVOUpnpGatewayExternalIPCheck() tells. */
/* A public address: mappings can reach this host from the Internet. */
#define QUVO_UPNP_EXTERNAL_PUBLIC 0
/* None: an empty answer or 0.0.0.0, the router has no address on its WAN
 * side. */
#define QUVO_UPNP_EXTERNAL_NONE 1
/* 100.64.0.0/10: the router sits behind its carrier's NAT (carrier-grade
 * NAT). */
#define QUVO_UPNP_EXTERNAL_SHARED 2
/* Any other address that the platform does not take as public (10/8,
 * 192.168/16, ...): the router sits behind another router (double NAT). */
#define QUVO_UPNP_EXTERNAL_PRIVATE 3

/* Asks the gateway for its external address like
 * QUVOUpnpGatewayExternalIPGet(), but says what kind it is: one of the
 * QUVO_UPNP_EXTERNAL_* values, with the address (empty for an empty answer)
 * in szExternalIP, cut to bufSize - 1 characters. -1 when the gateway did
 * not answer with an address: then upnpErrno holds the send's result, or
 * UPNP_E_BAD_RESPONSE (-113) for an answer without an IPv4 address. */
UPNPCLIENT_API int QUVOUpnpGatewayExternalIPCheck(char *szExternalIP,
                                                  int bufSize,
                                                  QUVO_UPNP *pQuvoUpnp);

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
/* The route that this host's IPv4 datagrams to a destination take, as the
 * kernel chooses it with its rules and all its tables (policy routing, a
 * VPN's own table): asked of the kernel, nothing is sent on the network. */
typedef struct QUVO_UPNP_ROUTE {
    char szInterface[16]; /* the interface it leaves by */
    char szLocalIP[16];   /* the address it is sent from */
    char szGateway[16];   /* the next hop; empty on a route without one (a
                             tunnel, a point-to-point link, on-link) */
    char szPeer[16];      /* the point-to-point peer of szLocalIP, if any */
    uint32_t table;       /* the routing table that held the route */
    uint32_t reserved[4];
} QUVO_UPNP_ROUTE;

/* The route to szDestination (a dotted IPv4 address; NULL or empty: a
 * public one, 192.0.2.1, which takes the default route), leaving by the
 * interface szInterface (NULL or empty: whichever the kernel picks). 0, or
 * -1 when there is no such route, the interface is unknown or the kernel
 * could not be asked. */
UPNPCLIENT_API int QUVOUpnpRouteGet(const char *szDestination,
                                    const char *szInterface,
                                    QUVO_UPNP_ROUTE *pRoute);
/* The URL to upload UPnP results to: the host's setting or the built-in
 * default. Valid until the next call; calls must not overlap. */
UPNPCLIENT_API const char *GetUPnPReportServer(void);

#ifdef __cplusplus
}
#endif

#endif /* UPNPCLIENT_H */
