// SPDX-License-Identifier: BSD-3-Clause
// doctor's look at the gateway's PCP and NAT-PMP servers: whether
// each answers, in which words, and the external address it gives.
#ifndef UPNPCLIENT_CLI_PCP_REPORT_H
#define UPNPCLIENT_CLI_PCP_REPORT_H

#include <chrono>
#include <future>
#include <optional>
#include <string>

#include "output.h"

namespace upnpclient::cli {

struct Options;

struct ProtocolAnswer {
    bool answers = false;
    // Whether a mapping of UDP port 9 (the discard port) was granted, and
    // deleted again.
    bool maps = false;
    std::string result;  // PCP's word: SUCCESS, UNSUPP_VERSION, NO_SERVER...
    std::optional<std::string> externalIp;
    bool publicAddress = false;  // externalIp is a public address
};

struct PcpReport {
    ProtocolAnswer pcp;
    ProtocolAnswer natPmp;
};

// Asks both at once, each on a record of its own, on threads of their own,
// each exchange bounded by --timeout. Each maps UDP port 9 and deletes it
// again at once; PCP's external address comes from that mapping.
std::future<PcpReport> StartPcpReport(const Options &options);

// {"answers": ..., "maps": ..., "result": ..., "external_ip": ...}
Json ProtocolJson(const ProtocolAnswer &answer);
// "maps, external address 1.2.3.4", "answers, but does not map
// (NOT_AUTHORIZED)" or "no answer (NO_SERVER)".
std::string ProtocolText(const ProtocolAnswer &answer);

}  // namespace upnpclient::cli

#endif
