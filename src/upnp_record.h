// SPDX-License-Identifier: BSD-3-Clause
// The UPnP client record inside the library: whether it may be used, the
// WAN connection services it can hold, the size of what is read from its
// gateway, and the discovery steps that fill it.
#ifndef UPNPCLIENT_UPNP_RECORD_H
#define UPNPCLIENT_UPNP_RECORD_H

#include <upnp/upnp.h>

#include <cstddef>

#include "upnpclient.h"

namespace upnpclient {

// The largest device description that is read: real gateways' exceed the
// stack's default limit on an incoming message (16 000 bytes). The download
// stops at it whatever the framing (description_download.cpp). The stack's
// limit is set to the same value, but for SOAP answers, which the stack
// reads whole inside UpnpSendAction(), it is no bound on memory: a body
// with a Content-Length is refused only once all of it has been read, and
// a chunked one or one that runs until the connection closes is taken at
// any size. Nor is the stack's time limit of 30 s for the exchange a bound:
// once it has run out, the stack goes on reading for as long as each read
// finds data waiting, so a gateway that sends without pause is not stopped.
// The process holds what arrives, more than once over while the stack's
// buffer grows, and the DOM made of it.
inline constexpr std::size_t kMaxMessageSize = 1 << 20;

inline constexpr const char kIPServicePrefix[] =
    "urn:schemas-upnp-org:service:WANIPConnection:";
inline constexpr const char kPPPServicePrefix[] =
    "urn:schemas-upnp-org:service:WANPPPConnection:";
inline constexpr std::size_t kIPServicePrefixLength =
    sizeof(kIPServicePrefix) - 1;
inline constexpr std::size_t kPPPServicePrefixLength =
    sizeof(kPPPServicePrefix) - 1;
static_assert(kIPServicePrefixLength == 45 && kPPPServicePrefixLength == 46,
              "service types match on their whole prefix");

// Whether initialisation has succeeded on the record; logs the standard
// level-3 message when not. Every operation on the gateway asks first.
bool Initialised(const QUVO_UPNP *record);

// Whether a service type names a WAN connection service of any version.
bool IsIPService(const char *serviceType);
bool IsPPPService(const char *serviceType);

}  // namespace upnpclient

// The discovery callback that initialisation registers with the stack, and
// the description parser that it hands each WAN service's announcement to.
int QUVOUpnpIEventHandler(Upnp_EventType eventType, const void *event,
                          void *cookie);
int QUVOUpnpIDescriptionParse(const UpnpDiscovery *discovery,
                              QUVO_UPNP *pQuvoUpnp);

#endif  // UPNPCLIENT_UPNP_RECORD_H
