// SPDX-License-Identifier: BSD-3-Clause
// One program of many on a host: initialises with port 0, adds a mapping of
// its own, finds it, deletes it, and prints one line
//     ready_ms=N stack_error=E added=0|1 found=0|1 deleted=0|1
// Its status is 0 when every step worked.
//   ready_probe HOST_IP EXTERNAL_PORT
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "upnpclient.h"

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s HOST_IP EXTERNAL_PORT\n", argv[0]);
        return 2;
    }
    const char *host = argv[1];
    const int port = std::atoi(argv[2]);
    static QUVO_UPNP client;

    const auto start = std::chrono::steady_clock::now();
    const bool ready = QUVOUpnpInit(0, host, &client) == 0;
    const long long readyMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start)
            .count();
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
    std::printf("ready_ms=%lld stack_error=%d added=%d found=%d deleted=%d\n",
                ready ? readyMs : -1, QUVOUpnpInitErrGet(), added, found,
                deleted);
    return ready && added && found && deleted ? 0 : 1;
}
