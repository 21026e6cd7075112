// SPDX-License-Identifier: BSD-3-Clause
// Initialisation and clean-up, over and over, against the lab's gateway:
// whatever one round opens or starts must be gone after its clean-up, so
// open descriptors, threads and resident memory after the last round are
// those after the first, give or take noise.
//
//   lifecycle_bench [ROUNDS] [HOST_IP]    defaults: 200, $LAB_HOST_IP
//
// Exits 1 when a round fails or descriptors or threads grew.
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "upnpclient-platform-standin.h"
#include "upnpclient.h"

namespace {

struct Usage {
    int descriptors;
    int threads;
    long rssKiB;
};

int OpenDescriptors() {
    DIR *folder = opendir("/proc/self/fd");
    if (folder == nullptr) return -1;
    int count = 0;
    while (const dirent *entry = readdir(folder))
        if (entry->d_name[0] != '.') ++count;
    closedir(folder);
    return count - 1;  // the listing's own descriptor
}

// A "Name:" line of /proc/self/status as a number.
long StatusValue(const char *name) {
    std::FILE *status = std::fopen("/proc/self/status", "re");
    if (status == nullptr) return -1;
    char line[256];
    long value = -1;
    const std::size_t length = std::strlen(name);
    while (std::fgets(line, sizeof line, status) != nullptr)
        if (std::strncmp(line, name, length) == 0 && line[length] == ':')
            value = std::strtol(line + length + 1, nullptr, 10);
    std::fclose(status);
    return value;
}

Usage Measure() {
    return {OpenDescriptors(), static_cast<int>(StatusValue("Threads")),
            StatusValue("VmRSS")};
}

// The stack's worker threads are still on their way out for up to a few
// seconds after UpnpFinish() has returned, so a round is measured once
// they are gone, or after 10 s at most. The seconds waited are reported.
Usage SettledMeasure(int threadsBefore, double *waited) {
    const auto begin = std::chrono::steady_clock::now();
    Usage usage = Measure();
    for (int i = 0; i < 100 && usage.threads > threadsBefore; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        usage = Measure();
    }
    *waited =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin)
            .count();
    return usage;
}

void Print(const char *when, const Usage &usage, double waited = 0) {
    std::printf("%-22s fds=%d threads=%d rss=%ld KiB", when, usage.descriptors,
                usage.threads, usage.rssKiB);
    if (waited > 0)
        std::printf(" (threads gone %.1f s after clean-up)", waited);
    std::printf("\n");
}

}  // namespace

int main(int argc, char **argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
    const char *hostIP = argc > 2 ? argv[2] : std::getenv("LAB_HOST_IP");
    if (rounds < 1 || hostIP == nullptr || hostIP[0] == '\0') {
        std::fprintf(stderr, "usage: %s [ROUNDS] [HOST_IP]\n", argv[0]);
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // progress shows at once
    // Errors only, on standard error: the progress lines of 200 rounds
    // would bury them, and syslog would hold a socket of its own.
    QUVOPFDLogSetOutput(QUVO_LOG_TO_STDERR);
    QUVOPFDLogSetLevel(QUVO_LOG_ERR);

    static QUVO_UPNP client;  // stays put while the stack's threads run
    const Usage start = Measure();
    Print("before the first round", start);
    Usage first = {};
    int failures = 0;
    double slowest = 0, total = 0;
    for (int round = 1; round <= rounds; ++round) {
        const auto begin = std::chrono::steady_clock::now();
        const int result = QUVOUpnpInit(0, hostIP, &client);
        const std::chrono::duration<double> took =
            std::chrono::steady_clock::now() - begin;
        slowest = std::max(slowest, took.count());
        total += took.count();
        if (result != 0) {
            ++failures;
            std::fprintf(stderr, "round %d: QUVOUpnpInit failed\n", round);
        }
        QUVOUpnpCleanup(&client);
        if (round % 50 == 0 && round != rounds)
            std::printf("%d rounds done, rss=%ld KiB\n", round,
                        StatusValue("VmRSS"));
        if (round == 1) {
            double waited;
            first = SettledMeasure(start.threads, &waited);
            Print("after round 1", first, waited);
        }
    }
    double waited;
    const Usage last = SettledMeasure(start.threads, &waited);
    char label[64];
    std::snprintf(label, sizeof label, "after round %d", rounds);
    Print(label, last, waited);
    std::printf("init: %.2f s on average, %.2f s at most; %d of %d failed\n",
                total / rounds, slowest, failures, rounds);
    std::printf("growth after round 1: fds %+d threads %+d rss %+ld KiB\n",
                last.descriptors - first.descriptors,
                last.threads - first.threads, last.rssKiB - first.rssKiB);
    const bool grew =
        last.descriptors > first.descriptors || last.threads > first.threads;
    return failures == 0 && !grew ? 0 : 1;
}
