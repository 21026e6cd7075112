// SPDX-License-Identifier: BSD-3-Clause
// The unicast search: the default gateway is asked directly, which it
// answers at once (UPnP devices answer a unicast search without the random
// delay of a multicast one). Its answers are untrusted like any other: they
// are read strictly and then take the road of every announcement.
#include "discovery/unicast_search.h"

#include <arpa/inet.h>
#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "discovery/announcement.h"
#include "discovery/gateway_confirm.h"
#include "discovery/race_init.h"
#include "discovery/session.h"
#include "log.h"
#include "upnp_record.h"

namespace upnpclient {

namespace {

constexpr int kSsdpPort = 1900;
// The WAN connection services a gateway may offer; some IGDv2 devices
// answer only for the version they have.
constexpr const char *kSearchTargets[] = {
    "urn:schemas-upnp-org:service:WANIPConnection:1",
    "urn:schemas-upnp-org:service:WANIPConnection:2",
    "urn:schemas-upnp-org:service:WANPPPConnection:1",
};
constexpr int kSearchCount = sizeof kSearchTargets / sizeof kSearchTargets[0];
// A search answer is a few hundred bytes; a larger datagram is no answer.
constexpr std::size_t kMaxAnswerSize = 2048;
// A gateway answers a unicast search at once; the listener gives up after
// this, and ends earlier when initialisation's wait does.
constexpr long kListenMilliseconds = 5000;
// How long a head start lasts: miniupnpd answers after 50-60 ms, a gateway
// still answering an earlier search for all devices later, and its
// description takes a few more.
constexpr unsigned kHeadStartMilliseconds = 250;
// Refused datagrams are logged, but a flood of them must not flood the log.
constexpr int kMaxLoggedRefusals = 4;

// One header or status line: the text before the next CRLF.
struct Line {
    const char *text;
    std::size_t length;
};

// The next line of [*cursor, end), and the cursor past its CRLF; false
// when no CRLF ends one.
bool NextLine(const char **cursor, const char *end, Line *line) {
    for (const char *c = *cursor; c + 1 < end; ++c) {
        if (c[0] == '\r' && c[1] == '\n') {
            *line = {*cursor, static_cast<std::size_t>(c - *cursor)};
            *cursor = c + 2;
            return true;
        }
    }
    return false;
}

bool StartsWith(const Line &line, const char *prefix) {
    const std::size_t length = std::strlen(prefix);
    return line.length >= length && std::memcmp(line.text, prefix, length) == 0;
}

// No control character but the tab, anywhere in a line.
bool HasNoControl(const Line &line) {
    for (std::size_t i = 0; i < line.length; ++i) {
        const auto byte = static_cast<unsigned char>(line.text[i]);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7f) return false;
    }
    return true;
}

// Printable ASCII without blanks: what a URL or a service type is.
bool IsPlainText(const Line &text) {
    for (std::size_t i = 0; i < text.length; ++i) {
        const auto byte = static_cast<unsigned char>(text.text[i]);
        if (byte <= 0x20 || byte >= 0x7f) return false;
    }
    return text.length > 0;
}

bool IsStatusLine(const Line &line) {
    constexpr const char kStatus[] = "HTTP/1.1 200";
    return StartsWith(line, kStatus) && (line.length == sizeof kStatus - 1 ||
                                         line.text[sizeof kStatus - 1] == ' ');
}

Line Trimmed(Line text) {
    while (text.length > 0 && (text.text[0] == ' ' || text.text[0] == '\t'))
        ++text.text, --text.length;
    while (text.length > 0 && (text.text[text.length - 1] == ' ' ||
                               text.text[text.length - 1] == '\t'))
        --text.length;
    return text;
}

bool NameIs(const Line &name, const char *expected) {
    return name.length == std::strlen(expected) &&
           strncasecmp(name.text, expected, name.length) == 0;
}

bool IsSearchTarget(const Line &serviceType) {
    for (const char *target : kSearchTargets)
        if (serviceType.length == std::strlen(target) &&
            std::memcmp(serviceType.text, target, serviceType.length) == 0)
            return true;
    return false;
}

// Copies a header value that must fit whole: a value cut short would be
// another value.
bool CopyWhole(const Line &value, char (&destination)[kTextSize]) {
    if (value.length >= kTextSize) return false;
    std::memcpy(destination, value.text, value.length);
    destination[value.length] = '\0';
    return true;
}

long MillisecondsSince(const timespec &start) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - start.tv_sec) * 1000L +
           (now.tv_nsec - start.tv_nsec) / 1000000L;
}

// An answer that is dealt with on a thread of its own, so that a
// description that hangs holds up neither the listener nor, through it,
// the return of initialisation. At most one per search target is taken.
// The listener starts them; UnicastAnswersEnd() joins them, on the thread
// that initialises and cleans up, once the listener has ended.
struct AnswerJob {
    QUVO_UPNP *record;
    GatewayAnswer answer;
    pthread_t thread;
    bool started;
};
AnswerJob gAnswerJobs[kSearchCount];

void *DealWith(void *job) {
    const auto *answerJob = static_cast<const AnswerJob *>(job);
    OnAnnouncement(answerJob->answer.location, answerJob->record);
    return nullptr;
}

}  // namespace

bool ReadGatewayAnswer(const char *datagram, std::size_t size,
                       const sockaddr_in &sender, const in_addr &gateway,
                       GatewayAnswer *answer) {
    if (sender.sin_family != AF_INET ||
        sender.sin_addr.s_addr != gateway.s_addr || size > kMaxAnswerSize)
        return false;

    const char *cursor = datagram;
    const char *const end = datagram + size;
    Line line;
    if (!NextLine(&cursor, end, &line) || !HasNoControl(line) ||
        !IsStatusLine(line))
        return false;
    bool serviceTypeRead = false;
    bool locationRead = false;
    for (;;) {
        if (!NextLine(&cursor, end, &line) || !HasNoControl(line)) return false;
        if (line.length == 0) break;
        const char *colon =
            static_cast<const char *>(std::memchr(line.text, ':', line.length));
        if (colon == nullptr || colon == line.text) return false;
        const Line name = {line.text,
                           static_cast<std::size_t>(colon - line.text)};
        const Line value =
            Trimmed({colon + 1,
                     line.length - static_cast<std::size_t>(name.length + 1)});
        if (NameIs(name, "ST")) {
            if (serviceTypeRead || !IsPlainText(value) ||
                !IsSearchTarget(value) ||
                !CopyWhole(value, answer->serviceType))
                return false;
            serviceTypeRead = true;
        } else if (NameIs(name, "LOCATION")) {
            if (locationRead || !IsPlainText(value) ||
                !CopyWhole(value, answer->location))
                return false;
            locationRead = true;
        }
    }
    // The empty line ends the answer: a search answer has no body.
    return cursor == end && serviceTypeRead && locationRead;
}

UnicastSearch::UnicastSearch(const char *hostIp, QUVO_UPNP *record)
    : record_(record) {
    socket_ = QUVOUpnpIUnicastSocketOpen(hostIp);
    if (socket_ < 0) return;
    char gateway[kGatewayAddressSize] = {};
    if (!GatewayAddressGet(gateway) ||
        inet_pton(AF_INET, gateway, &gateway_) != 1) {
        UPNPC_INFO_TEXT("[Flow] no default gateway to ask directly");
        Stop();
        return;
    }
    stop_ = eventfd(0, EFD_CLOEXEC);
    if (stop_ < 0) {
        Stop();
        return;
    }

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kSsdpPort);
    to.sin_addr = gateway_;
    int sent = 0;
    for (const char *target : kSearchTargets) {
        char request[256];
        const int length = std::snprintf(request, sizeof request,
                                         "M-SEARCH * HTTP/1.1\r\n"
                                         "HOST: %s:%d\r\n"
                                         "MAN: \"ssdp:discover\"\r\n"
                                         "MX: 1\r\n"
                                         "ST: %s\r\n"
                                         "\r\n",
                                         gateway, kSsdpPort, target);
        if (length > 0 && static_cast<std::size_t>(length) < sizeof request &&
            sendto(socket_, request, static_cast<std::size_t>(length), 0,
                   reinterpret_cast<const sockaddr *>(&to),
                   sizeof to) == length)
            ++sent;
    }
    UPNPC_INFO("[Flow] asked gateway %s directly, %d of %d searches sent",
               gateway, sent, kSearchCount);
    if (sent == 0) {
        Stop();
        return;
    }
    listening_ = pthread_create(&listener_, nullptr, &Listen, this) == 0;
    if (!listening_) Stop();
}

void UnicastSearch::GiveHeadStart(long long deadlineMs) const {
    // A later deadline cannot pass within the head start, since the race
    // brings it forward to no less than a head start after another
    // protocol's answer: the search would follow the head start all the
    // same, and the whole initialisation and clean-up that much later.
    if (listening_ &&
        deadlineMs <= MonotonicMilliseconds() + kHeadStartMilliseconds)
        QUVOUpnpIHandOverWait(record_, kHeadStartMilliseconds);
}

void UnicastSearch::Stop() {
    if (listening_) {
        const std::uint64_t wake = 1;
        // A fresh eventfd takes one write; should it fail all the same, the
        // listener still ends at its own time limit.
        [[maybe_unused]] const ssize_t written =
            write(stop_, &wake, sizeof wake);
        pthread_join(listener_, nullptr);
        listening_ = false;
    }
    if (socket_ >= 0) close(socket_);
    if (stop_ >= 0) close(stop_);
    socket_ = stop_ = -1;
}

void *UnicastSearch::Listen(void *self) {
    const auto *search = static_cast<const UnicastSearch *>(self);
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    int answers = 0;
    int refusals = 0;
    while (answers < kSearchCount && !GatewayHandedOver(search->record_)) {
        const long left = kListenMilliseconds - MillisecondsSince(start);
        if (left <= 0) break;
        pollfd ready[2] = {{search->socket_, POLLIN, 0},
                           {search->stop_, POLLIN, 0}};
        const int polled = poll(ready, 2, static_cast<int>(left));
        if (polled < 0 && errno != EINTR) break;
        if (polled <= 0) continue;
        if (ready[1].revents != 0) break;
        // One byte more than an answer may have shows a datagram too long.
        char datagram[kMaxAnswerSize + 1];
        sockaddr_in sender{};
        socklen_t senderSize = sizeof sender;
        const ssize_t size =
            recvfrom(search->socket_, datagram, sizeof datagram, MSG_DONTWAIT,
                     reinterpret_cast<sockaddr *>(&sender), &senderSize);
        if (size < 0) continue;
        GatewayAnswer answer;
        if (senderSize != sizeof sender ||
            !ReadGatewayAnswer(datagram, static_cast<std::size_t>(size), sender,
                               search->gateway_, &answer)) {
            if (refusals++ < kMaxLoggedRefusals) {
                char address[INET_ADDRSTRLEN] = "?";
                inet_ntop(AF_INET, &sender.sin_addr, address, sizeof address);
                UPNPC_INFO("unicast answer from %s:%d ignored", address,
                           ntohs(sender.sin_port));
            }
            continue;
        }
        UPNPC_INFO("[Flow] gateway answered the unicast search for %s",
                   answer.serviceType);
        AnswerJob &job = gAnswerJobs[answers++];
        job = {search->record_, answer, {}, false};
        job.started =
            pthread_create(&job.thread, nullptr, &DealWith, &job) == 0;
        // Without a thread of its own the answer is dealt with here.
        if (!job.started) OnAnnouncement(answer.location, search->record_);
    }
    return nullptr;
}

void UnicastAnswersEnd() {
    for (AnswerJob &job : gAnswerJobs) {
        if (job.started) pthread_join(job.thread, nullptr);
        job.started = false;
    }
}

}  // namespace upnpclient
