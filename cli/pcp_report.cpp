// SPDX-License-Identifier: BSD-3-Clause
#include "pcp_report.h"

#include "command.h"
#include "upnpclient-pcp.hpp"

namespace upnpclient::cli {

namespace {

ProtocolAnswer Ask(pcp::Version version) {
    ProtocolAnswer answer;
    pcp::Client client;
    if (!client.Open()) {
        answer.result = pcp::ResultName(pcp::Result::kLocalFailure);
        return answer;
    }
    const pcp::Result result = client.Probe(version);
    answer.result = pcp::ResultName(result);
    answer.answers = result == pcp::Result::kSuccess;
    if (!answer.answers) return answer;
    // NAT-PMP's probe is its external address request already.
    if (version == pcp::Version::kNatPmp) {
        if (client.record().szExternalIP[0] != '\0')
            answer.externalIp = client.record().szExternalIP;
        return answer;
    }
    answer.externalIp = client.ExternalAddress();
    if (!answer.externalIp)
        answer.result = pcp::ResultName(client.lastResult());
    return answer;
}

}  // namespace

std::future<PcpReport> StartPcpReport() {
    return std::async(std::launch::async, [] {
        auto natPmp =
            std::async(std::launch::async, Ask, pcp::Version::kNatPmp);
        PcpReport report;
        report.pcp = Ask(pcp::Version::kPcp);
        report.natPmp = natPmp.get();
        return report;
    });
}

Json ProtocolJson(const ProtocolAnswer &answer) {
    return {{"answers", answer.answers},
            {"result", answer.result},
            {"external_ip",
             ToJson(answer.externalIp ? AddressValue(*answer.externalIp)
                                      : ExternalAddress{})}};
}

std::string ProtocolText(const ProtocolAnswer &answer) {
    if (!answer.answers) return "no answer (" + answer.result + ")";
    if (!answer.externalIp)
        return "answers, but gives no external address (" + answer.result + ")";
    return "answers, external address " + *answer.externalIp;
}

}  // namespace upnpclient::cli
