// SPDX-License-Identifier: BSD-3-Clause
#include "pcp_report.h"

#include "command.h"
#include "upnpclient-pcp.hpp"
#include "upnpclient-platform.h"

namespace upnpclient::cli {

namespace {

// The discard port, mapped for a moment to see whether the server maps.
constexpr int kDiscardPort = 9;
constexpr std::uint32_t kTrialLifetime = 60;

// NAT-PMP's probe is its external address request, which maps nothing.
bool MapsOverNatPmp(pcp::Client &client, ProtocolAnswer *answer) {
    pcp::Mapping trial =
        pcp::MakeMapping(Protocol::kUdp, kDiscardPort, 0, kTrialLifetime);
    if (client.record().szExternalIP[0] != '\0')
        answer->externalIp = client.record().szExternalIP;
    const pcp::Result mapped = client.Map(trial);
    answer->result = pcp::ResultText(mapped);
    if (mapped != pcp::Result::kSuccess) return false;
    client.Delete(trial);
    return true;
}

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
    if (answer.answers && version == pcp::Version::kNatPmp) {
        answer.maps = MapsOverNatPmp(client, &answer);
    } else if (answer.answers) {
        // PCP tells its external address only in a mapping's answer.
        answer.externalIp = client.ExternalAddress();
        answer.maps = answer.externalIp.has_value();
        answer.result = pcp::ResultText(client.lastResult());
    }
    answer.publicAddress =
        answer.externalIp && QUVOIsExternalIP(answer.externalIp->c_str()) != 0;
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
            {"maps", answer.maps},
            {"result", answer.result},
            {"external_ip",
             ToJson(answer.externalIp ? AddressValue(*answer.externalIp)
                                      : ExternalAddress{})}};
}

std::string ProtocolText(const ProtocolAnswer &answer) {
    if (!answer.answers) return "no answer (" + answer.result + ")";
    if (!answer.maps)
        return "answers, but does not map (" + answer.result + ")";
    if (!answer.externalIp)
        return "maps, but gives no external address (" + answer.result + ")";
    return "maps, external address " + *answer.externalIp;
}

}  // namespace upnpclient::cli
