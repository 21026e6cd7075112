/* SPDX-License-Identifier: BSD-3-Clause */
/*
 * upnpclient-pinhole: inbound IPv6 through the gateway's firewall.
 *
 * On IPv6 there is no address translation to map through, but the router's
 * firewall still drops inbound connections. A host opens a pinhole for one
 * of its own IPv6 addresses with the WANIPv6FirewallControl service that
 * QUVOUpnpInit() found in the same description as the WAN connection
 * service. The router opens a pinhole only when the request comes from the
 * address that the pinhole is for, so every request goes to the router's
 * IPv6 address (the IPv6 default route's gateway, with the port and path
 * of the service's control URL) and is sent only when the kernel would send
 * it from the pinhole's internal address.
 *
 * The record is the QUVO_UPNP of QUVOUpnpInit(), which these functions only
 * read; results are 0 for success and -1 for failure unless a function
 * documents other values. Each request leaves its result in the upnpErrno
 * of its own record: 0, the router's UPnP error for a SOAP fault (606: not
 * from the pinhole's address; 702: the firewall is off; 703: this device
 * may not open pinholes; 704: no such pinhole), a negative error of the
 * UPnP stack, or UPNP_E_BAD_RESPONSE (-113) for an answer that does not
 * fit.
 */
#ifndef UPNPCLIENT_PINHOLE_H
#define UPNPCLIENT_PINHOLE_H

#include <stdint.h>

#include "upnpclient.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Room for any IPv6 address as text, with its terminating NUL. */
#define QUVO_UPNP_IPV6_TEXT_SIZE 46

/* Protocols of a pinhole: the IANA numbers, and any. */
#define QUVO_UPNP_PINHOLE_TCP 6
#define QUVO_UPNP_PINHOLE_UDP 17
#define QUVO_UPNP_PINHOLE_ANY_PROTOCOL 65535

/* The longest lease a pinhole can be asked for, in seconds (a day). */
#define QUVO_UPNP_PINHOLE_LEASE_MAX_SECONDS 86400

/* Result of a pinhole request that was not sent: the kernel would send it
 * from another address than the pinhole's internal one (szSourceIP tells
 * which), and the router would refuse it with 606. */
#define QUVO_UPNP_PINHOLE_WRONG_SOURCE 2002

/* What the router says of its IPv6 firewall. */
typedef struct QUVO_UPNP_FIREWALL {
    int32_t isEnabled;               /* 1: it filters inbound traffic */
    int32_t isInboundPinholeAllowed; /* 1: this device may open pinholes */
    int32_t upnpErrno;               /* the request's result */
} QUVO_UPNP_FIREWALL;

/* One pinhole. The caller fills the first six fields; add fills uniqueID,
 * and every request fills szSourceIP and upnpErrno. Pass the same record to
 * update, check and delete it. */
typedef struct QUVO_UPNP_PINHOLE {
    char szRemoteHost[QUVO_UPNP_IPV6_TEXT_SIZE]; /* "" any remote host */
    int32_t remotePort;                          /* 0 any remote port */
    /* This host's address that the pinhole opens; "" on add: the host's
     * global, non-temporary address (QUVOUpnpPinholeAddressGet()), which
     * add writes here. */
    char szInternalClient[QUVO_UPNP_IPV6_TEXT_SIZE];
    int32_t internalPort; /* 1-65535 */
    int32_t protocol;     /* QUVO_UPNP_PINHOLE_TCP, _UDP or _ANY_PROTOCOL */
    int32_t leaseSeconds; /* 1 to QUVO_UPNP_PINHOLE_LEASE_MAX_SECONDS */
    int32_t uniqueID;     /* out of add: the router's identifier, 0-65535 */
    /* out: the address the request left from, or would have */
    char szSourceIP[QUVO_UPNP_IPV6_TEXT_SIZE];
    int32_t upnpErrno; /* out: the last request's result */
} QUVO_UPNP_PINHOLE;

/* This host's global, non-temporary IPv6 address on the interface of the
 * IPv6 default route: the kernel's address list (/proc/net/if_inet6)
 * without temporary (privacy), deprecated, tentative or failed addresses,
 * and without unique local ones (fc00::/7), which the Internet cannot
 * reach. 0, or -1 (also when bufSize cannot hold the whole text). */
UPNPCLIENT_API int QUVOUpnpPinholeAddressGet(char *szAddress, int bufSize);

/* The router's GetFirewallStatus. 0 or -1. */
UPNPCLIENT_API int QUVOUpnpFirewallStatusGet(const QUVO_UPNP *pQuvoUpnp,
                                             QUVO_UPNP_FIREWALL *pStatus);

/* Opens a pinhole (AddPinhole) and fills uniqueID. 0,
 * QUVO_UPNP_PINHOLE_WRONG_SOURCE (nothing sent), or -1. */
UPNPCLIENT_API int QUVOUpnpPinholeAdd(QUVO_UPNP_PINHOLE *pPinhole,
                                      const QUVO_UPNP *pQuvoUpnp);
/* Renews it for leaseSeconds (UpdatePinhole). 0,
 * QUVO_UPNP_PINHOLE_WRONG_SOURCE or -1. */
UPNPCLIENT_API int QUVOUpnpPinholeUpdate(QUVO_UPNP_PINHOLE *pPinhole,
                                         const QUVO_UPNP *pQuvoUpnp);
/* Closes it (DeletePinhole). 0, QUVO_UPNP_PINHOLE_WRONG_SOURCE or -1. */
UPNPCLIENT_API int QUVOUpnpPinholeDelete(QUVO_UPNP_PINHOLE *pPinhole,
                                         const QUVO_UPNP *pQuvoUpnp);
/* Whether traffic passes it (CheckPinholeWorking): 1 it does, 0 the router
 * has seen none yet, QUVO_UPNP_PINHOLE_WRONG_SOURCE, or -1 (704: the
 * router holds no such pinhole). */
UPNPCLIENT_API int QUVOUpnpPinholeCheck(QUVO_UPNP_PINHOLE *pPinhole,
                                        const QUVO_UPNP *pQuvoUpnp);

#ifdef __cplusplus
}
#endif

#endif /* UPNPCLIENT_PINHOLE_H */
