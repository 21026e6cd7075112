// SPDX-License-Identifier: BSD-3-Clause
// The words for the mapping service's events, errors and protocols.
#include "upnpclient-mapping.h"

// Each of the three functions turns an integer constant of the public header into a fixed English
// word through a switch, and keeps no state. The result is a string literal: the caller must not
// free or change it, and calls from several threads need no lock. A number that matches no case
// gives "unknown" rather than null, so the result can go straight into a print call.
extern "C" UPNPCLIENT_API const char *QUVOMappingEventName(int type) {
    switch (type) {
        case QUVO_MAPPING_EVENT_MAPPED:
            return "mapped";
        case QUVO_MAPPING_EVENT_PRESENT:
            return "present";
        case QUVO_MAPPING_EVENT_RENEWED:
            return "renewed";
        case QUVO_MAPPING_EVENT_LOST:
            return "lost";
        case QUVO_MAPPING_EVENT_RESTORED:
            return "restored";
        case QUVO_MAPPING_EVENT_TAKEN:
            return "taken";
        case QUVO_MAPPING_EVENT_MOVED:
            return "moved";
        case QUVO_MAPPING_EVENT_EXTERNAL_ADDRESS_CHANGED:
            return "external address changed";
        case QUVO_MAPPING_EVENT_HOST_ADDRESS_CHANGED:
            return "host address changed";
        case QUVO_MAPPING_EVENT_GATEWAY_CHANGED:
            return "gateway changed";
        case QUVO_MAPPING_EVENT_UNLIMITED:
            return "unlimited";
        case QUVO_MAPPING_EVENT_FAILED:
            return "failed";
        case QUVO_MAPPING_EVENT_STOPPED:
            return "stopped";
        default:
            return "unknown";
    }
}

// NONE has a word of its own, so an event without a failure reads "none", while "unknown" is left
// for numbers outside the list.
extern "C" UPNPCLIENT_API const char *QUVOMappingErrorName(int code) {
    switch (code) {
        case QUVO_MAPPING_ERROR_NONE:
            return "none";
        case QUVO_MAPPING_ERROR_NO_GATEWAY:
            return "no gateway";
        case QUVO_MAPPING_ERROR_NO_ANSWER:
            return "no answer";
        case QUVO_MAPPING_ERROR_REFUSED:
            return "refused";
        case QUVO_MAPPING_ERROR_TAKEN:
            return "taken";
        case QUVO_MAPPING_ERROR_LOCAL:
            return "local failure";
        default:
            return "unknown";
    }
}

// AUTO is named too, since it can be asked for: Pcp6Serves and Pcp6Direct test for it.
extern "C" UPNPCLIENT_API const char *QUVOMappingViaName(int via) {
    switch (via) {
        case QUVO_MAPPING_VIA_UPNP:
            return "UPnP";
        case QUVO_MAPPING_VIA_PCP:
            return "PCP";
        case QUVO_MAPPING_VIA_NATPMP:
            return "NAT-PMP";
        case QUVO_MAPPING_VIA_AUTO:
            return "auto";
        default:
            return "unknown";
    }
}
