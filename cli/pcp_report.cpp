// SPDX-License-Identifier: BSD-3-Clause
#include "pcp_report.h"

#include "command.h"
#include "upnpclient-pcp.hpp"

namespace upnpclient::cli {

namespace {

ProtocolAnswer Ask(pcp::Version version, const Options &options) {
    ProtocolAnswer answer;
    pcp::Client client;
    if (!OpenPcp(client, options)) {
        answer.result = pcp::ResultText(pcp::Result::kLocalFailure);
        return answer;
    }
    const pcp::Result result = client.Probe(version);
    answer.result = pcp::ResultText(result);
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
        answer.result = pcp::ResultText(client.lastResult());
    return answer;
}

}  // namespace

std::future<PcpReport> StartPcpReport(const Options &options) {
    return std::async(std::launch::async, [options] {
        auto natPmp =
            std::async(std::launch::async, Ask, pcp::Version::kNatPmp, options);
        PcpReport report;
        report.pcp = Ask(pcp::Version::kPcp, options);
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
