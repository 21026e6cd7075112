// SPDX-License-Identifier: BSD-3-Clause
// What reading one port-mapping entry from the gateway's answer costs: the
// answer that "GetGenericPortMappingEntry" gets from a real gateway, already
// parsed, read through the library's reader; and the whole query against the
// stand-in stack, whose parsing of the answer it includes.
#include <benchmark/benchmark.h>

#include <cstring>

#include "fake_platform.h"
#include "fake_stack.h"
#include "portmap/entry_fields.h"

namespace {

// The response element as miniupnpd writes it, inside its envelope.
constexpr const char kAnswer[] =
    "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>"
    "<u:GetGenericPortMappingEntryResponse "
    "xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\">"
    "<NewRemoteHost></NewRemoteHost>"
    "<NewExternalPort>8080</NewExternalPort>"
    "<NewProtocol>TCP</NewProtocol>"
    "<NewInternalPort>80</NewInternalPort>"
    "<NewInternalClient>10.231.77.20</NewInternalClient>"
    "<NewEnabled>1</NewEnabled>"
    "<NewPortMappingDescription>upnpclient:80</NewPortMappingDescription>"
    "<NewLeaseDuration>0</NewLeaseDuration>"
    "</u:GetGenericPortMappingEntryResponse></s:Body></s:Envelope>";

void ReadEntry(benchmark::State &state) {
    IXML_Document *answer = fake::Parse(kAnswer);
    QUVO_UPNP_PORTMAP entry;
    for (auto _ : state) {
        upnpclient::ReadGenericEntry(answer, &entry);
        benchmark::DoNotOptimize(entry);
    }
    ixmlDocument_free(answer);
    state.SetLabel(entry.internalClient);
}
BENCHMARK(ReadEntry);
// A fixed count, for instruction counts under callgrind.
BENCHMARK(ReadEntry)->Name("ReadEntry/fixed")->Iterations(10000);

void GetEntry(benchmark::State &state) {
    fake::Reset();
    fake::ResetPlatform();
    fake::stack().gateway = [](const fake::SentAction &) {
        return fake::Document(kAnswer);
    };
    QUVO_UPNP record = {};
    record.isInit = 1;
    std::snprintf(record.szIPActionURL, sizeof record.szIPActionURL, "%s",
                  "http://10.231.77.1:5000/ctl/IPConn");
    QUVO_UPNP_PORTMAP entry;
    for (auto _ : state) {
        benchmark::DoNotOptimize(QUVOUpnpPortMappingGet(0, &record, &entry));
        // The stand-in stack keeps every action it was sent; drop them.
        fake::stack().sent.clear();
    }
}
BENCHMARK(GetEntry);

}  // namespace

BENCHMARK_MAIN();
