// SPDX-License-Identifier: BSD-3-Clause
#include "service/upnp_gateway.h"

#include <arpa/inet.h>

#include <cstring>

#include "portmap/upnp_errors.h"
#include "text.h"

namespace upnpclient::service {

namespace {

const char *ProtocolText(int protocol) {
    return protocol == QUVO_MAPPING_PROTOCOL_TCP ? "TCP" : "UDP";
}

// Codes with which a gateway says that it holds no such entry.
bool MeansNoEntry(int upnpError) {
    return upnpError == kUpnpNoSuchEntryInArray ||
           upnpError == kUpnpSpecifiedArrayIndexInvalid;
}

Answer Of(Answer::Kind kind) {
    Answer answer;
    answer.kind = kind;
    return answer;
}

// A failure: the gateway's own code is a refusal, which changed nothing;
// the stack's (negative) ones mean that no answer came.
Answer Failed(int upnpError) {
    Answer answer;
    answer.detail = upnpError;
    answer.refused = upnpError > 0;
    answer.unsent = upnpError == 0;
    answer.code = upnpError > 0   ? QUVO_MAPPING_ERROR_REFUSED
                  : upnpError < 0 ? QUVO_MAPPING_ERROR_NO_ANSWER
                                  : QUVO_MAPPING_ERROR_LOCAL;
    return answer;
}

// The external address, told with what stands; left empty when the
// gateway does not say, or says something else than an address.
void AddExternalAddress(QUVO_UPNP *record, Answer *answer) {
    char text[sizeof answer->externalIP + 1];
    unsigned char address[sizeof(in6_addr)];
    if (QUVOUpnpGatewayExternalIPGet(text, sizeof text, record) == 0 &&
        std::strlen(text) < sizeof answer->externalIP &&
        (inet_pton(AF_INET, text, address) == 1 ||
         inet_pton(AF_INET6, text, address) == 1))
        CopyText(answer->externalIP, text);
    else
        answer->externalIP[0] = '\0';
}

// The holder's text as the gateway gave it, but no control character of
// it reaches a program's output.
void CopyHolder(char (&holder)[QUVO_MAPPING_ADDRESS_SIZE], const char *text) {
    CopyText(holder, text);
    for (char &c : holder)
        if (c != '\0' && (static_cast<unsigned char>(c) < 0x20 || c == 0x7f))
            c = '?';
}

}  // namespace

Answer UpnpLeaseAnswer(int result, const QUVO_UPNP_LEASE &lease,
                       int upnpError) {
    if (result == QUVO_UPNP_PORT_OCCUPIED) return Of(Answer::Kind::kOccupied);
    if (result != 0) return Failed(upnpError);
    Answer answer = Of(Answer::Kind::kDone);
    // Not read back: the lease that the accepted add carried.
    const std::int32_t seconds =
        lease.holds == QUVO_UPNP_LEASE_UNKNOWN ? lease.sent : lease.granted;
    answer.leaseSeconds = static_cast<std::uint32_t>(seconds > 0 ? seconds : 0);
    answer.unlimited = answer.leaseSeconds == 0 && lease.requested > 0;
    if (answer.unlimited) answer.detail = lease.fallback;
    return answer;
}

Answer UpnpFindAnswer(int result, const QUVO_UPNP_PORTMAP &entry, int upnpError,
                      const UpnpTarget &target) {
    if (result != 0)
        return MeansNoEntry(upnpError) ? Of(Answer::Kind::kGone)
                                       : Failed(upnpError);
    int status = QUVO_UPNP_STATUS_NOT_MAPPED;
    QUVOUpnpPortMappingStatusParse(target.host, &entry, &status);
    // A disabled entry, or one without an internal client, forwards
    // nothing: as good as none.
    if (status == QUVO_UPNP_STATUS_NOT_MAPPED) return Of(Answer::Kind::kGone);
    if (status == QUVO_UPNP_STATUS_THIS_HOST &&
        entry.internalPort == target.internalPort) {
        Answer mine = Of(Answer::Kind::kMine);
        mine.externalPort = target.externalPort;
        return mine;
    }
    Answer answer =
        Of(status == QUVO_UPNP_STATUS_THIS_HOST ? Answer::Kind::kOtherPort
                                                : Answer::Kind::kOther);
    CopyHolder(answer.holder, entry.internalClient);
    answer.holderPort = entry.internalPort;
    return answer;
}

Answer UpnpDeleteAnswer(int result, int upnpError) {
    if (result == 0) return Of(Answer::Kind::kDone);
    if (result == QUVO_UPNP_PORT_OCCUPIED) return Of(Answer::Kind::kOccupied);
    return MeansNoEntry(upnpError) ? Of(Answer::Kind::kGone)
                                   : Failed(upnpError);
}

Answer UpnpExchange(Exchange exchange, std::uint32_t leaseSeconds,
                    const UpnpTarget &target, QUVO_UPNP *record) {
    const char *protocol = ProtocolText(target.protocol);
    // An earlier exchange's code must not decide this one.
    QUVOUpnpErrSet(0, record);
    switch (exchange) {
        case Exchange::kAdd:
        case Exchange::kRenew: {
            const int lease = leaseSeconds > QUVO_UPNP_LEASE_MAX_SECONDS
                                  ? QUVO_UPNP_LEASE_MAX_SECONDS
                                  : static_cast<int>(leaseSeconds);
            QUVO_UPNP_LEASE granted{};
            const int result =
                exchange == Exchange::kAdd
                    ? QUVOUpnpPortMappingLeaseAdd(
                          target.host, target.externalPort, target.internalPort,
                          protocol, lease, record, &granted)
                    : QUVOUpnpPortMappingRenew(target.host, target.externalPort,
                                               target.internalPort, protocol,
                                               lease, record, &granted);
            Answer answer =
                UpnpLeaseAnswer(result, granted, QUVOUpnpErrGet(record));
            if (answer.kind == Answer::Kind::kDone) {
                answer.externalPort = target.externalPort;
                AddExternalAddress(record, &answer);
            }
            return answer;
        }
        case Exchange::kFind: {
            QUVO_UPNP_PORTMAP entry{};
            const int result = QUVOUpnpPortMappingFind(
                target.externalPort, protocol, record, &entry);
            Answer answer =
                UpnpFindAnswer(result, entry, QUVOUpnpErrGet(record), target);
            if (answer.kind == Answer::Kind::kMine)
                AddExternalAddress(record, &answer);
            return answer;
        }
        case Exchange::kDelete:
        case Exchange::kDeleteOld: {
            const int result = QUVOUpnpPortMappingDelete(
                target.host, target.externalPort, protocol, record);
            return UpnpDeleteAnswer(result, QUVOUpnpErrGet(record));
        }
        case Exchange::kConnect:
            break;
    }
    return Failed(0);
}

}  // namespace upnpclient::service
