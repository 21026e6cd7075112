// SPDX-License-Identifier: BSD-3-Clause
// What the stack's SOAP send does, for a thread with a deadline: the same
// request, the same reading of the answer and the same results, but every
// wait on a socket of the library's own that is closed by the deadline.
#include "portmap/bounded_send.h"

#include <arpa/inet.h>
#include <strings.h>
#include <sys/utsname.h>
#include <time.h>
#include <upnp/upnpconfig.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "internal.h"

namespace upnpclient {

namespace {

// Monotonic milliseconds at which the thread's actions give up; 0: none.
thread_local std::int64_t tDeadlineMs = 0;

// The request carries an action of a few short arguments; the answers the
// service reads are a few lines. Both stay on the calling thread's stack.
constexpr std::size_t kRequestSize = 8 * 1024;
constexpr std::size_t kAnswerSize = 64 * 1024;
constexpr int kHttpOk = 200;
constexpr int kHttpMethodNotAllowed = 405;
constexpr int kHttpServerError = 500;
// A fault above this code is told without its element, as the stack does.
constexpr int kLargestFaultWithDocument = 400;

// The run of digits (hexadecimal ones for 16) at text, up to its first
// other character: no sign, no space, no prefix, as the strto*()
// functions would take, which also read past a line's end. false for no
// digit or a value above limit.
bool ReadDigits(const char *text, int base, std::size_t limit,
                std::size_t *value, const char **end) {
    std::size_t number = 0;
    const char *at = text;
    for (;; ++at) {
        const unsigned char c = static_cast<unsigned char>(*at);
        int digit;
        if (std::isdigit(c))
            digit = c - '0';
        else if (base == 16 && std::isxdigit(c))
            digit = std::tolower(c) - 'a' + 10;
        else
            break;
        number = number * static_cast<std::size_t>(base) +
                 static_cast<std::size_t>(digit);
        if (number > limit) return false;
    }
    *value = number;
    *end = at;
    return at != text;
}

// The control URL's parts: a numeric host only, since a look-up of a name
// could not be bounded.
struct Endpoint {
    char authority[kTextSize];  // as the URL writes it, for the HOST line
    char host[INET6_ADDRSTRLEN];
    char port[6];
    const char *path;  // within the URL
};

bool CopyPart(char *destination, std::size_t size, const char *from,
              std::size_t length) {
    if (length >= size) return false;
    std::memcpy(destination, from, length);
    destination[length] = '\0';
    return true;
}

bool ParseControlURL(const char *url, Endpoint *endpoint) {
    constexpr char kScheme[] = "http://";
    if (strncasecmp(url, kScheme, sizeof kScheme - 1) != 0) return false;
    const char *authority = url + sizeof kScheme - 1;
    const std::size_t authorityLength = std::strcspn(authority, "/?#");
    endpoint->path = authority + authorityLength;
    if (!CopyPart(endpoint->authority, sizeof endpoint->authority, authority,
                  authorityLength))
        return false;
    const char *hostEnd;
    const char *host = endpoint->authority;
    unsigned char address[sizeof(in6_addr)];
    int family = AF_INET;
    if (*host == '[') {
        ++host;
        hostEnd = std::strchr(host, ']');
        if (hostEnd == nullptr) return false;
        family = AF_INET6;
    } else {
        hostEnd = host + std::strcspn(host, ":");
    }
    if (!CopyPart(endpoint->host, sizeof endpoint->host, host,
                  static_cast<std::size_t>(hostEnd - host)) ||
        inet_pton(family, endpoint->host, address) != 1)
        return false;
    const char *port = hostEnd + (family == AF_INET6 ? 1 : 0);
    if (*port == '\0') {
        CopyText(endpoint->port, "80");
        return true;
    }
    if (*port != ':' || !CopyPart(endpoint->port, sizeof endpoint->port,
                                  port + 1, std::strlen(port + 1)))
        return false;
    std::size_t number = 0;
    const char *end = nullptr;
    return ReadDigits(endpoint->port, 10, 65535, &number, &end) &&
           *end == '\0' && number >= 1;
}

// Owns a text that ixml printed.
class PrintedNode {
public:
    explicit PrintedNode(IXML_Node *node) : text_(ixmlPrintNode(node)) {}
    PrintedNode(const PrintedNode &) = delete;
    PrintedNode &operator=(const PrintedNode &) = delete;
    ~PrintedNode() { ixmlFreeDOMString(text_); }
    const char *get() const { return text_; }

private:
    DOMString text_;
};

// The node's own copy as a document, for the caller to free.
int NodeDocument(IXML_Node *node, IXML_Document **document) {
    const PrintedNode text(node);
    if (text.get() == nullptr) return UPNP_E_OUTOF_MEMORY;
    return ixmlParseBufferEx(text.get(), document) == IXML_SUCCESS
               ? UPNP_E_SUCCESS
               : UPNP_E_BAD_RESPONSE;
}

// The name, with or without a prefix, as the stack compares them.
bool NameIs(IXML_Node *node, const char *name) {
    const char *nodeName = ixmlNode_getNodeName(node);
    if (nodeName == nullptr) return false;
    if (std::strcmp(nodeName, name) == 0) return true;
    const char *colon = std::strchr(nodeName, ':');
    return colon != nullptr && colon != nodeName &&
           std::strcmp(colon + 1, name) == 0;
}

// The path of names below start, each a child of the one before; like
// the stack, the first name is not compared with start itself.
IXML_Node *FindPath(IXML_Node *start, const char *const *names,
                    std::size_t count) {
    IXML_Node *node = start;
    for (std::size_t i = 1; i < count && node != nullptr; ++i) {
        IXML_Node *child = ixmlNode_getFirstChild(node);
        while (child != nullptr && !NameIs(child, names[i]))
            child = ixmlNode_getNextSibling(child);
        node = child;
    }
    return node;
}

// The start of the line after the one at from, or nullptr when none ends
// before end. Lines end with CRLF or, as the stack also reads them, with a
// bare LF.
const char *NextLine(const char *from, const char *end) {
    const void *feed =
        std::memchr(from, '\n', static_cast<std::size_t>(end - from));
    return feed == nullptr ? nullptr : static_cast<const char *>(feed) + 1;
}

// Whether the line that ends just before next is empty.
bool IsBlankLine(const char *line, const char *next) {
    return next == line + 1 || (next == line + 2 && line[0] == '\r');
}

struct Framing {
    const char *body = nullptr;  // after the headers' blank line
    int status = 0;
    bool chunked = false;
    bool hasLength = false;
    std::size_t contentLength = 0;
    bool xml = false;
};

// A header's value when the line is of that header, else nullptr.
const char *HeaderValue(const char *line, const char *name) {
    const std::size_t length = std::strlen(name);
    if (strncasecmp(line, name, length) != 0 || line[length] != ':')
        return nullptr;
    const char *value = line + length + 1;
    while (*value == ' ' || *value == '\t') ++value;
    return value;
}

bool StartsWithWord(const char *&text, const char *word) {
    const std::size_t length = std::strlen(word);
    if (strncasecmp(text, word, length) != 0) return false;
    text += length;
    while (*text == ' ' || *text == '\t') ++text;
    return true;
}

// The status line and the headers that frame and type the body; false
// until the blank line after them has arrived, or for a malformed start.
bool ReadHeaders(const char *bytes, std::size_t length, Framing *framing) {
    const char *end = bytes + length;
    const char *line = NextLine(bytes, end);
    if (line == nullptr || strncasecmp(bytes, "HTTP/", 5) != 0) return false;
    const char *code = static_cast<const char *>(
        std::memchr(bytes, ' ', static_cast<std::size_t>(line - bytes)));
    std::size_t status = 0;
    const char *statusEnd = nullptr;
    if (code == nullptr || !ReadDigits(code + 1, 10, 999, &status, &statusEnd))
        return false;
    framing->status = static_cast<int>(status);
    for (const char *next; (next = NextLine(line, end)) != nullptr;
         line = next) {
        if (IsBlankLine(line, next)) {
            framing->body = next;
            return true;
        }
        if (const char *value = HeaderValue(line, "Content-Length")) {
            const char *digitsEnd = nullptr;
            if (!ReadDigits(value, 10, kAnswerSize, &framing->contentLength,
                            &digitsEnd))
                return false;
            framing->hasLength = true;
        } else if (const char *encoding =
                       HeaderValue(line, "Transfer-Encoding")) {
            framing->chunked = strncasecmp(encoding, "chunked", 7) == 0;
        } else if (const char *type = HeaderValue(line, "Content-Type")) {
            framing->xml = StartsWithWord(type, "text") &&
                           StartsWithWord(type, "/") &&
                           strncasecmp(type, "xml", 3) == 0;
        }
    }
    return false;
}

// Walks the chunks from body; when they end before end, their data is
// moved together to body (when into is set) and the message's end is
// returned, with the data's length in *dataLength; else nullptr.
const char *WalkChunks(const char *body, const char *end, char *into,
                       std::size_t *dataLength) {
    std::size_t data = 0;
    for (const char *at = body;;) {
        const char *next = NextLine(at, end);
        if (next == nullptr) return nullptr;
        std::size_t size = 0;
        const char *digitsEnd = nullptr;
        if (!ReadDigits(at, 16, kAnswerSize, &size, &digitsEnd)) return nullptr;
        if (size == 0) {
            // Trailers, if any, up to the blank line.
            for (const char *line = next; (next = NextLine(line, end));
                 line = next)
                if (IsBlankLine(line, next)) {
                    *dataLength = data;
                    return next;
                }
            return nullptr;
        }
        // The data, then the end of its line.
        if (static_cast<std::size_t>(end - next) < size) return nullptr;
        const char *after = NextLine(next + size, end);
        if (after == nullptr || !IsBlankLine(next + size, after))
            return nullptr;
        if (into != nullptr) std::memmove(into + data, next, size);
        data += size;
        at = after;
    }
}

int ErrorCodeOf(const char *text) {
    // atoi's reading, as the stack's, without its overflow.
    const long code = std::strtol(text, nullptr, 10);
    return code > INT_MAX   ? INT_MAX
           : code < INT_MIN ? INT_MIN
                            : static_cast<int>(code);
}

int ReadEnvelope(const char *body, const char *actionName,
                 IXML_Document **response) {
    XmlDocument document;
    if (ixmlParseBufferEx(body, document.receive()) != IXML_SUCCESS)
        return UPNP_E_BAD_RESPONSE;
    IXML_Node *root =
        ixmlNode_getFirstChild(reinterpret_cast<IXML_Node *>(document.get()));
    if (root == nullptr) return UPNP_E_BAD_RESPONSE;
    char responseName[kTextSize];
    JoinText(responseName, sizeof responseName, actionName, "Response");
    const char *const answerPath[] = {"Envelope", "Body", responseName};
    if (IXML_Node *answer = FindPath(root, answerPath, 3))
        return NodeDocument(answer, response);
    const char *const faultPath[] = {"Envelope", "Body", "Fault", "detail",
                                     "UPnPError"};
    IXML_Node *error = FindPath(root, faultPath, 5);
    if (error == nullptr) return UPNP_E_BAD_RESPONSE;
    const char *const codePath[] = {"UPnPError", "errorCode"};
    IXML_Node *code = FindPath(error, codePath, 2);
    IXML_Node *text = code != nullptr ? ixmlNode_getFirstChild(code) : nullptr;
    const char *value = text != nullptr ? ixmlNode_getNodeValue(text) : nullptr;
    if (value == nullptr) return UPNP_E_BAD_RESPONSE;
    const int upnpError = ErrorCodeOf(value);
    if (upnpError > kLargestFaultWithDocument) return upnpError;
    const int copied = NodeDocument(error, response);
    return copied == UPNP_E_SUCCESS ? upnpError : copied;
}

// What a whole answer means, as the stack reads one: bytes holds length
// bytes and room for one more (the body is unchunked in place).
int ReadSoapAnswer(char *bytes, std::size_t length, const char *actionName,
                   IXML_Document **response) {
    Framing framing;
    if (!ReadHeaders(bytes, length, &framing)) return UPNP_E_BAD_HTTPMSG;
    char *body = bytes + (framing.body - bytes);
    const char *end = bytes + length;
    std::size_t bodyLength = static_cast<std::size_t>(end - framing.body);
    if (framing.chunked) {
        if (WalkChunks(framing.body, end, body, &bodyLength) == nullptr)
            return UPNP_E_BAD_HTTPMSG;
    } else if (framing.hasLength) {
        // Cut short by the connection's end.
        if (bodyLength < framing.contentLength) return UPNP_E_BAD_HTTPMSG;
        bodyLength = framing.contentLength;
    }
    body[bodyLength] = '\0';
    if ((framing.status != kHttpOk && framing.status != kHttpServerError) ||
        !framing.xml)
        return UPNP_E_BAD_RESPONSE;
    return ReadEnvelope(body, actionName, response);
}

// The stack's own words for this system, in its user agent line.
void UserAgent(char *text, std::size_t size) {
    utsname system{};
    uname(&system);
    std::snprintf(text, size,
                  "%s/%s, UPnP/1.0, Portable SDK for UPnP devices/%s",
                  system.sysname, system.release, UPNP_VERSION_STRING);
}

// The request as the stack writes it; M-POST, with its MAN line, for a
// server that refused POST. 0 when it does not fit.
std::size_t WriteRequest(char (&request)[kRequestSize], bool mPost,
                         const Endpoint &endpoint, const char *serviceType,
                         const char *actionName, const char *actionText) {
    static constexpr char kEnvelopeStart[] =
        "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\r\n"
        "<s:Body>";
    static constexpr char kEnvelopeEnd[] = "</s:Body>\r\n</s:Envelope>\r\n\r\n";
    char agent[sizeof(utsname)];
    UserAgent(agent, sizeof agent);
    const std::size_t contentLength = sizeof kEnvelopeStart - 1 +
                                      std::strlen(actionText) +
                                      sizeof kEnvelopeEnd - 1;
    const int written = std::snprintf(
        request, sizeof request,
        "%sPOST %s HTTP/1.1\r\nHOST: %s\r\nCONTENT-LENGTH: %zu\r\n"
        "CONTENT-TYPE: text/xml; charset=\"utf-8\"\r\n%s"
        "SOAPACTION: \"%s#%s\"\r\nUSER-AGENT: %s\r\n\r\n%s%s%s",
        mPost ? "M-" : "", endpoint.path[0] != '\0' ? endpoint.path : "/",
        endpoint.authority, contentLength,
        mPost ? "MAN: \"http://schemas.xmlsoap.org/soap/envelope/\"; "
                "ns=01\r\n01-"
              : "",
        serviceType, actionName, agent, kEnvelopeStart, actionText,
        kEnvelopeEnd);
    return written > 0 && static_cast<std::size_t>(written) < sizeof request
               ? static_cast<std::size_t>(written)
               : 0;
}

long Exchange(const Endpoint &endpoint, const char *request, std::size_t length,
              char *answer) {
    const std::int64_t left = tDeadlineMs - MonotonicMs();
    if (left <= 0) return UPNP_E_TIMEDOUT;
    return QUVOUpnpISoapExchange(
        endpoint.host, endpoint.port, request, length, answer, kAnswerSize,
        left > INT_MAX ? INT_MAX : static_cast<int>(left));
}

}  // namespace

std::int64_t MonotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

ExchangeDeadline::ExchangeDeadline(std::uint32_t timeoutMs)
    : outer_(tDeadlineMs) {
    const std::int64_t deadline = MonotonicMs() + timeoutMs;
    // A deadline inside another never reaches past the outer one.
    tDeadlineMs = outer_ != 0 && outer_ < deadline ? outer_ : deadline;
}

ExchangeDeadline::~ExchangeDeadline() { tDeadlineMs = outer_; }

std::size_t HttpAnswerEnd(const char *bytes, std::size_t length) {
    Framing framing;
    if (!ReadHeaders(bytes, length, &framing)) return 0;
    const char *end = bytes + length;
    if (framing.chunked) {
        std::size_t data = 0;
        const char *last = WalkChunks(framing.body, end, nullptr, &data);
        return last == nullptr ? 0 : static_cast<std::size_t>(last - bytes);
    }
    if (!framing.hasLength ||
        static_cast<std::size_t>(end - framing.body) < framing.contentLength)
        return 0;
    return static_cast<std::size_t>(framing.body - bytes) +
           framing.contentLength;
}

int SendAction(UpnpClient_Handle handle, const char *controlURL,
               const char *serviceType, IXML_Document *action,
               IXML_Document **response) {
    Endpoint endpoint;
    // A host by name is left to the stack: its look-up has no bound.
    if (tDeadlineMs == 0 || !ParseControlURL(controlURL, &endpoint))
        return UpnpSendAction(handle, controlURL, serviceType, nullptr, action,
                              response);
    *response = nullptr;
    IXML_Node *element =
        ixmlNode_getFirstChild(reinterpret_cast<IXML_Node *>(action));
    const char *actionName =
        element != nullptr ? ixmlNode_getLocalName(element) : nullptr;
    const PrintedNode actionText(reinterpret_cast<IXML_Node *>(action));
    if (actionName == nullptr || actionText.get() == nullptr)
        return UPNP_E_INVALID_ACTION;
    char request[kRequestSize];
    char answer[kAnswerSize + 1];
    long received = 0;
    for (const bool mPost : {false, true}) {
        const std::size_t length =
            WriteRequest(request, mPost, endpoint, serviceType, actionName,
                         actionText.get());
        if (length == 0) return UPNP_E_OUTOF_BOUNDS;
        received = Exchange(endpoint, request, length, answer);
        if (received < 0) return static_cast<int>(received);
        Framing framing;
        if (!ReadHeaders(answer, static_cast<std::size_t>(received),
                         &framing) ||
            framing.status != kHttpMethodNotAllowed)
            break;
    }
    return ReadSoapAnswer(answer, static_cast<std::size_t>(received),
                          actionName, response);
}

}  // namespace upnpclient
