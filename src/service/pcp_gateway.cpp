// SPDX-License-Identifier: BSD-3-Clause
#include "service/pcp_gateway.h"

#include <cstring>

#include "pcp/client.h"
#include "pcp/epoch.h"
#include "pcp/udp_transport.h"
#include "text.h"

namespace upnpclient::service {

namespace {

// A server's own result codes are answers; the library's negative ones
// mean that none came.
template <typename Mapping>
Answer Failed(int result, const Mapping *mapping) {
    Answer answer;
    answer.detail = result;
    answer.refused = result > 0 || result == QUVO_PCP_RESULT_NOT_MAPPED;
    if (result == QUVO_PCP_RESULT_CANNOT_PROVIDE_EXTERNAL &&
        mapping != nullptr && mapping->isPortRequired == 1)
        answer.code = QUVO_MAPPING_ERROR_TAKEN;
    else if (answer.refused)
        answer.code = QUVO_MAPPING_ERROR_REFUSED;
    else if (result == QUVO_PCP_RESULT_LOCAL_FAILURE)
        answer.code = QUVO_MAPPING_ERROR_LOCAL;
    else
        answer.code = QUVO_MAPPING_ERROR_NO_ANSWER;
    answer.unsent = result == QUVO_PCP_RESULT_LOCAL_FAILURE;
    return answer;
}

}  // namespace

template <typename Mapping>
Answer PcpMapAnswer(int result, const Mapping &mapping, int retryAfterSeconds) {
    if (result != 0) {
        Answer answer = Failed(mapping.resultCode, &mapping);
        if (answer.refused && retryAfterSeconds > 0)
            answer.retryAfterSeconds =
                static_cast<std::uint32_t>(retryAfterSeconds);
        return answer;
    }
    Answer answer;
    answer.kind = Answer::Kind::kDone;
    answer.leaseSeconds = mapping.lifetime;
    answer.externalPort = mapping.externalPort;
    CopyText(answer.externalIP, mapping.szExternalIP);
    return answer;
}

template <typename Mapping, typename Record>
Answer PcpCheckAnswer(int result, bool restarted, const Mapping &mapping,
                      const Record &record) {
    if (result != 0) return Failed<Mapping>(record.lastResult, nullptr);
    Answer answer;
    answer.kind = restarted ? Answer::Kind::kGone : Answer::Kind::kMine;
    answer.externalPort = mapping.externalPort;
    CopyText(answer.externalIP, record.szExternalIP);
    return answer;
}

bool PcpRestartedMeanwhile(const QUVO_PCP &before, const char *gatewayBefore,
                           const QUVO_PCP &now, const char *gateway) {
    if (before.hasEpoch != 1 || now.hasEpoch != 1 ||
        before.version != now.version ||
        std::strcmp(gatewayBefore, gateway) != 0)
        return false;
    if ((before.pendingEvents & QUVO_PCP_EVENT_RESTART) != 0) return true;
    pcp::EpochState state{true, before.serverEpoch, before.clientEpochMs};
    return !pcp::CheckEpoch(now.version == QUVO_PCP_VERSION_PCP,
                            now.serverEpoch, now.clientEpochMs, &state);
}

template <typename Mapping, typename Record>
Answer PcpExchangeOver(pcp::Transport &transport, Exchange exchange,
                       std::uint32_t leaseSeconds, Mapping *mapping,
                       Record *record) {
    switch (exchange) {
        case Exchange::kAdd:
        case Exchange::kRenew: {
            // Asked for each time anew: the server wrote what it granted
            // last into the record.
            mapping->lifetime = leaseSeconds;
            const int result = pcp::MappingAdd(transport, mapping, record);
            return PcpMapAnswer(
                result, *mapping,
                result == 0 ? 0 : pcp::RetryAfter(transport, mapping, record));
        }
        case Exchange::kFind: {
            const int result = pcp::Probe(transport, record->version, record);
            return PcpCheckAnswer(
                result, (record->pendingEvents & QUVO_PCP_EVENT_RESTART) != 0,
                *mapping, *record);
        }
        case Exchange::kDelete:
        case Exchange::kDeleteOld: {
            const int result = pcp::MappingDelete(transport, mapping, record);
            // A server that holds no such mapping has none to delete.
            if (result != 0 &&
                mapping->resultCode == QUVO_PCP_RESULT_NOT_MAPPED) {
                Answer gone;
                gone.kind = Answer::Kind::kGone;
                return gone;
            }
            Answer answer = PcpMapAnswer(result, *mapping, 0);
            answer.leaseSeconds = 0;
            return answer;
        }
        case Exchange::kConnect:
            break;
    }
    return Failed<Mapping>(QUVO_PCP_RESULT_LOCAL_FAILURE, nullptr);
}

Answer PcpExchange(Exchange exchange, std::uint32_t leaseSeconds,
                   QUVO_PCP_MAPPING *mapping, QUVO_PCP *record) {
    pcp::UdpTransport transport(*record);
    return PcpExchangeOver(transport, exchange, leaseSeconds, mapping, record);
}

template Answer PcpMapAnswer(int, const QUVO_PCP_MAPPING &, int);
template Answer PcpMapAnswer(int, const QUVO_PCP6_MAPPING &, int);
template Answer PcpCheckAnswer(int, bool, const QUVO_PCP_MAPPING &,
                               const QUVO_PCP &);
template Answer PcpCheckAnswer(int, bool, const QUVO_PCP6_MAPPING &,
                               const QUVO_PCP6 &);
template Answer PcpExchangeOver(pcp::Transport &, Exchange, std::uint32_t,
                                QUVO_PCP_MAPPING *, QUVO_PCP *);
template Answer PcpExchangeOver(pcp::Transport &, Exchange, std::uint32_t,
                                QUVO_PCP6_MAPPING *, QUVO_PCP6 *);

}  // namespace upnpclient::service
