// SPDX-License-Identifier: BSD-3-Clause
// The interface that this machine's own default route names, read from the
// kernel's table by the tests themselves, for the tests that must go
// through the real table.
#ifndef UPNPCLIENT_TESTS_DEFAULT_ROUTE_H
#define UPNPCLIENT_TESTS_DEFAULT_ROUTE_H

#include <cstdio>
#include <optional>
#include <string>

namespace route {

// The first route that is up, goes through a gateway and has destination
// 0 and mask 0, else the first such route whatever its mask; nothing when
// the table has neither or cannot be read.
inline std::optional<std::string> MachineDefaultInterface() {
    std::FILE *table = std::fopen("/proc/net/route", "r");
    if (table == nullptr) return std::nullopt;
    std::optional<std::string> fallback;
    std::optional<std::string> found;
    char line[512];
    bool heading = true;
    while (!found && std::fgets(line, sizeof line, table) != nullptr) {
        if (heading) {
            heading = false;
            continue;
        }
        char name[16];
        unsigned long destination, gateway, mask;
        unsigned flags;
        if (std::sscanf(line, "%15s %lx %lx %x %*d %*d %*d %lx", name,
                        &destination, &gateway, &flags, &mask) != 5)
            break;
        if ((flags & 0x3) != 0x3 || destination != 0) continue;
        if (mask == 0)
            found = name;
        else if (!fallback)
            fallback = name;
    }
    std::fclose(table);
    return found ? found : fallback;
}

}  // namespace route

#endif
