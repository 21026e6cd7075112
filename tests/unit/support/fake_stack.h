// SPDX-License-Identifier: BSD-3-Clause
// Stand-ins for the UPnP stack's network calls, for sleep/time and for
// opening the kernel's routing table, linked in place of the real ones with
// -Wl,--wrap. The real ixml stays, so every
// document the library sees is a real DOM document.
#ifndef UPNPCLIENT_TESTS_FAKE_STACK_H
#define UPNPCLIENT_TESTS_FAKE_STACK_H

#include <upnp/ixml.h>
#include <upnp/upnp.h>

#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace fake {

// One action as the library sent it.
struct SentAction {
    int handle = 0;
    std::string controlURL;
    std::string serviceType;
    std::string name;
    std::vector<std::pair<std::string, std::string>> args;  // in order
};

// What a scripted gateway answers to one action: a send result and, for
// 0, the body of the "u:<Action>Response" element.
struct Answer {
    int result = 0;
    std::string responseBody;
    bool noDocument = false;  // success without a response document
    // When not empty: the whole response document, in place of the
    // response element, as the stack hands over what it took for success.
    std::string document;
};

// One bind() of a socket, as the library made it.
struct Bind {
    int family = 0;
    std::string address;  // "192.168.1.20", "::"
    unsigned short port = 0;
    bool reuseAddress = false;
    bool v6Only = false;
};

// A port of one address family, as the stack's server sockets take it.
using FamilyPort = std::pair<int, unsigned short>;

struct Stack {
    // Results of the stack's calls, and what the stand-ins saw.
    // One per UpnpInit call; once they are used up, UpnpInit fails with
    // UPNP_E_SOCKET_BIND on a taken port (below) and succeeds otherwise.
    std::vector<int> initResults;
    std::vector<unsigned short> initPorts;  // the port of every UpnpInit
    // Runs at the start of UpnpInit with its port (e.g. to take the port
    // after the library found it free).
    std::function<void(unsigned short)> onInit;
    // Between a successful UpnpInit and UpnpFinish: the stack refuses
    // another start meanwhile with UPNP_E_INIT, as the real one does.
    bool running = false;
    int registerResult = 0;
    int searchResult = 0;
    int clientHandle = 42;
    std::vector<std::string> calls;  // the stack calls, in order
    std::string initHost;
    unsigned short initPort = 0;
    Upnp_FunPtr callback = nullptr;
    const void *cookie = nullptr;
    std::string searchTarget;
    int searchMx = 0;
    size_t maxContentLength = 0;
    // Called on the search, e.g. to deliver discovery events at once.
    std::function<void()> onSearch;

    // The device description, served by the stack's incremental HTTP
    // client: the result of opening the URL (a failed open hands out a
    // handle all the same, as the stack's does, except after
    // UPNP_E_SOCKET_ERROR), the reply's status, the body's bytes, told
    // with their length or chunked, and the result of each read.
    int downloadResult = 0;
    int httpStatus = 200;
    std::string descriptionXml;
    bool chunked = false;
    int readResult = 0;
    std::vector<std::string> downloads;  // every URL opened
    struct HttpRequest {
        Upnp_HttpMethod method;
        std::string headers;
        int contentLength;
    };
    std::vector<HttpRequest> requests;  // every request made on them
    std::function<void()> onDownload;   // runs inside the open
    // Runs inside the open with its URL, after onDownload.
    std::function<void(const std::string &)> onOpen;
    std::function<void()> onRead;    // runs before each read of a body
    int openHandles = 0;             // handed out, not yet closed
    bool unsetHandleClosed = false;  // closed after UPNP_E_SOCKET_ERROR
    std::size_t largestRead = 0;     // the largest piece asked for
    std::size_t bytesRead = 0;       // of the body, handed out

    // The gateway's SOAP side.
    bool makeActionFails = false;
    std::function<Answer(const SentAction &)> gateway;
    std::vector<SentAction> sent;
    // The connect probes before actions under a thread's deadline: the
    // endpoint ("HOST PORT") and the time each was given; each connects
    // unless probeFails.
    struct Probe {
        std::string endpoint;
        int timeoutMs;
    };
    std::vector<Probe> probes;
    bool probeFails = false;

    // What the library reads as the kernel's routing table, the file
    // "/proc/net/route" (the mode of each opening is kept); nothing: the
    // file cannot be opened. Other files are opened as ever.
    std::optional<std::string> routeTable;
    std::vector<std::string> routeTableOpenings;

    // The host's sockets: bind() fails with EADDRINUSE on a taken port,
    // with bindError for every port when it is not 0, and else succeeds
    // without binding anything. The stack's server takes 49152 for a port
    // below it.
    std::set<FamilyPort> takenPorts;
    int bindError = 0;
    std::vector<Bind> binds;
    // What getrandom() fills its buffer with.
    unsigned randomValue = 0;

    // The fake clock: sleep() and the wait for a hand-over advance it
    // instead of waiting.
    time_t now = 1700000000;
    std::vector<unsigned> sleeps;
    std::function<void(unsigned)> onSleep;
    // Initialisation's pauses between polls, in milliseconds; the hook runs
    // inside the pause, without the discovery lock held.
    std::vector<unsigned> waits;
    std::function<void(unsigned)> onWait;
    // The host addresses that the unicast search asked for a socket on,
    // and the socket it gets: -1, none, so that only the multicast search
    // goes out; or one end of a local datagram pair (UnicastPair). What the
    // library sends on it is only recorded, as "ADDRESS:PORT" and text.
    std::vector<std::string> unicastSocketHosts;
    int unicastSocket = -1;
    std::vector<std::pair<std::string, std::string>> unicastSent;
    // What the host's IPv6 path to the router is: the router's address and
    // the address the kernel would send from (0), or none (-1).
    int ipv6PathResult = 0;
    std::string ipv6Router = "2001:db8::1";
    std::string ipv6Source = "2001:db8::10";
};

// A local datagram pair in place of the unicast search's socket: the
// library gets one end; Deliver() puts an answer in, as if the given
// sender had sent it. Nothing touches the network.
class UnicastPair {
public:
    UnicastPair();
    ~UnicastPair();
    UnicastPair(const UnicastPair &) = delete;
    UnicastPair &operator=(const UnicastPair &) = delete;
    // Makes the unicast search's socket stand-in give the library's end.
    void Install() const;
    void Deliver(const std::string &sender, int port,
                 const std::string &datagram) const;
    // Whether the library's end has been closed.
    bool LibraryEndClosed() const;

private:
    int ends_[2] = {-1, -1};
};

// The one stand-in state; Reset() before each test.
Stack &stack();
std::mutex &stackMutex();
void Reset();

// A parsed document the test owns (for readers and fixtures).
IXML_Document *Parse(const std::string &xml);
std::string ReadFixture(const std::string &name);

// A routing table in the kernel's text form whose one default route leaves
// by the named interface.
std::string RouteTableWithDefaultRoute(const std::string &interface);

// A discovery record as the stack hands it to the callback.
class Discovery {
public:
    Discovery(const std::string &serviceType, const std::string &location);
    ~Discovery();
    Discovery(const Discovery &) = delete;
    Discovery &operator=(const Discovery &) = delete;
    const UpnpDiscovery *get() const { return record_; }

private:
    UpnpDiscovery *record_;
};

// Answers for scripted gateways.
Answer Fault(int upnpError);
Answer Response(const std::vector<std::pair<std::string, std::string>> &args);
// A success whose response document is this XML text.
Answer Document(const std::string &xml);
// A SOAP fault with this errorCode text, as the stack hands it over when the
// code reads as 0 (for "0" and for text that is not a number): a success
// whose response document is the fault.
Answer FaultReadAsSuccess(const std::string &errorCode);

}  // namespace fake

#endif
