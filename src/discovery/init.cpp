// SPDX-License-Identifier: BSD-3-Clause
// Start-up and shut-down of the UPnP stack, and the wait for discovery.
#include <arpa/inet.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

#include "discovery/discovery_observer.h"
#include "discovery/gateway_confirm.h"
#include "discovery/multicast_search.h"
#include "discovery/race_init.h"
#include "discovery/session.h"
#include "discovery/stack_stop.h"
#include "discovery/unicast_search.h"
#include "internal.h"
#include "log.h"
#include "stack_port.h"
#include "upnp_record.h"

using namespace upnpclient;

namespace {

constexpr double kStartTimeLimitSeconds = 40.0;
constexpr unsigned kPollPauseMilliseconds = 1000;
// QUVOUpnpInit() polls 60 times, once a second.
constexpr unsigned kDefaultWaitMilliseconds = 60 * kPollPauseMilliseconds;
constexpr int kPortMoves = 16;
// The longest step of a wait without a deadline.
constexpr long long kSearchWaitStepMilliseconds = 1000;

// The stack's error code that ended the calling thread's last
// initialisation before a search went out, or 0.
thread_local int tlsInitStackError = 0;

// The stack runs already in this process, for another record or for the
// program itself: no attempt can succeed before it stops, and waiting out
// the attempts' 40 seconds would only hold the caller up.
void RefuseRunningStack() {
    UPNPC_ERROR_TEXT("the UPnP stack already runs in this process");
    tlsInitStackError = UPNP_E_INIT;
}

// Failures of the stack's start that a taken port causes: its bind, or its
// listen when another socket bound the same port meanwhile.
bool IsBindFailure(int result) {
    return result == UPNP_E_SOCKET_BIND || result == UPNP_E_LISTEN;
}

// With port 0 each attempt is made on a port that is free at that moment;
// when another program takes it before the stack binds it, the next
// attempt follows at once on another port, at most kPortMoves times. Any
// other failure, and every failure on the caller's own port, waits a second
// before the next attempt; with a deadline, no attempt starts after it.
bool StartStack(const char *hostIp, unsigned short port,
                const InitDeadline *deadline) {
    const time_t start = time(nullptr);
    int movesLeft = kPortMoves;
    // What the last attempt failed with; a clock that jumps past the limit
    // before the first one leaves the stack's word for a failed start.
    int failure = UPNP_E_INIT_FAILED;
    for (;;) {
        if (difftime(time(nullptr), start) > kStartTimeLimitSeconds ||
            (deadline != nullptr && deadline->Passed())) {
            UPNPC_ERROR_TEXT("Upnp init TIMEOUT");
            tlsInitStackError = failure;
            return false;
        }
        const unsigned short tried = port == 0 ? FreeStackPort(hostIp) : port;
        const int started = UpnpInit(hostIp, tried);
        if (started == UPNP_E_SUCCESS) return true;
        if (started == UPNP_E_INIT) {
            RefuseRunningStack();
            return false;
        }
        failure = started;
        if (port == 0 && tried != 0 && movesLeft > 0 &&
            IsBindFailure(started) && StackPortTaken(hostIp, tried)) {
            --movesLeft;
            continue;
        }
        if (deadline != nullptr &&
            deadline->atMs() - MonotonicMilliseconds() < 1000) {
            tlsInitStackError = failure;
            return false;
        }
        sleep(1);
    }
}

// How long initialisation waits for the gateway. QUVOUpnpInit() polls 60
// times after the search and takes the outcome of its last poll, so a
// result handed over in the last pause does not count. A caller's own
// bound counts from the start of the stack, whose attempts may take up to
// 40 seconds, and takes a hand-over at any moment of it. The race's
// deadline bounds the whole initialisation instead.
struct WaitBound {
    unsigned milliseconds;
    bool callersBound;
    const InitDeadline *deadline;
};

// The milliseconds from now until a caller's bound has passed, rounded
// down, so that the wait never ends after it.
unsigned MillisecondsUntil(long long deadline) {
    const long long left = (deadline - MonotonicMicroseconds()) / 1000;
    return left <= 0 ? 0 : static_cast<unsigned>(left);
}

// Polls at most once a second, in pauses of at most a second; each pause
// ends early when the parser hands a result over, so the next poll finds it
// at once. QUVOUpnpInit()'s wait is 60 pauses of a second, whatever time
// the polls take; a caller's bound is also never passed.
bool WaitForGateway(const QUVO_UPNP *pQuvoUpnp, const WaitBound &bound,
                    long long stackStarted) {
    const long long deadline = stackStarted + bound.milliseconds * 1000LL;
    for (unsigned left = bound.milliseconds;;) {
        if (bound.callersBound) {
            const unsigned untilBound = MillisecondsUntil(deadline);
            if (untilBound < left) left = untilBound;
        }
        if (left == 0) break;
        if (GatewayHandedOver(pQuvoUpnp)) return true;
        const unsigned pause =
            left < kPollPauseMilliseconds ? left : kPollPauseMilliseconds;
        QUVOUpnpIHandOverWait(pQuvoUpnp, pause);
        left -= pause;
    }
    // A result handed over in the last pause counts only for a caller's
    // bound.
    return bound.callersBound && GatewayHandedOver(pQuvoUpnp);
}

// Waits for the hand-over: until the deadline (wherever it was brought to
// meanwhile; none: no bound but the search's own), until the multicast
// search's call has failed, or, with atTheSearchsEnd, until it has returned
// at all. True at the hand-over; otherwise the search's result so far in
// *searched.
bool WaitWatchingTheSearch(const QUVO_UPNP *pQuvoUpnp,
                           const InitDeadline *deadline, bool atTheSearchsEnd,
                           int *searched) {
    for (;;) {
        const unsigned wakes = HandOverWakes();
        if (GatewayHandedOver(pQuvoUpnp)) return true;
        if (MulticastSearchEnded(searched) &&
            (atTheSearchsEnd || *searched != UPNP_E_SUCCESS))
            return false;
        const long long now = MonotonicMilliseconds();
        const long long until = deadline != nullptr
                                    ? deadline->atMs()
                                    : now + kSearchWaitStepMilliseconds;
        if (now >= until) return false;
        HandOverWaitUntil(pQuvoUpnp, until, wakes);
    }
}

int StartAndDiscover(unsigned short port, const char *hostIp,
                     const WaitBound &bound, QUVO_UPNP *pQuvoUpnp) {
    UPNPC_INFO_TEXT("[Flow] Start to init Upnp");
    // The answers of an earlier initialisation's unicast search hold that
    // one's record, which a reopened window would let them write.
    UnicastAnswersEnd();
    std::memset(pQuvoUpnp, 0, sizeof *pQuvoUpnp);

    // A stack that lost a race may still be stopping.
    StackStopWait();
    // Another record's stack is left alone: its closed window stays closed.
    if (!ClaimStack(pQuvoUpnp)) {
        RefuseRunningStack();
        return -1;
    }
    if (!StartStack(hostIp, port, bound.deadline)) {
        ReleaseStack();
        return -1;
    }
    // Reopen the window that an earlier initialisation in this process
    // closed; no callback is registered yet, so nothing can race it.
    OpenDiscoveryWindow();
    const long long stackStarted = MonotonicMicroseconds();
    UpnpSetMaxContentLength(kMaxMessageSize);

    UpnpClient_Handle handle = 0;
    const int registered =
        UpnpRegisterClient(QUVOUpnpIEventHandler, pQuvoUpnp, &handle);
    if (registered != UPNP_E_SUCCESS) {
        tlsInitStackError = registered;
        UpnpFinish();
        ReleaseStack();
        return -1;
    }
    {
        DiscoveryLock lock;
        pQuvoUpnp->clientHandle = handle;
    }

    // The search begins with the unicast one. The gateway answers a search
    // sent to it at once, while the answers to the multicast search come
    // spread over seconds.
    MarkSearchSent();
    UnicastSearch unicast(hostIp, pQuvoUpnp);
    const InitDeadline *deadline = bound.deadline;
    // The multicast search follows at once: the stack's call pauses about
    // 200 ms after its copies, and clean-up waits for it, so the pauses run
    // beside the gateway's answer rather than after it. Only the race gives
    // the gateway a head start, once another protocol's answer has brought
    // its deadline near: a race that is over by then needs no multicast
    // search, which would only make the stop slower.
    if (deadline != nullptr) unicast.GiveHeadStart(deadline->atMs());
    const bool searching = deadline == nullptr ||
                           GatewayHandedOver(pQuvoUpnp) || !deadline->Passed();
    if (searching) MulticastSearchStart(handle, pQuvoUpnp);
    // Once the gateway is handed over, the search's outcome can change
    // nothing; before, a failed search ends the initialisation. The race
    // does not wait for the search's call to return.
    int searched = UPNP_E_SUCCESS;
    if (deadline == nullptr &&
        !WaitWatchingTheSearch(pQuvoUpnp, nullptr, true, &searched) &&
        searched != UPNP_E_SUCCESS) {
        tlsInitStackError = searched;
        unicast.Stop();
    } else {
        UPNPC_INFO_TEXT("wait for other threads to handle events");
        const bool found =
            deadline != nullptr
                ? WaitWatchingTheSearch(pQuvoUpnp, deadline, false, &searched)
                : WaitForGateway(pQuvoUpnp, bound, stackStarted);
        if (!found && searched != UPNP_E_SUCCESS) tlsInitStackError = searched;
        CloseDiscoveryWindow(pQuvoUpnp);
        // After the window has closed, an answer still in hand is refused
        // at its hand-over; the stack must not stop under it.
        unicast.Stop();
        if (found) {
            pQuvoUpnp->isInit = 1;
            return 0;
        }
        UPNPC_ERROR_TEXT("Cannot find uPnP NAT IP/PPP Action URL");
    }

    UPNPC_ERROR_TEXT("can not find any gateway");
    if (deadline != nullptr) {
        StackStopInBackground(handle);
        return -1;
    }
    MulticastSearchEnd();
    UnicastAnswersEnd();
    UpnpUnRegisterClient(handle);
    UpnpFinish();
    ReleaseStack();
    return -1;
}

// Every call logs the end line last, exactly once. gateway: the one to
// accept instead of the default gateway, or nullptr.
int Init(unsigned short port, const char *hostIp, const WaitBound &bound,
         const in_addr *gateway, QUVO_UPNP *pQuvoUpnp) {
    tlsInitStackError = 0;
    ChooseGateway(gateway);
    const int result = pQuvoUpnp == nullptr
                           ? -1
                           : StartAndDiscover(port, hostIp, bound, pQuvoUpnp);
    UPNPC_INFO_TEXT("[Flow] QUVOUpnpInit End");
    return result;
}

}  // namespace

extern "C" {

UPNPCLIENT_API int QUVOUpnpInit(unsigned short port, const char *hostIp,
                                QUVO_UPNP *pQuvoUpnp) {
    return Init(port, hostIp, {kDefaultWaitMilliseconds, false, nullptr},
                nullptr, pQuvoUpnp);
}

UPNPCLIENT_API int QUVOUpnpInitEx(unsigned short port, const char *hostIp,
                                  unsigned int waitMilliseconds,
                                  QUVO_UPNP *pQuvoUpnp) {
    return Init(port, hostIp, {waitMilliseconds, true, nullptr}, nullptr,
                pQuvoUpnp);
}

UPNPCLIENT_API int QUVOUpnpInitGateway(unsigned short port, const char *hostIp,
                                       const char *szGateway,
                                       unsigned int waitMilliseconds,
                                       QUVO_UPNP *pQuvoUpnp) {
    in_addr gateway{};
    const bool chosen = szGateway != nullptr && szGateway[0] != '\0';
    if (chosen &&
        (inet_pton(AF_INET, szGateway, &gateway) != 1 || gateway.s_addr == 0)) {
        UPNPC_ERROR_TEXT("the gateway chosen is not an IPv4 address");
        UPNPC_INFO_TEXT("[Flow] QUVOUpnpInit End");
        return -1;
    }
    if (chosen) UPNPC_INFO("[Flow] the gateway chosen: %s", szGateway);
    return Init(port, hostIp, {waitMilliseconds, true, nullptr},
                chosen ? &gateway : nullptr, pQuvoUpnp);
}

UPNPCLIENT_API void QUVOUpnpCleanup(QUVO_UPNP *pQuvoUpnp) {
    UPNPC_INFO_TEXT("[Flow] QUVOUpnpCleanup start");
    if (pQuvoUpnp == nullptr || pQuvoUpnp->isInit == 0) return;
    MulticastSearchEnd();
    UnicastAnswersEnd();
    UpnpUnRegisterClient(pQuvoUpnp->clientHandle);
    UPNPC_INFO_TEXT("[Flow] QUVOUpnpCleanup finish");
    UpnpFinish();
    ReleaseStack();
    UPNPC_INFO_TEXT("[Flow] QUVOUpnpCleanup finish done");
    pQuvoUpnp->isInit = 0;
}

UPNPCLIENT_API int QUVOUpnpInitErrGet(void) { return tlsInitStackError; }

}  // extern "C"

namespace upnpclient {

int InitWithin(unsigned short port, const char *hostIp, const in_addr *gateway,
               const InitDeadline &deadline, QUVO_UPNP *record) {
    return Init(port, hostIp, {0, true, &deadline}, gateway, record);
}

}  // namespace upnpclient
