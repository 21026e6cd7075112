// SPDX-License-Identifier: BSD-3-Clause
// Start-up and shut-down of the UPnP stack, and the wait for discovery.
#include <unistd.h>

#include <cstring>
#include <ctime>

#include "discovery/discovery_observer.h"
#include "internal.h"
#include "stack_port.h"

using namespace upnpclient;

namespace {

constexpr double kStartTimeLimitSeconds = 40.0;
constexpr int kSearchMaxWaitSeconds = 30;
constexpr int kResultPolls = 60;
constexpr unsigned kPollPauseMilliseconds = 1000;
constexpr int kPortMoves = 16;

// The stack's error code that ended the calling thread's last
// initialisation before a search went out, or 0.
thread_local int tlsInitStackError = 0;

// Failures of the stack's start that a taken port causes: its bind, or its
// listen when another socket bound the same port meanwhile.
bool IsBindFailure(int result) {
    return result == UPNP_E_SOCKET_BIND || result == UPNP_E_LISTEN;
}

// With port 0 each attempt is made on a port that is free at that moment;
// when another program takes it before the stack binds it, the next
// attempt follows at once on another port, at most kPortMoves times. Any
// other failure, and every failure on the caller's own port, waits a second
// before the next attempt.
bool StartStack(const char *hostIp, unsigned short port) {
    const time_t start = time(nullptr);
    int movesLeft = kPortMoves;
    // What the last attempt failed with; a clock that jumps past the limit
    // before the first one leaves the stack's word for a failed start.
    int failure = UPNP_E_INIT_FAILED;
    for (;;) {
        if (difftime(time(nullptr), start) > kStartTimeLimitSeconds) {
            UPNPC_ERROR_TEXT("Upnp init TIMEOUT");
            tlsInitStackError = failure;
            return false;
        }
        const unsigned short tried = port == 0 ? FreeStackPort(hostIp) : port;
        const int started = UpnpInit(hostIp, tried);
        if (started == UPNP_E_SUCCESS) return true;
        failure = started;
        if (port == 0 && tried != 0 && movesLeft > 0 &&
            IsBindFailure(started) && StackPortTaken(hostIp, tried)) {
            --movesLeft;
            continue;
        }
        sleep(1);
    }
}

bool GatewayFound(const QUVO_UPNP *pQuvoUpnp) {
    DiscoveryLock lock;
    return pQuvoUpnp->isGatewayFound == 1;
}

// Polls at most once a second; each pause ends early when the parser hands
// a result over, so the next poll finds it at once. The outcome is that of
// the last poll: a result handed over in the last pause does not count.
bool WaitForGateway(const QUVO_UPNP *pQuvoUpnp) {
    for (int poll = 0; poll < kResultPolls; ++poll) {
        if (GatewayFound(pQuvoUpnp)) return true;
        QUVOUpnpIHandOverWait(pQuvoUpnp, kPollPauseMilliseconds);
    }
    return false;
}

void CloseDiscoveryWindow(const QUVO_UPNP *pQuvoUpnp) {
    DiscoveryLock lock;
    // The parser reads the flag without the lock for a fast exit.
    __atomic_store_n(&gIsDiscoveryDone, 1, __ATOMIC_RELAXED);
    DebugQuvoUpnp(pQuvoUpnp);
}

int StartAndDiscover(unsigned short port, const char *hostIp,
                     QUVO_UPNP *pQuvoUpnp) {
    UPNPC_INFO_TEXT("[Flow] Start to init Upnp");
    std::memset(pQuvoUpnp, 0, sizeof *pQuvoUpnp);
    {
        // Reopen the window that an earlier initialisation in this process
        // closed; no callback is registered yet, so nothing can race it.
        DiscoveryLock lock;
        __atomic_store_n(&gIsDiscoveryDone, 0, __ATOMIC_RELAXED);
    }

    if (!StartStack(hostIp, port)) return -1;
    UpnpSetMaxContentLength(kMaxMessageSize);

    UpnpClient_Handle handle = 0;
    const int registered =
        UpnpRegisterClient(QUVOUpnpIEventHandler, pQuvoUpnp, &handle);
    if (registered != UPNP_E_SUCCESS) {
        tlsInitStackError = registered;
        UpnpFinish();
        return -1;
    }
    {
        DiscoveryLock lock;
        pQuvoUpnp->clientHandle = handle;
    }

    MarkSearchSent();
    const int searched =
        UpnpSearchAsync(handle, kSearchMaxWaitSeconds, "ssdp:all", pQuvoUpnp);
    if (searched != UPNP_E_SUCCESS) {
        tlsInitStackError = searched;
        UPNPC_ERROR("UPnP search failed return=[%d]", searched);
    } else {
        UPNPC_INFO_TEXT("wait for other threads to handle events");
        const bool found = WaitForGateway(pQuvoUpnp);
        CloseDiscoveryWindow(pQuvoUpnp);
        if (found) {
            pQuvoUpnp->isInit = 1;
            return 0;
        }
        UPNPC_ERROR_TEXT("Cannot find uPnP NAT IP/PPP Action URL");
    }

    UPNPC_ERROR_TEXT("can not find any gateway");
    UpnpUnRegisterClient(handle);
    UpnpFinish();
    return -1;
}

}  // namespace

extern "C" {

UPNPCLIENT_API int QUVOUpnpInit(unsigned short port, const char *hostIp,
                                QUVO_UPNP *pQuvoUpnp) {
    tlsInitStackError = 0;
    const int result =
        pQuvoUpnp == nullptr ? -1 : StartAndDiscover(port, hostIp, pQuvoUpnp);
    UPNPC_INFO_TEXT("[Flow] QUVOUpnpInit End");
    return result;
}

UPNPCLIENT_API void QUVOUpnpCleanup(QUVO_UPNP *pQuvoUpnp) {
    UPNPC_INFO_TEXT("[Flow] QUVOUpnpCleanup start");
    if (pQuvoUpnp == nullptr || pQuvoUpnp->isInit == 0) return;
    UpnpUnRegisterClient(pQuvoUpnp->clientHandle);
    UPNPC_INFO_TEXT("[Flow] QUVOUpnpCleanup finish");
    UpnpFinish();
    UPNPC_INFO_TEXT("[Flow] QUVOUpnpCleanup finish done");
    pQuvoUpnp->isInit = 0;
}

UPNPCLIENT_API int QUVOUpnpInitErrGet(void) { return tlsInitStackError; }

}  // extern "C"
