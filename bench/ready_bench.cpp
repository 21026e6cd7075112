// SPDX-License-Identifier: BSD-3-Clause
// One initialisation against the gateway of the network it runs in, as a
// program would make it: prints one JSON line with the time until
// QUVOUpnpInit() returned, the times at which the multicast search call
// returned (this program stands in front of the stack's function), the
// default gateway's answer was confirmed, its description downloaded and the
// gateway handed over (taken from the library's log lines, which this
// program sees by standing in front of the platform's log function), the lines
// logged, and the process's memory and threads after initialisation. With
// WAIT_MS it calls QUVOUpnpInitEx() with that bound instead. Built twice:
// ready_bench, and ready_bench_multicast, whose library sends no unicast
// search (its socket is replaced at link time by none).
//
//   ready_bench HOST_IP [WAIT_MS]
#include <dlfcn.h>
#include <upnp/upnp.h>
#include <upnpclient.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench_util.h"

namespace {

constexpr char kHandOverLine[] = "[Flow] Copy Parse Result:";
// The parser's progress with the default gateway's answer.
constexpr char kConfirmedLine[] = "[Flow] confirm ";
constexpr char kDownloadedLine[] = "[Flow] download xml doc=";
// The end of the wait without a gateway.
constexpr char kNoGatewayLine[] = "Cannot find uPnP NAT IP/PPP Action URL";
constexpr char kUnicastAnswerLine[] =
    "[Flow] gateway answered the unicast search";

double gStart;
std::atomic<double> gHandOver{-1.0};
std::atomic<double> gSearched{-1.0};
std::atomic<double> gConfirmed{-1.0};
std::atomic<double> gDownloaded{-1.0};
std::atomic<double> gUnicastAnswer{-1.0};
std::atomic<double> gStackStarted{-1.0};
std::atomic<double> gNoGateway{-1.0};

void Mark(std::atomic<double> *when) {
    double none = -1.0;
    when->compare_exchange_strong(none, bench_now() - gStart);
}
std::atomic<int> gLines{0};

using LogFunction = int (*)(int, const char *, const char *, int, ...);
using InitFunction = int (*)(const char *, unsigned short);
using SearchFunction = int (*)(UpnpClient_Handle, int, const char *,
                               const void *);

}  // namespace

// Found before the stack's function of the same name: marks the moment at
// which the stack has started, from which a caller's bound counts.
extern "C" __attribute__((visibility("default"))) int UpnpInit(
    const char *hostIp, unsigned short port) {
    static const InitFunction stackInit =
        reinterpret_cast<InitFunction>(dlsym(RTLD_NEXT, "UpnpInit"));
    const int result = stackInit(hostIp, port);
    if (result == UPNP_E_SUCCESS) Mark(&gStackStarted);
    return result;
}

// Found before the stack's function of the same name: marks the moment at
// which the search call returns, whichever thread makes it.
extern "C" __attribute__((visibility("default"))) int UpnpSearchAsync(
    UpnpClient_Handle handle, int maxWait, const char *target,
    const void *cookie) {
    static const SearchFunction stackSearch =
        reinterpret_cast<SearchFunction>(dlsym(RTLD_NEXT, "UpnpSearchAsync"));
    const int result = stackSearch(handle, maxWait, target, cookie);
    Mark(&gSearched);
    return result;
}

// Found before the platform library's function of the same name, it passes
// every line on to that one, formatted, so the lines cost what they cost.
extern "C" __attribute__((visibility("default"))) int QUVOPFDLog(
    int level, const char *format, const char *module, int line, ...) {
    static const LogFunction platformLog =
        reinterpret_cast<LogFunction>(dlsym(RTLD_NEXT, "QUVOPFDLog"));
    if (format == nullptr || platformLog == nullptr) return -1;
    ++gLines;
    if (std::strncmp(format, kHandOverLine, sizeof kHandOverLine - 1) == 0)
        Mark(&gHandOver);
    char text[1024];
    va_list args;
    va_start(args, line);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (std::strncmp(format, kConfirmedLine, sizeof kConfirmedLine - 1) == 0)
        Mark(&gConfirmed);
    if (std::strncmp(format, kDownloadedLine, sizeof kDownloadedLine - 1) == 0)
        Mark(&gDownloaded);
    if (std::strncmp(format, kUnicastAnswerLine,
                     sizeof kUnicastAnswerLine - 1) == 0)
        Mark(&gUnicastAnswer);
    if (std::strcmp(text, kNoGatewayLine) == 0) Mark(&gNoGateway);
    return platformLog(level, "%s", module, line, text);
}

int main(int argc, char **argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: ready_bench HOST_IP [WAIT_MS]\n");
        return 2;
    }
    static QUVO_UPNP record;
    gStart = bench_now();
    const int result =
        argc == 3
            ? QUVOUpnpInitEx(0, argv[1],
                             static_cast<unsigned>(std::atol(argv[2])), &record)
            : QUVOUpnpInit(0, argv[1], &record);
    const double ready = bench_now() - gStart;
    const long rss = bench_status_field("VmRSS");
    const long threads = bench_status_field("Threads");
    const int lines = gLines.load();
    // Clean-up waits for a search call still under way, so its return is
    // known after it.
    QUVOUpnpCleanup(&record);
    std::printf(
        "{\"client\": \"library\", \"result\": %d, \"ready_s\": %.6f, "
        "\"handover_s\": %.6f, \"search_returned_s\": %.6f, "
        "\"confirmed_s\": %.6f, \"downloaded_s\": %.6f, "
        "\"unicast_answer_s\": %.6f, \"stack_started_s\": %.6f, "
        "\"no_gateway_s\": %.6f, \"log_lines\": %d, "
        "\"action_url\": \"%s\", \"rss_kb\": %ld, \"threads\": %ld}\n",
        result, ready, gHandOver.load(), gSearched.load(), gConfirmed.load(),
        gDownloaded.load(), gUnicastAnswer.load(), gStackStarted.load(),
        gNoGateway.load(), lines, record.szIPActionURL, rss, threads);
    return result == 0 ? 0 : 1;
}
