// SPDX-License-Identifier: BSD-3-Clause
#include "service/pinhole_gateway.h"

#include <cstring>

#include "text.h"

namespace upnpclient::service {

namespace {

// The router holds no such pinhole.
constexpr int kNoSuchEntry = 704;

Answer Of(Answer::Kind kind) {
    Answer answer;
    answer.kind = kind;
    return answer;
}

// A failure: a refusal of the router, or one of this host (no address to
// open, a request that would leave from another address), changed
// nothing; the stack's (negative) codes mean that no answer came.
Answer Failed(int result, int upnpError) {
    Answer answer;
    if (result == QUVO_UPNP_PINHOLE_WRONG_SOURCE || upnpError == 0) {
        answer.refused = true;
        answer.code = QUVO_MAPPING_ERROR_LOCAL;
        answer.detail = result == QUVO_UPNP_PINHOLE_WRONG_SOURCE ? result : 0;
        return answer;
    }
    answer.detail = upnpError;
    answer.refused = upnpError > 0;
    answer.code = upnpError > 0 ? QUVO_MAPPING_ERROR_REFUSED
                                : QUVO_MAPPING_ERROR_NO_ANSWER;
    return answer;
}

// What stands: the internal port, reached at this host's own address.
Answer Standing(Answer::Kind kind, const QUVO_UPNP_PINHOLE &pinhole) {
    Answer answer = Of(kind);
    answer.externalPort = pinhole.internalPort;
    CopyText(answer.externalIP, pinhole.szInternalClient);
    return answer;
}

// The check: CheckPinholeWorking. A router may refuse it for a pinhole
// that it lost with another fault than "no such entry" (a restarted one
// numbers afresh), so a refusal is settled by a renewal: refused too, the
// pinhole is gone and is opened again.
Answer Checked(const PinholeCalls &calls, QUVO_UPNP_PINHOLE *pinhole,
               const QUVO_UPNP *record) {
    const int result = calls.check(pinhole, record);
    if (result != -1 || pinhole->upnpErrno <= 0 ||
        pinhole->upnpErrno == kNoSuchEntry)
        return PinholeAnswer(Exchange::kFind, result, *pinhole);
    pinhole->upnpErrno = 0;
    const int renewed = calls.update(pinhole, record);
    if (renewed == 0) return Standing(Answer::Kind::kMine, *pinhole);
    if (renewed == -1 && pinhole->upnpErrno > 0) return Of(Answer::Kind::kGone);
    return Failed(renewed, pinhole->upnpErrno);
}

}  // namespace

const PinholeCalls kLibraryPinholeCalls{
    QUVOUpnpPinholeAdd, QUVOUpnpPinholeUpdate, QUVOUpnpPinholeDelete,
    QUVOUpnpPinholeCheck, QUVOUpnpPinholeAddressGet};

Answer PinholeAnswer(Exchange exchange, int result,
                     const QUVO_UPNP_PINHOLE &pinhole) {
    const bool none = result == -1 && pinhole.upnpErrno == kNoSuchEntry;
    switch (exchange) {
        case Exchange::kAdd:
        case Exchange::kRenew: {
            if (result != 0) return Failed(result, pinhole.upnpErrno);
            Answer answer = Standing(Answer::Kind::kDone, pinhole);
            answer.leaseSeconds =
                static_cast<std::uint32_t>(pinhole.leaseSeconds);
            return answer;
        }
        case Exchange::kFind:
            // Open, whether or not traffic passed it yet.
            if (result == 0 || result == 1)
                return Standing(Answer::Kind::kMine, pinhole);
            return none ? Of(Answer::Kind::kGone)
                        : Failed(result, pinhole.upnpErrno);
        case Exchange::kDelete:
        case Exchange::kDeleteOld:
            if (result == 0) return Of(Answer::Kind::kDone);
            return none ? Of(Answer::Kind::kGone)
                        : Failed(result, pinhole.upnpErrno);
        case Exchange::kConnect:
            break;
    }
    return Failed(0, 0);
}

Answer PinholeExchange(const PinholeCalls &calls, Exchange exchange,
                       std::uint32_t leaseSeconds, QUVO_UPNP_PINHOLE *pinhole,
                       const QUVO_UPNP *record) {
    if (exchange == Exchange::kConnect) return Failed(0, 0);
    // No pinhole of this record stands: none was opened yet, or the one at
    // the address before a move was let go.
    if (pinhole->szInternalClient[0] == '\0' &&
        (exchange == Exchange::kFind || exchange == Exchange::kDelete))
        return Of(Answer::Kind::kGone);
    if (exchange == Exchange::kAdd || exchange == Exchange::kRenew)
        pinhole->leaseSeconds = static_cast<std::int32_t>(
            leaseSeconds > QUVO_UPNP_PINHOLE_LEASE_MAX_SECONDS
                ? QUVO_UPNP_PINHOLE_LEASE_MAX_SECONDS
                : leaseSeconds);
    if (exchange == Exchange::kAdd &&
        calls.address(pinhole->szInternalClient,
                      sizeof pinhole->szInternalClient) != 0) {
        pinhole->szInternalClient[0] = '\0';
        return Failed(-1, 0);
    }
    // An earlier request's code must not decide this one.
    pinhole->upnpErrno = 0;
    if (exchange == Exchange::kFind) return Checked(calls, pinhole, record);
    int (*const call)(QUVO_UPNP_PINHOLE *, const QUVO_UPNP *) =
        exchange == Exchange::kAdd     ? calls.add
        : exchange == Exchange::kRenew ? calls.update
                                       : calls.remove;
    const Answer answer =
        PinholeAnswer(exchange, call(pinhole, record), *pinhole);
    // Deleted, or left to expire where no request can reach it any more:
    // the record names no pinhole until the add at the new address.
    if (exchange == Exchange::kDeleteOld) {
        pinhole->szInternalClient[0] = '\0';
        pinhole->uniqueID = 0;
    }
    return answer;
}

bool PinholeAddressChanged(const PinholeCalls &calls,
                           const QUVO_UPNP_PINHOLE &pinhole) {
    char address[sizeof pinhole.szInternalClient];
    return pinhole.szInternalClient[0] != '\0' &&
           calls.address(address, sizeof address) == 0 &&
           std::strcmp(address, pinhole.szInternalClient) != 0;
}

}  // namespace upnpclient::service
