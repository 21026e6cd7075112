// SPDX-License-Identifier: BSD-3-Clause
#ifndef UPNPCLIENT_DISCOVERY_UNICAST_SEARCH_H
#define UPNPCLIENT_DISCOVERY_UNICAST_SEARCH_H

#include <netinet/in.h>
#include <pthread.h>

#include <cstddef>

#include "text.h"

namespace upnpclient {

// What a gateway's answer to one of our unicast searches says.
struct GatewayAnswer {
    char serviceType[kTextSize];
    char location[kTextSize];
};

// Reads one datagram as the answer to one of our unicast searches. It is
// one only when the sender is the gateway's address (from any port: some
// gateways answer from another one than the search went to), the
// datagram is no larger than a search answer may be, its status line is
// "HTTP/1.1 200", its header lines end in CRLF up to an empty line that
// ends the datagram, ST is one of the service types we searched for and
// LOCATION fits a URL buffer whole; each of the two exactly once, printable
// text without blanks. Anything else is not an answer. The location is not
// trusted for it: it goes through the same gateway test as any other.
bool ReadGatewayAnswer(const char *datagram, std::size_t size,
                       const sockaddr_in &sender, const in_addr &gateway,
                       GatewayAnswer *answer);

// Asks the default gateway directly, beside the multicast search: one
// unicast M-SEARCH per WAN connection service type to its port 1900, from
// a socket of our own bound to the host address. A thread of ours reads
// the answers for a bounded time and hands each one, on a thread of its
// own, to OnAnnouncement(), the road of the stack's announcements with
// every check they meet. Stop() ends the reading thread and closes the
// socket.
class UnicastSearch {
public:
    UnicastSearch(const char *hostIp, QUVO_UPNP *record);
    ~UnicastSearch() { Stop(); }
    UnicastSearch(const UnicastSearch &) = delete;
    UnicastSearch &operator=(const UnicastSearch &) = delete;

    // Gives the gateway a moment to answer before the multicast search goes
    // out, for a caller that may have no use for that search once its
    // deadline (monotonic milliseconds) has passed: only when the deadline
    // falls within that moment. Ends at the hand-over, or at once when
    // nothing listens.
    void GiveHeadStart(long long deadlineMs) const;

    // Ends the listener and closes the socket. Answers that it took may
    // still be dealt with: UnicastAnswersEnd() waits for them.
    void Stop();

private:
    static void *Listen(void *self);

    QUVO_UPNP *record_;
    in_addr gateway_{};
    int socket_ = -1;
    int stop_ = -1;  // an eventfd that wakes the listener
    bool listening_ = false;
    pthread_t listener_{};
};

// Waits for the answers of the last unicast search to be dealt with: before
// the stack stops, and before a new discovery window opens. A download
// bounds each by its time limit; the record stays untouched once the window
// has closed.
void UnicastAnswersEnd();

}  // namespace upnpclient

// The socket of the unicast search, bound to hostIp, or -1 (after a log
// line) when there is none. Unit tests replace it at link time, so that
// they send nothing.
extern "C" int QUVOUpnpIUnicastSocketOpen(const char *hostIp);

#endif
