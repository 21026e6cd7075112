// SPDX-License-Identifier: BSD-3-Clause
// The choice of protocol: UPnP's initialisation and the PCP/NAT-PMP probe
// start together, the caller's bound ends both, and UPnP wins when it hands
// its gateway over before the probe's answer is kUpnpWindowMs old.
#include "service/gateway_find.h"

#include <arpa/inet.h>
#include <pthread.h>

#include "discovery/race_init.h"
#include "log.h"
#include "pcp/client.h"
#include "pcp/udp_transport.h"
#include "service/race_transport.h"

using namespace upnpclient;

namespace {

constexpr std::uint32_t kDefaultTimeoutMs = 6000;
constexpr int kAddressSize = 16;

int PcpVersion(int via) {
    switch (via) {
        case QUVO_MAPPING_VIA_PCP:
            return QUVO_PCP_VERSION_PCP;
        case QUVO_MAPPING_VIA_NATPMP:
            return QUVO_PCP_VERSION_NATPMP;
        default:
            return QUVO_PCP_VERSION_ANY;
    }
}

int ViaOfVersion(int version) {
    return version == QUVO_PCP_VERSION_NATPMP ? QUVO_MAPPING_VIA_NATPMP
                                              : QUVO_MAPPING_VIA_PCP;
}

// What the two sides share. The probe's thread writes answered before it
// ends; the caller's thread reads it only after the join.
struct Race {
    Race(pcp::Transport &inner, std::uint32_t timeoutMs, QUVO_PCP *record,
         int version)
        : transport(inner, timeoutMs),
          upnpDeadline(MonotonicMilliseconds() + timeoutMs),
          pcp(record),
          version(version) {}

    RaceTransport transport;
    InitDeadline upnpDeadline;
    QUVO_PCP *pcp;
    int version;
    bool answered = false;
};

// The probe; an answer leaves UPnP its window.
void Probe(Race *race) {
    race->answered = pcp::Probe(race->transport, race->version, race->pcp) == 0;
    if (race->transport.Over() && !race->answered &&
        !race->transport.Cancelled())
        race->pcp->lastResult = QUVO_PCP_RESULT_NO_ANSWER;
    if (!race->answered) return;
    UPNPC_INFO(
        "[Flow] %s answered; UPnP may still answer within %lld ms",
        race->pcp->version == QUVO_PCP_VERSION_NATPMP ? "NAT-PMP" : "PCP",
        kUpnpWindowMs);
    race->upnpDeadline.BringForward(MonotonicMilliseconds() + kUpnpWindowMs);
}

void *RunProbe(void *race) {
    Probe(static_cast<Race *>(race));
    return nullptr;
}

int PcpOnly(int via, std::uint32_t timeoutMs, pcp::Transport &transport,
            QUVO_PCP *pcp) {
    Race race(transport, timeoutMs, pcp, PcpVersion(via));
    Probe(&race);
    return race.answered ? via : -1;
}

int UpnpOnly(std::uint32_t timeoutMs, const char *hostIp,
             const in_addr *gateway, std::uint16_t upnpPort, QUVO_UPNP *upnp) {
    const InitDeadline deadline(MonotonicMilliseconds() + timeoutMs);
    return InitWithin(upnpPort, hostIp, gateway, deadline, upnp) == 0
               ? QUVO_MAPPING_VIA_UPNP
               : -1;
}

int Both(std::uint32_t timeoutMs, const char *hostIp, const in_addr *gateway,
         std::uint16_t upnpPort, pcp::Transport &transport, QUVO_UPNP *upnp,
         QUVO_PCP *pcp) {
    Race race(transport, timeoutMs, pcp, QUVO_PCP_VERSION_ANY);
    pthread_t prober;
    const bool probing = pthread_create(&prober, nullptr, RunProbe, &race) == 0;
    // Without a thread the probe goes first, and its answer still leaves
    // UPnP the window.
    if (!probing) Probe(&race);
    const bool upnpFound =
        InitWithin(upnpPort, hostIp, gateway, race.upnpDeadline, upnp) == 0;
    if (upnpFound) race.transport.Cancel();
    if (probing) pthread_join(prober, nullptr);
    if (upnpFound) {
        UPNPC_INFO_TEXT("[Flow] the gateway answers UPnP");
        return QUVO_MAPPING_VIA_UPNP;
    }
    return race.answered ? ViaOfVersion(pcp->version) : -1;
}

}  // namespace

namespace upnpclient {

int FindGateway(int via, std::uint32_t timeoutMs, const char *hostIp,
                const in_addr *gateway, std::uint16_t upnpPort,
                pcp::Transport &transport, QUVO_UPNP *upnp, QUVO_PCP *pcp) {
    if (timeoutMs == 0) timeoutMs = kDefaultTimeoutMs;
    switch (via) {
        case QUVO_MAPPING_VIA_UPNP:
            return UpnpOnly(timeoutMs, hostIp, gateway, upnpPort, upnp);
        case QUVO_MAPPING_VIA_PCP:
        case QUVO_MAPPING_VIA_NATPMP:
            return PcpOnly(via, timeoutMs, transport, pcp);
        default:
            return Both(timeoutMs, hostIp, gateway, upnpPort, transport, upnp,
                        pcp);
    }
}

int FindGatewayAt(int via, std::uint32_t timeoutMs, const char *hostIp,
                  const char *gateway, std::uint16_t upnpPort, QUVO_UPNP *upnp,
                  QUVO_PCP *pcp) {
    if (upnp == nullptr || pcp == nullptr || via < QUVO_MAPPING_VIA_AUTO ||
        via > QUVO_MAPPING_VIA_NATPMP)
        return -1;
    *upnp = QUVO_UPNP{};
    *pcp = QUVO_PCP{};
    in_addr chosen{};
    const bool isChosen = gateway != nullptr && gateway[0] != '\0';
    if (isChosen &&
        (inet_pton(AF_INET, gateway, &chosen) != 1 || chosen.s_addr == 0)) {
        UPNPC_ERROR_TEXT("the gateway chosen is not an IPv4 address");
        return -1;
    }
    char ownIp[kAddressSize] = {};
    if (hostIp == nullptr &&
        QUVOUpnpDefaultGatewayInterfaceAddressGet(ownIp, sizeof ownIp) != 0) {
        UPNPC_ERROR_TEXT("no address of this host faces the default gateway");
        return -1;
    }
    if (hostIp == nullptr) hostIp = ownIp;
    // A record that does not open refuses every exchange: the probe then
    // fails at once, and lastResult says why. It speaks from the address
    // that UPnP's stack is bound to, towards the gateway that it accepts.
    if (via != QUVO_MAPPING_VIA_UPNP)
        QUVOPcpOpenEx(isChosen ? gateway : nullptr, hostIp, pcp);
    pcp::UdpTransport transport(*pcp);
    const int won =
        FindGateway(via, timeoutMs, hostIp, isChosen ? &chosen : nullptr,
                    upnpPort, transport, upnp, pcp);
    if (won == QUVO_MAPPING_VIA_UPNP || won < 0) QUVOPcpClose(pcp);
    return won;
}

}  // namespace upnpclient

extern "C" UPNPCLIENT_API int QUVOMappingGatewayFind(
    int via, uint32_t timeoutMs, const char *szHostIP, uint16_t upnpPort,
    QUVO_UPNP *pUpnp, QUVO_PCP *pPcp) {
    return FindGatewayAt(via, timeoutMs, szHostIP, nullptr, upnpPort, pUpnp,
                         pPcp);
}
