// SPDX-License-Identifier: BSD-3-Clause
// SOAP actions that end by a deadline of the calling thread's. The stack's
// own send waits for a router that went silent as long as its fixed limits
// allow (a blocking connect, then 30 s for the answer), and a send handed
// to its threads instead would hold up the stack's clean-up until it ends.
// So a thread that set a deadline speaks HTTP itself, on a socket that it
// owns and closes by the deadline; every other thread gets the stack's
// send, exactly as before.
#ifndef UPNPCLIENT_PORTMAP_BOUNDED_SEND_H
#define UPNPCLIENT_PORTMAP_BOUNDED_SEND_H

#include <upnp/upnp.h>

#include <cstddef>
#include <cstdint>

namespace upnpclient {

// Every action that the calling thread sends while the object lives ends
// within timeoutMs of its construction, all of them together.
class ExchangeDeadline {
public:
    explicit ExchangeDeadline(std::uint32_t timeoutMs);
    ExchangeDeadline(const ExchangeDeadline &) = delete;
    ExchangeDeadline &operator=(const ExchangeDeadline &) = delete;
    ~ExchangeDeadline();

private:
    std::int64_t outer_;
};

// UpnpSendAction() without a header, as the stack's results go: 0 with
// the response element as a document of its own, a fault's UPnP error code
// (with the UPnPError element as the document when the code is 400 or
// less), or a negative error of the stack's; UPNP_E_TIMEDOUT when the
// thread's deadline passed first.
int SendAction(UpnpClient_Handle handle, const char *controlURL,
               const char *serviceType, IXML_Document *action,
               IXML_Document **response);

// The monotonic clock's milliseconds, which deadlines are counted in.
std::int64_t MonotonicMs();

// An HTTP answer as far as it has arrived: the length of the whole message
// once its framing (a length, or chunks) says that it is complete, else 0.
std::size_t HttpAnswerEnd(const char *bytes, std::size_t length);

}  // namespace upnpclient

// One HTTP exchange with the numeric host and port: sends the request,
// receives until HttpAnswerEnd() or the connection's end, into answer (at
// most answerSize bytes). The received length, or UPNP_E_TIMEDOUT once
// timeoutMs has passed, or another negative error of the stack's. A C
// name, so that unit tests can replace it at link time.
extern "C" long QUVOUpnpISoapExchange(const char *host, const char *port,
                                      const char *request,
                                      std::size_t requestLength, char *answer,
                                      std::size_t answerSize, int timeoutMs);

#endif  // UPNPCLIENT_PORTMAP_BOUNDED_SEND_H
