// SPDX-License-Identifier: BSD-3-Clause
// PCP over IPv6 from this host, for the lab (tests/cli/lab_pcp6_test.py):
// opens the record, probes the router, maps PORT (UDP, or TCP when the
// fourth argument says "tcp") for LIFETIME seconds,
// asks the same again (a renewal, or a refusal that holds), deletes the
// mapping when it was granted, and prints one line a step:
//     open ok=1 gateway=G local=L scope=S
//     probe|add|again|delete ok=0|1 result=NAME external=A port=P lifetime=T
// Each exchange is bounded at TIMEOUT_MS. Its status is 0 when every step
// worked.
//   pcp6_client PORT LIFETIME TIMEOUT_MS [tcp]
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "upnpclient-pcp.h"

namespace {

bool Report(const char *step, int status, const QUVO_PCP6_MAPPING *mapping,
            const QUVO_PCP6 &record) {
    if (mapping == nullptr)
        std::printf("%s ok=%d result=%s\n", step, status == 0 ? 1 : 0,
                    QUVOPcpResultName(record.lastResult));
    else
        std::printf(
            "%s ok=%d result=%s external=%s port=%d lifetime=%u\n", step,
            status == 0 ? 1 : 0, QUVOPcpResultName(mapping->resultCode),
            mapping->szExternalIP, mapping->externalPort, mapping->lifetime);
    std::fflush(stdout);
    return status == 0;
}

}  // namespace

int main(int argc, char **argv) {
    const bool tcp = argc == 5 && std::strcmp(argv[4], "tcp") == 0;
    if (argc != 4 && !tcp) {
        std::fprintf(stderr,
                     "usage: pcp6_client PORT LIFETIME TIMEOUT_MS [tcp]\n");
        return 2;
    }
    QUVO_PCP6 record{};
    if (QUVOPcp6Open(&record) != 0) {
        std::printf("open ok=0\n");
        return 1;
    }
    std::printf("open ok=1 gateway=%s local=%s scope=%u\n", record.szGateway,
                record.szLocalIP, record.scopeId);
    QUVOPcp6TimeoutSet(std::atoi(argv[3]), &record);
    bool ok = Report("probe", QUVOPcp6Probe(&record), nullptr, record);
    QUVO_PCP6_MAPPING mapping{};
    mapping.protocol = tcp ? QUVO_PCP_PROTOCOL_TCP : QUVO_PCP_PROTOCOL_UDP;
    mapping.internalPort = std::atoi(argv[1]);
    mapping.externalPort = mapping.internalPort;
    mapping.lifetime =
        static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
    const uint32_t lifetime = mapping.lifetime;
    const bool added = Report("add", QUVOPcp6PortMappingAdd(&mapping, &record),
                              &mapping, record);
    mapping.lifetime = lifetime;
    ok = Report("again", QUVOPcp6PortMappingAdd(&mapping, &record), &mapping,
                record) &&
         added && ok;
    if (added)
        ok = Report("delete", QUVOPcp6PortMappingDelete(&mapping, &record),
                    &mapping, record) &&
             ok;
    QUVOPcp6Close(&record);
    return ok ? 0 : 1;
}
