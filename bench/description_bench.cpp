// SPDX-License-Identifier: BSD-3-Clause
// What one accepted discovery event costs us beyond the download: reading a
// gateway's description and handing the result over.
#include <benchmark/benchmark.h>

#include <cstring>

#include "fake_platform.h"
#include "fake_stack.h"
#include "upnp_record.h"

namespace {

void ParseDescription(benchmark::State &state, const char *fixture) {
    fake::Reset();
    fake::ResetPlatform();
    fake::stack().descriptionXml = fake::ReadFixture(fixture);
    const fake::Discovery event(
        "urn:schemas-upnp-org:service:WANIPConnection:1",
        "http://192.168.1.1:5000/rootDesc.xml");
    QUVO_UPNP record;
    for (auto _ : state) {
        std::memset(&record, 0, sizeof record);
        benchmark::DoNotOptimize(
            QUVOUpnpIDescriptionParse(event.get(), &record));
        // The stand-in platform keeps every log line; drop them.
        fake::platform().log.clear();
    }
    state.SetLabel(record.szIPActionURL);
}

BENCHMARK_CAPTURE(ParseDescription, miniupnpd_igd1, "miniupnpd-igd1.xml");
BENCHMARK_CAPTURE(ParseDescription, miniupnpd_igd2, "miniupnpd-igd2.xml");

}  // namespace

BENCHMARK_MAIN();
