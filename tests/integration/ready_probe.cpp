// SPDX-License-Identifier: BSD-3-Clause
// One program of many on a host: initialises with port 0, adds a mapping of
// its own, finds it, deletes it, and prints one line
//     started_ms=S ready_ms=N stack_error=E added=0|1 found=0|1 deleted=0|1
// where S is the time until the stack had started and the search was sent
// (from the library's log line that says so) and N the time until the
// gateway was ready (-1 when either never came). Its status is 0 when every
// step worked.
//   ready_probe HOST_IP EXTERNAL_PORT
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "upnpclient-platform-standin.h"
#include "upnpclient.h"

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point gStart;
std::atomic<long long> gStartedMs{-1};

long long MillisecondsSinceStart() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() -
                                                                 gStart)
        .count();
}

void NoteSearchSent(void *, int, const char *, int, const char *message) {
    if (std::strcmp(message, "wait for other threads to handle events") == 0)
        gStartedMs = MillisecondsSinceStart();
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s HOST_IP EXTERNAL_PORT\n", argv[0]);
        return 2;
    }
    const char *host = argv[1];
    const int port = std::atoi(argv[2]);
    static QUVO_UPNP client;

    QUVOPFDLogSetSink(NoteSearchSent, nullptr);
    gStart = Clock::now();
    const bool ready = QUVOUpnpInit(0, host, &client) == 0;
    const long long readyMs = MillisecondsSinceStart();
    QUVOPFDLogSetSink(nullptr, nullptr);
    bool added = false;
    bool found = false;
    bool deleted = false;
    if (ready) {
        added = QUVOUpnpPortMappingAdd(host, port, port, "TCP", &client) == 0;
        QUVO_UPNP_PORTMAP entry{};
        found = QUVOUpnpPortMappingFind(port, "TCP", &client, &entry) == 0 &&
                std::strcmp(entry.internalClient, host) == 0 &&
                entry.internalPort == port;
        deleted = QUVOUpnpPortMappingDelete(host, port, "TCP", &client) == 0 &&
                  QUVOUpnpPortMappingFind(port, "TCP", &client, &entry) != 0;
        QUVOUpnpCleanup(&client);
    }
    std::printf(
        "started_ms=%lld ready_ms=%lld stack_error=%d added=%d found=%d "
        "deleted=%d\n",
        gStartedMs.load(), ready ? readyMs : -1, QUVOUpnpInitErrGet(), added,
        found, deleted);
    return ready && added && found && deleted ? 0 : 1;
}
