// SPDX-License-Identifier: BSD-3-Clause
#include "fake_stack.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <upnp/Discovery.h>
#include <upnp/upnptools.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "upnpclient.h"

namespace fake {

Stack &stack() {
    static Stack instance;
    return instance;
}

std::mutex &stackMutex() {
    static std::mutex mutex;
    return mutex;
}

void Reset() {
    std::lock_guard<std::mutex> lock(stackMutex());
    stack() = Stack();
}

// A datagram on the pair carries its sender first, as "ADDRESS PORT\n".
UnicastPair::UnicastPair() {
    if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, ends_) != 0)
        ends_[0] = ends_[1] = -1;
}

void UnicastPair::Install() const {
    std::lock_guard<std::mutex> lock(stackMutex());
    stack().unicastSocket = ends_[0];
}

UnicastPair::~UnicastPair() {
    if (!LibraryEndClosed()) close(ends_[0]);
    if (ends_[1] >= 0) close(ends_[1]);
}

void UnicastPair::Deliver(const std::string &sender, int port,
                          const std::string &datagram) const {
    const std::string framed =
        sender + " " + std::to_string(port) + "\n" + datagram;
    send(ends_[1], framed.data(), framed.size(), 0);
}

bool UnicastPair::LibraryEndClosed() const {
    return ends_[0] < 0 || (fcntl(ends_[0], F_GETFD) == -1 && errno == EBADF);
}

IXML_Document *Parse(const std::string &xml) {
    IXML_Document *document = nullptr;
    if (ixmlParseBufferEx(xml.c_str(), &document) != IXML_SUCCESS)
        return nullptr;
    return document;
}

std::string ReadFixture(const std::string &name) {
    std::ifstream file(std::string(UPNPCLIENT_FIXTURES_DIR) + "/" + name);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string RouteTableWithDefaultRoute(const std::string &interface) {
    return "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask"
           "\t\tMTU\tWindow\tIRTT\n" +
           interface +
           "\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n" +
           interface +
           "\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n";
}

Discovery::Discovery(const std::string &serviceType,
                     const std::string &location)
    : record_(UpnpDiscovery_new()) {
    UpnpDiscovery_strcpy_ServiceType(record_, serviceType.c_str());
    UpnpDiscovery_strcpy_Location(record_, location.c_str());
}

Discovery::~Discovery() { UpnpDiscovery_delete(record_); }

Answer Fault(int upnpError) { return Answer{upnpError, "", false, ""}; }

Answer Response(const std::vector<std::pair<std::string, std::string>> &args) {
    std::string body;
    for (const auto &[name, value] : args)
        body += "<" + name + ">" + value + "</" + name + ">";
    return Answer{0, body, false, ""};
}

Answer Document(const std::string &xml) {
    Answer answer;
    answer.document = xml;
    return answer;
}

Answer FaultReadAsSuccess(const std::string &errorCode) {
    return Document(
        "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
        "<s:Body><s:Fault><faultcode>s:Client</faultcode>"
        "<faultstring>UPnPError</faultstring><detail>"
        "<UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>" +
        errorCode +
        "</errorCode><errorDescription>Error</errorDescription></UPnPError>"
        "</detail></s:Fault></s:Body></s:Envelope>");
}

namespace {

// One download of the stack's incremental HTTP client.
struct HttpHandle {
    std::string body;
    std::size_t offset;
    int readResult;
};
// What the stack hands out after a failed socket(): never to be closed.
HttpHandle unsetHttpHandle;

std::string TextOf(IXML_Node *element) {
    IXML_Node *child = ixmlNode_getFirstChild(element);
    if (child == nullptr || ixmlNode_getNodeType(child) != eTEXT_NODE)
        return "";
    const char *value = ixmlNode_getNodeValue(child);
    return value == nullptr ? "" : value;
}

// The action element is the Body's first element; its children are the
// arguments in the order they were added.
void DescribeAction(IXML_Document *action, SentAction *out) {
    IXML_Node *element =
        ixmlNode_getFirstChild(reinterpret_cast<IXML_Node *>(action));
    if (element == nullptr) return;
    const char *name = ixmlNode_getLocalName(element);
    out->name = name == nullptr ? "" : name;
    for (IXML_Node *arg = ixmlNode_getFirstChild(element); arg != nullptr;
         arg = ixmlNode_getNextSibling(arg)) {
        if (ixmlNode_getNodeType(arg) != eELEMENT_NODE) continue;
        out->args.emplace_back(ixmlNode_getNodeName(arg), TextOf(arg));
    }
}

// Whether the host's sockets hold the port; with the stack lock held.
bool PortTaken(const Stack &s, int family, unsigned short port) {
    return s.bindError == EADDRINUSE || s.takenPorts.count({family, port}) > 0;
}

bool SocketOption(int socketFd, int level, int name) {
    int value = 0;
    socklen_t size = sizeof value;
    return getsockopt(socketFd, level, name, &value, &size) == 0 && value != 0;
}

}  // namespace

}  // namespace fake

using fake::stack;
using fake::stackMutex;

extern "C" {

int __wrap_UpnpInit(const char *hostIP, unsigned short port) {
    std::function<void(unsigned short)> onInit;
    {
        std::lock_guard<std::mutex> lock(stackMutex());
        onInit = stack().onInit;
    }
    if (onInit) onInit(port);
    std::lock_guard<std::mutex> lock(stackMutex());
    auto &s = stack();
    s.calls.push_back("UpnpInit");
    s.initHost = hostIP == nullptr ? "" : hostIP;
    s.initPort = port;
    s.initPorts.push_back(port);
    if (s.running) return UPNP_E_INIT;
    int result = 0;
    const unsigned short bound = port < 49152 ? 49152 : port;
    if (!s.initResults.empty()) {
        result = s.initResults.front();
        s.initResults.erase(s.initResults.begin());
    } else if (fake::PortTaken(s, AF_INET, bound) ||
               fake::PortTaken(s, AF_INET6, bound)) {
        result = UPNP_E_SOCKET_BIND;
    }
    s.running = result == 0;
    return result;
}

int __wrap_UpnpSetMaxContentLength(size_t length) {
    std::lock_guard<std::mutex> lock(stackMutex());
    stack().maxContentLength = length;
    return 0;
}

int __wrap_UpnpRegisterClient(Upnp_FunPtr callback, const void *cookie,
                              UpnpClient_Handle *handle) {
    std::lock_guard<std::mutex> lock(stackMutex());
    auto &s = stack();
    s.calls.push_back("UpnpRegisterClient");
    if (s.registerResult != 0) return s.registerResult;
    s.callback = callback;
    s.cookie = cookie;
    *handle = s.clientHandle;
    return 0;
}

int __wrap_UpnpSearchAsync(UpnpClient_Handle, int mx, const char *target,
                           const void *) {
    std::function<void()> onSearch;
    int result;
    {
        std::lock_guard<std::mutex> lock(stackMutex());
        auto &s = stack();
        s.calls.push_back("UpnpSearchAsync");
        s.searchMx = mx;
        s.searchTarget = target;
        onSearch = s.onSearch;
        result = s.searchResult;
    }
    if (onSearch) onSearch();
    return result;
}

int __wrap_UpnpUnRegisterClient(UpnpClient_Handle handle) {
    std::lock_guard<std::mutex> lock(stackMutex());
    stack().calls.push_back("UpnpUnRegisterClient:" + std::to_string(handle));
    return 0;
}

int __wrap_UpnpFinish(void) {
    std::lock_guard<std::mutex> lock(stackMutex());
    stack().calls.push_back("UpnpFinish");
    stack().running = false;
    return 0;
}

int __wrap_UpnpOpenHttpConnection(const char *url, void **handle, int) {
    std::function<void()> onDownload;
    std::function<void(const std::string &)> onOpen;
    {
        std::lock_guard<std::mutex> lock(stackMutex());
        stack().downloads.push_back(url);
        onDownload = stack().onDownload;
        onOpen = stack().onOpen;
    }
    if (onDownload) onDownload();
    if (onOpen) onOpen(url);
    std::lock_guard<std::mutex> lock(stackMutex());
    auto &s = stack();
    if (s.downloadResult == UPNP_E_SOCKET_ERROR) {
        *handle = &fake::unsetHttpHandle;
        return s.downloadResult;
    }
    *handle = new fake::HttpHandle{s.descriptionXml, 0, s.readResult};
    ++s.openHandles;
    return s.downloadResult;
}

int __wrap_UpnpMakeHttpRequest(Upnp_HttpMethod method, const char *, void *,
                               UpnpString *headers, const char *,
                               int contentLength, int) {
    std::lock_guard<std::mutex> lock(stackMutex());
    auto &s = stack();
    s.requests.push_back({method,
                          headers != nullptr ? UpnpString_get_String(headers)
                                             : "(the stack's own headers)",
                          contentLength});
    return 0;
}

int __wrap_UpnpEndHttpRequest(void *, int) { return 0; }

int __wrap_UpnpGetHttpResponse(void *, UpnpString *, char **contentType,
                               int *contentLength, int *httpStatus, int) {
    std::lock_guard<std::mutex> lock(stackMutex());
    auto &s = stack();
    static char kXmlType[] = "text/xml";
    *contentType = kXmlType;
    *contentLength = s.chunked ? UPNP_USING_CHUNKED
                               : static_cast<int>(s.descriptionXml.size());
    *httpStatus = s.httpStatus;
    return 0;
}

int __wrap_UpnpReadHttpGet(void *handle, char *buf, size_t *size, int) {
    std::function<void()> onRead;
    {
        std::lock_guard<std::mutex> lock(stackMutex());
        onRead = stack().onRead;
    }
    if (onRead) onRead();
    std::lock_guard<std::mutex> lock(stackMutex());
    auto &s = stack();
    auto *get = static_cast<fake::HttpHandle *>(handle);
    s.largestRead = std::max(s.largestRead, *size);
    if (get->readResult != 0) {
        *size = 0;
        return get->readResult;
    }
    *size = std::min(*size, get->body.size() - get->offset);
    std::memcpy(buf, get->body.data() + get->offset, *size);
    get->offset += *size;
    s.bytesRead += *size;
    return 0;
}

int __wrap_UpnpCloseHttpConnection(void *handle) {
    std::lock_guard<std::mutex> lock(stackMutex());
    if (handle == &fake::unsetHttpHandle) {
        stack().unsetHandleClosed = true;
        return 0;
    }
    delete static_cast<fake::HttpHandle *>(handle);
    --stack().openHandles;
    return 0;
}

// Builds the action from the same pairs the real builder takes, or fails
// when the test asks it to.
IXML_Document *__wrap_UpnpMakeAction(const char *name, const char *type,
                                     int count, const char *arg, ...) {
    {
        std::lock_guard<std::mutex> lock(stackMutex());
        if (stack().makeActionFails) return nullptr;
    }
    IXML_Document *action = nullptr;
    UpnpAddToAction(&action, name, type, nullptr, nullptr);
    va_list rest;
    va_start(rest, arg);
    const char *argName = arg;
    for (int i = 0; i < count; ++i) {
        if (i > 0) argName = va_arg(rest, const char *);
        const char *argValue = va_arg(rest, const char *);
        UpnpAddToAction(&action, name, type, argName, argValue);
    }
    va_end(rest);
    return action;
}

int __wrap_UpnpSendAction(UpnpClient_Handle handle, const char *url,
                          const char *serviceType, const char *,
                          IXML_Document *action, IXML_Document **response) {
    fake::SentAction sent;
    sent.handle = handle;
    sent.controlURL = url;
    sent.serviceType = serviceType;
    fake::DescribeAction(action, &sent);
    std::function<fake::Answer(const fake::SentAction &)> gateway;
    {
        std::lock_guard<std::mutex> lock(stackMutex());
        stack().sent.push_back(sent);
        gateway = stack().gateway;
    }
    const fake::Answer answer = gateway ? gateway(sent) : fake::Fault(-204);
    *response = nullptr;
    if (answer.result != 0 || answer.noDocument) return answer.result;
    if (!answer.document.empty()) {
        *response = fake::Parse(answer.document);
        return 0;
    }
    *response = fake::Parse("<u:" + sent.name + "Response xmlns:u=\"" +
                            serviceType + "\">" + answer.responseBody +
                            "</u:" + sent.name + "Response>");
    return 0;
}

int __wrap_QUVOUpnpIConnectProbe(const char *host, unsigned short port,
                                 int timeoutMs) {
    std::lock_guard<std::mutex> lock(stackMutex());
    stack().probes.push_back(
        {std::string(host) + " " + std::to_string(port), timeoutMs});
    return stack().probeFails ? -1 : 0;
}

int __wrap_QUVOUpnpIIPv6PathGet(char *router, char *source,
                                char *interfaceName) {
    std::lock_guard<std::mutex> lock(stackMutex());
    const fake::Stack &faked = stack();
    std::snprintf(router, 46, "%s", faked.ipv6Router.c_str());
    std::snprintf(source, 46, "%s", faked.ipv6Source.c_str());
    if (interfaceName != nullptr) std::snprintf(interfaceName, 16, "eth0");
    return faked.ipv6PathResult;
}

FILE *__real_fopen(const char *path, const char *mode);

FILE *__wrap_fopen(const char *path, const char *mode) {
    if (std::strcmp(path, "/proc/net/route") != 0)
        return __real_fopen(path, mode);
    std::string table;
    {
        std::lock_guard<std::mutex> lock(stackMutex());
        auto &s = stack();
        s.routeTableOpenings.push_back(mode);
        if (!s.routeTable) {
            errno = ENOENT;
            return nullptr;
        }
        table = *s.routeTable;
    }
    // A stream over a buffer of its own, which fclose() frees.
    FILE *file = fmemopen(nullptr, table.size() + 1, "w+");
    if (file == nullptr) return nullptr;
    std::fputs(table.c_str(), file);
    std::rewind(file);
    return file;
}

int __wrap_bind(int socketFd, const struct sockaddr *address, socklen_t size) {
    fake::Bind made;
    made.family = address->sa_family;
    char text[INET6_ADDRSTRLEN] = {};
    if (made.family == AF_INET && size >= sizeof(sockaddr_in)) {
        const auto *v4 = reinterpret_cast<const sockaddr_in *>(address);
        inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        made.port = ntohs(v4->sin_port);
    } else if (made.family == AF_INET6 && size >= sizeof(sockaddr_in6)) {
        const auto *v6 = reinterpret_cast<const sockaddr_in6 *>(address);
        inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        made.port = ntohs(v6->sin6_port);
        made.v6Only = fake::SocketOption(socketFd, IPPROTO_IPV6, IPV6_V6ONLY);
    }
    made.address = text;
    made.reuseAddress = fake::SocketOption(socketFd, SOL_SOCKET, SO_REUSEADDR);
    std::lock_guard<std::mutex> lock(stackMutex());
    auto &s = stack();
    s.binds.push_back(made);
    int error = 0;
    if (fake::PortTaken(s, made.family, made.port))
        error = EADDRINUSE;
    else
        error = s.bindError;
    if (error == 0) return 0;
    errno = error;
    return -1;
}

ssize_t __wrap_getrandom(void *buffer, size_t size, unsigned) {
    std::lock_guard<std::mutex> lock(stackMutex());
    const unsigned value = stack().randomValue;
    std::memset(buffer, 0, size);
    std::memcpy(buffer, &value, std::min(size, sizeof value));
    return static_cast<ssize_t>(size);
}

unsigned __wrap_sleep(unsigned seconds) {
    std::function<void(unsigned)> onSleep;
    {
        std::lock_guard<std::mutex> lock(stackMutex());
        auto &s = stack();
        s.calls.push_back("sleep");
        s.sleeps.push_back(seconds);
        s.now += seconds;
        onSleep = s.onSleep;
    }
    if (onSleep) onSleep(seconds);
    return 0;
}

void __wrap_QUVOUpnpIHandOverWait(const QUVO_UPNP *, unsigned milliseconds) {
    std::function<void(unsigned)> onWait;
    {
        std::lock_guard<std::mutex> lock(stackMutex());
        auto &s = stack();
        s.calls.push_back("wait");
        s.waits.push_back(milliseconds);
        s.now += milliseconds / 1000;
        onWait = s.onWait;
    }
    if (onWait) onWait(milliseconds);
}

int __wrap_QUVOUpnpIUnicastSocketOpen(const char *hostIp) {
    std::lock_guard<std::mutex> lock(stackMutex());
    stack().unicastSocketHosts.push_back(hostIp != nullptr ? hostIp : "");
    return stack().unicastSocket;
}

ssize_t __wrap_sendto(int, const void *buffer, size_t size, int,
                      const struct sockaddr *to, socklen_t toSize) {
    std::string destination = "?";
    if (to != nullptr && toSize == sizeof(sockaddr_in)) {
        const auto *address = reinterpret_cast<const sockaddr_in *>(to);
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
        destination =
            std::string(text) + ":" + std::to_string(ntohs(address->sin_port));
    }
    std::lock_guard<std::mutex> lock(stackMutex());
    stack().unicastSent.emplace_back(
        destination, std::string(static_cast<const char *>(buffer), size));
    return static_cast<ssize_t>(size);
}

ssize_t __real_recvfrom(int, void *, size_t, int, struct sockaddr *,
                        socklen_t *);

ssize_t __wrap_recvfrom(int fd, void *buffer, size_t size, int flags,
                        struct sockaddr *from, socklen_t *fromSize) {
    char framed[8192];
    const ssize_t got =
        __real_recvfrom(fd, framed, sizeof framed, flags, nullptr, nullptr);
    if (got <= 0) return got;
    const std::string text(framed, static_cast<std::size_t>(got));
    const std::size_t space = text.find(' ');
    const std::size_t end = text.find('\n');
    if (space == std::string::npos || end == std::string::npos) return -1;
    sockaddr_in sender{};
    sender.sin_family = AF_INET;
    inet_pton(AF_INET, text.substr(0, space).c_str(), &sender.sin_addr);
    sender.sin_port = htons(static_cast<uint16_t>(
        std::atoi(text.substr(space + 1, end - space - 1).c_str())));
    if (from != nullptr && fromSize != nullptr && *fromSize >= sizeof sender) {
        std::memcpy(from, &sender, sizeof sender);
        *fromSize = sizeof sender;
    }
    const std::string payload = text.substr(end + 1);
    const std::size_t copied = payload.size() < size ? payload.size() : size;
    std::memcpy(buffer, payload.data(), copied);
    // A datagram larger than the buffer comes out cut, as from a socket.
    return static_cast<ssize_t>(copied);
}

time_t __wrap_time(time_t *out) {
    std::lock_guard<std::mutex> lock(stackMutex());
    if (out != nullptr) *out = stack().now;
    return stack().now;
}

}  // extern "C"
