// SPDX-License-Identifier: BSD-3-Clause
#ifndef UPNPCLIENT_HTTP_URL_H
#define UPNPCLIENT_HTTP_URL_H

#include <cstddef>

namespace upnpclient {

// Where an "http://" URL leads: its authority read once, so that whatever
// decides by the host or the port reads them as the others do.
struct HttpUrl {
    const char *host;  // inside the URL, without an IP literal's brackets
    std::size_t hostLength;
    bool bracketed;  // the host was an IP literal, "[...]"
    bool portGiven;  // else port is HTTP's own, 80
    // 1 to 65535, or 0 when the digits given name no port (0, or a number
    // above 65535): whoever connects must refuse that, while the test of
    // whose URL it is reads only the host.
    unsigned short port;
    // Right after the authority: "/" and a path, "?" and a query, "#" and a
    // fragment, or the end of the text.
    const char *path;
};

// Reads url as an "http://" URL (the scheme in any case) whose authority,
// up to the first "/", "?" or "#", is a host and, after ":", perhaps a port
// of digits only. The host is an IP literal in brackets, or else any text
// up to the first ":" without brackets, empty included: the caller judges
// it. false for another scheme, a bracket left open, anything between a
// literal's "]" and the port, or a port that is empty or holds another
// character than a digit.
bool ReadHttpUrl(const char *url, HttpUrl *parts);

}  // namespace upnpclient

#endif  // UPNPCLIENT_HTTP_URL_H
