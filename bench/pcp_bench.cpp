// SPDX-License-Identifier: BSD-3-Clause
// The round trip of one mapping through each protocol that the lab's
// default gateway speaks: CALLS times an add and its delete over UPnP (the
// library's add, with its ownership test), PCP and NAT-PMP, on UDP ports of
// their own. Prints one JSON line per protocol with the median, fastest and
// slowest add and delete in microseconds and the calls that failed.
//
//   pcp_bench HOST_IP CALLS
#include <upnpclient-pcp.h>
#include <upnpclient.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "bench_util.h"

namespace {

constexpr int kFirstPort = 45000;

struct Times {
    std::vector<double> add;
    std::vector<double> remove;
    int failed = 0;
};

double Median(std::vector<double> values) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void Print(const char *protocol, const Times &times) {
    const auto low = [](const std::vector<double> &v) {
        return v.empty() ? -1 : *std::min_element(v.begin(), v.end());
    };
    const auto high = [](const std::vector<double> &v) {
        return v.empty() ? -1 : *std::max_element(v.begin(), v.end());
    };
    std::printf(
        "{\"protocol\":\"%s\",\"calls\":%zu,\"failed\":%d,"
        "\"add_median_us\":%.1f,\"add_min_us\":%.1f,\"add_max_us\":%.1f,"
        "\"delete_median_us\":%.1f,\"delete_min_us\":%.1f,"
        "\"delete_max_us\":%.1f}\n",
        protocol, times.add.size(), times.failed, Median(times.add) * 1e6,
        low(times.add) * 1e6, high(times.add) * 1e6, Median(times.remove) * 1e6,
        low(times.remove) * 1e6, high(times.remove) * 1e6);
}

// Times calls of add(port) and remove(port); a failed add skips its delete.
Times Measure(int calls, int firstPort, const std::function<bool(int)> &add,
              const std::function<bool(int)> &remove) {
    Times times;
    for (int i = 0; i < calls; ++i) {
        const int port = firstPort + i;
        double start = bench_now();
        if (!add(port)) {
            ++times.failed;
            continue;
        }
        times.add.push_back(bench_now() - start);
        start = bench_now();
        if (remove(port))
            times.remove.push_back(bench_now() - start);
        else
            ++times.failed;
    }
    return times;
}

Times MeasurePcp(int version, int calls, int firstPort) {
    static QUVO_PCP pcp;
    if (QUVOPcpOpen(&pcp) != 0 || QUVOPcpProbe(version, &pcp) != 0) {
        std::fprintf(stderr, "pcp_bench: the gateway does not answer %s\n",
                     version == QUVO_PCP_VERSION_PCP ? "PCP" : "NAT-PMP");
        QUVOPcpClose(&pcp);
        return Times{{}, {}, calls};
    }
    QUVO_PCP_MAPPING mapping{};
    const Times times = Measure(
        calls, firstPort,
        [&mapping](int port) {
            mapping = QUVO_PCP_MAPPING{};
            mapping.protocol = QUVO_PCP_PROTOCOL_UDP;
            mapping.internalPort = mapping.externalPort = port;
            mapping.lifetime = 600;
            return QUVOPcpPortMappingAdd(&mapping, &pcp) == 0;
        },
        [&mapping](int) {
            return QUVOPcpPortMappingDelete(&mapping, &pcp) == 0;
        });
    QUVOPcpClose(&pcp);
    return times;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: pcp_bench HOST_IP CALLS\n");
        return 2;
    }
    const char *host = argv[1];
    const int calls = std::atoi(argv[2]);
    static QUVO_UPNP upnp;
    if (QUVOUpnpInit(0, host, &upnp) != 0) {
        std::fprintf(stderr, "pcp_bench: no UPnP gateway\n");
        return 1;
    }
    Print("UPnP", Measure(
                      calls, kFirstPort,
                      [host](int port) {
                          return QUVOUpnpPortMappingAdd(host, port, port, "UDP",
                                                        &upnp) == 0;
                      },
                      [host](int port) {
                          return QUVOUpnpPortMappingDelete(host, port, "UDP",
                                                           &upnp) == 0;
                      }));
    QUVOUpnpCleanup(&upnp);
    Print("PCP", MeasurePcp(QUVO_PCP_VERSION_PCP, calls, kFirstPort + 1000));
    Print("NAT-PMP",
          MeasurePcp(QUVO_PCP_VERSION_NATPMP, calls, kFirstPort + 2000));
    return 0;
}
