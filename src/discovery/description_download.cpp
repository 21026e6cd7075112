// SPDX-License-Identifier: BSD-3-Clause
// Downloading the device description, bounded in size and time, and reading
// it also when the stack's XML parser would refuse it: a description with a
// single Latin-1 byte in it (a maker's name with an accent) is read as
// ISO-8859-1, and a UTF-8 byte-order mark is skipped.
#include "discovery/description_download.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "discovery/session.h"
#include "log.h"
#include "text.h"
#include "upnp_record.h"
#include "utf8.h"

namespace upnpclient {

namespace {

// Well-formed UTF-8: no stray continuation byte, no overlong form, no
// surrogate, nothing beyond U+10FFFF.
bool IsUTF8(const char *text) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(text);
    const std::size_t length = std::strlen(text);
    for (std::size_t at = 0; at < length;) {
        unsigned long character = 0;
        const std::size_t size =
            utf8::CharacterAt(bytes + at, length - at, &character);
        if (size == 0) return false;
        at += size;
    }
    return true;
}

// What a download reads, in one of a few buffers of the library's: it
// allocates nothing on the heap, and a stack thread cannot hold a megabyte
// on its stack. Each parser thread (one per discovery event of the default
// gateway) holds a buffer of its own from the reply's headers until its
// document is parsed, so a description that hangs holds up only its own
// thread: one that never answers holds no buffer at all, one whose body
// stalls holds one until its time limit. The lock guards only which buffer
// is taken, and is never held across anything else.
constexpr int kBufferCount = 4;
char gDescriptionBytes[kBufferCount][kMaxMessageSize + 1];
bool gBufferTaken[kBufferCount];
pthread_mutex_t gBufferMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t gBufferFreed = PTHREAD_COND_INITIALIZER;

// The stack's own time limit for a download, here for the whole of it:
// connection, request, reply and body, and the wait for a buffer.
constexpr int kDownloadSeconds = 30;
// The stack's incremental client holds what it has received of the body
// until it is read, so the body is read in pieces of this size.
constexpr std::size_t kReadPiece = 64 * 1024;
constexpr int kHttpOk = 200;
// How often a download that waits for a buffer looks whether the discovery
// window has closed meanwhile.
constexpr long kBufferLookMilliseconds = 200;

// Seconds left until the deadline, at least 1: the stack takes 0 as "do
// not wait" and a negative value as "wait for ever".
int SecondsLeft(time_t deadline) {
    const time_t left = deadline - time(nullptr);
    return left < 1 ? 1 : static_cast<int>(left);
}

// One of the buffers, for as long as the object lives.
class DescriptionBuffer {
public:
    DescriptionBuffer() = default;
    DescriptionBuffer(const DescriptionBuffer &) = delete;
    DescriptionBuffer &operator=(const DescriptionBuffer &) = delete;
    ~DescriptionBuffer() {
        if (slot_ < 0) return;
        const ScopedLock lock(gBufferMutex);
        gBufferTaken[slot_] = false;
        pthread_cond_signal(&gBufferFreed);
    }

    // Takes a free buffer, waiting for one until the deadline: UPNP_E_SUCCESS,
    // UPNP_E_OUTOF_MEMORY when none came free in time, or UPNP_E_CANCELED
    // when the discovery window closed meanwhile (clean-up waits for the
    // stack's threads).
    int Take(time_t deadline) {
        const ScopedLock lock(gBufferMutex);
        for (;;) {
            for (int slot = 0; slot < kBufferCount; ++slot) {
                if (gBufferTaken[slot]) continue;
                gBufferTaken[slot] = true;
                slot_ = slot;
                return UPNP_E_SUCCESS;
            }
            if (DiscoveryWindowClosed()) return UPNP_E_CANCELED;
            if (time(nullptr) >= deadline) return UPNP_E_OUTOF_MEMORY;
            timespec until;
            clock_gettime(CLOCK_MONOTONIC, &until);
            until.tv_nsec += kBufferLookMilliseconds * 1000000L;
            if (until.tv_nsec >= 1000000000L) {
                until.tv_sec += 1;
                until.tv_nsec -= 1000000000L;
            }
            pthread_cond_clockwait(&gBufferFreed, &gBufferMutex,
                                   CLOCK_MONOTONIC, &until);
        }
    }
    char *bytes() const { return gDescriptionBytes[slot_]; }

private:
    int slot_ = -1;
};

// The request's "HOST: host:port" line and the end of the connection
// after the reply, for location, or false when it names no host that fits.
// The stack's own GET writes a HOST line that it reads from memory that it
// has already released, so a strict server sees a host made of stray bytes.
bool RequestHeaders(const char *location, char (&headers)[kTextSize]) {
    const char *host = std::strstr(location, "//");
    if (host == nullptr) return false;
    host += 2;
    const std::size_t hostLength = std::strcspn(host, "/?#");
    if (hostLength == 0) return false;
    const int written = std::snprintf(headers, sizeof headers,
                                      "HOST: %.*s\r\nCONNECTION: close\r\n",
                                      static_cast<int>(hostLength), host);
    return written > 0 && static_cast<std::size_t>(written) < sizeof headers;
}

// The stack's text object for the request's headers.
class HeaderText {
public:
    HeaderText() : text_(UpnpString_new()) {}
    HeaderText(const HeaderText &) = delete;
    HeaderText &operator=(const HeaderText &) = delete;
    ~HeaderText() {
        if (text_ != nullptr) UpnpString_delete(text_);
    }
    bool Set(const char *value) {
        return text_ != nullptr && UpnpString_set_String(text_, value) != 0;
    }
    UpnpString *get() const { return text_; }

private:
    UpnpString *text_;
};

// Owns a connection of the stack's incremental HTTP client, which its open
// hands out also when the connection fails. After a failed socket() the
// handle holds a descriptor that was never set, and closing it could close
// another thread's descriptor, so that handle (a few hundred bytes, after
// a rare failure) is left.
class HttpGet {
public:
    HttpGet() = default;
    HttpGet(const HttpGet &) = delete;
    HttpGet &operator=(const HttpGet &) = delete;
    ~HttpGet() {
        if (handle_ != nullptr && opened_ != UPNP_E_SOCKET_ERROR)
            UpnpCloseHttpConnection(handle_);
    }
    // Sends a GET for location and reads the reply's status and headers,
    // each step with the time left until the deadline.
    int Open(const char *location, time_t deadline, int *httpStatus,
             int *contentLength) {
        char headers[kTextSize];
        if (!RequestHeaders(location, headers)) return UPNP_E_INVALID_URL;
        HeaderText text;
        if (!text.Set(headers)) return UPNP_E_OUTOF_MEMORY;
        opened_ =
            UpnpOpenHttpConnection(location, &handle_, SecondsLeft(deadline));
        if (opened_ != UPNP_E_SUCCESS) return opened_;
        int step = UpnpMakeHttpRequest(UPNP_HTTPMETHOD_GET, location, handle_,
                                       text.get(), nullptr, UPNP_UNTIL_CLOSE,
                                       SecondsLeft(deadline));
        if (step == UPNP_E_SUCCESS)
            step = UpnpEndHttpRequest(handle_, SecondsLeft(deadline));
        if (step != UPNP_E_SUCCESS) return step;
        char *contentType = nullptr;
        return UpnpGetHttpResponse(handle_, nullptr, &contentType,
                                   contentLength, httpStatus,
                                   SecondsLeft(deadline));
    }
    void *get() const { return handle_; }

private:
    void *handle_ = nullptr;
    int opened_ = UPNP_E_SUCCESS;
};

// Reads the body at location into a buffer that it takes once the reply's
// headers are in, terminated; at most
// kMaxMessageSize bytes whatever the framing (a length, chunks, or up to
// the connection's end). The stack's own download reads a body whole
// before it looks at its size, and never limits chunks or a body that runs
// until the connection closes. Its incremental client holds only what it
// has received beyond what we read (a piece and 2 KB), with one exception
// that no call of its interface can change: it hands over a chunk of a
// chunked body only once the whole chunk is in, so a single chunk larger
// than the bound is held whole. Nor does the time limit that a read is
// given stop that chunk: once it has run out, the stack reads on for as
// long as data is waiting.
int FetchDescription(const char *location, DescriptionBuffer *buffer) {
    const time_t deadline = time(nullptr) + kDownloadSeconds;
    HttpGet get;
    int httpStatus = 0;
    int contentLength = 0;
    const int opened =
        get.Open(location, deadline, &httpStatus, &contentLength);
    if (opened != UPNP_E_SUCCESS) return opened;
    // An error reply, as the stack's own download reports it.
    if (httpStatus != kHttpOk) return UPNP_E_INVALID_URL;
    if (contentLength > 0 &&
        static_cast<std::size_t>(contentLength) > kMaxMessageSize)
        return UPNP_E_OUTOF_BOUNDS;
    const int taken = buffer->Take(deadline);
    if (taken == UPNP_E_OUTOF_MEMORY)
        UPNPC_ERROR("no buffer came free for the description at %s, not read\n",
                    location);
    if (taken != UPNP_E_SUCCESS) return taken;

    char *const bytes = buffer->bytes();
    std::size_t length = 0;
    for (;;) {
        // One byte past the bound, into a byte of its own, tells a body
        // that is too large.
        char past = 0;
        char *into = length < kMaxMessageSize ? bytes + length : &past;
        std::size_t size = length < kMaxMessageSize
                               ? std::min(kReadPiece, kMaxMessageSize - length)
                               : 1;
        if (time(nullptr) >= deadline) return UPNP_E_TIMEDOUT;
        const int read =
            UpnpReadHttpGet(get.get(), into, &size, SecondsLeft(deadline));
        if (read != UPNP_E_SUCCESS) return read;
        if (size == 0) break;  // the end of the body
        if (into == &past) return UPNP_E_OUTOF_BOUNDS;
        length += size;
    }
    bytes[length] = '\0';
    return UPNP_E_SUCCESS;
}

// Parses ISO-8859-1 text in place, in a buffer whose room from the text on
// is room bytes; false, with no document, when the text would not fit it
// as UTF-8 or does not parse. The declaration's encoding name may stay:
// the parser does not look at it. Every byte from 0x80 up becomes two
// bytes of UTF-8, written from the end backwards, so each byte is read
// before its place is written.
bool ParseLatin1(char *text, std::size_t room, IXML_Document **document) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(text);
    const std::size_t length = std::strlen(text);
    std::size_t converted = 0;
    for (std::size_t at = 0; at < length; ++at)
        converted += bytes[at] < 0x80 ? 1 : 2;
    if (converted >= room) return false;

    text[converted] = '\0';
    for (std::size_t at = length, out = converted; at > 0;) {
        const unsigned char byte = bytes[--at];
        if (byte < 0x80) {
            text[--out] = static_cast<char>(byte);
        } else {
            text[--out] = static_cast<char>(0x80 | (byte & 0x3F));
            text[--out] = static_cast<char>(0xC0 | (byte >> 6));
        }
    }
    return ixmlParseBufferEx(text, document) == IXML_SUCCESS;
}

// The stack's parser refuses a UTF-8 byte-order mark, which is legal in
// front of a document.
char *SkipByteOrderMark(char *text) {
    return std::strncmp(text, "\xEF\xBB\xBF", 3) == 0 ? text + 3 : text;
}

}  // namespace

int DownloadDescription(const char *location, IXML_Document **document) {
    *document = nullptr;
    DescriptionBuffer buffer;
    const int fetched = FetchDescription(location, &buffer);
    if (fetched != UPNP_E_SUCCESS) return fetched;

    char *text = SkipByteOrderMark(buffer.bytes());
    const int parsed = ixmlParseBufferEx(text, document);
    if (parsed == IXML_SUCCESS) return UPNP_E_SUCCESS;
    *document = nullptr;
    if (parsed == IXML_INSUFFICIENT_MEMORY) return UPNP_E_OUTOF_MEMORY;
    // Well-formed UTF-8 that did not parse is not well-formed XML.
    const std::size_t room = sizeof gDescriptionBytes[0] -
                             static_cast<std::size_t>(text - buffer.bytes());
    if (IsUTF8(text) || !ParseLatin1(text, room, document))
        return UPNP_E_INVALID_DESC;
    UPNPC_INFO("[Flow] description %s is not UTF-8, read as ISO-8859-1\n",
               location);
    return UPNP_E_SUCCESS;
}

}  // namespace upnpclient
