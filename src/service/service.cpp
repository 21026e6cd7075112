// SPDX-License-Identifier: BSD-3-Clause
// The mapping service: one thread of the library's that finds the gateway,
// runs each mapping's machine against it, waits for the earliest of their
// waits, a command or a PCP announcement, and tells the events. All state
// lives in the caller's records.
#include "service/service.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <new>

#include "discovery/service_version.h"
#include "internal.h"
#include "log.h"
#include "monotonic_clock.h"
#include "portmap/exchange_deadline.h"
#include "route_hop.h"
#include "service/gateway_find.h"
#include "service/mapping_machine.h"
#include "service/pcp6_gateway.h"
#include "service/pcp_gateway.h"
#include "service/pinhole_gateway.h"
#include "service/upnp_gateway.h"
#include "text.h"
#include "upnpclient-mapping.h"

namespace upnpclient::service {

namespace {

constexpr std::uint32_t kDefaultTimeoutMs = 6000;
constexpr std::uint32_t kDefaultIntervalSeconds = 60;
constexpr std::uint32_t kDefaultLeaseSeconds = 3600;
// A search for the gateway that failed this recently is not repeated for
// another mapping: each would wait out the same silence.
constexpr std::int64_t kConnectShareMs = 1000;
// The longest single wait; a later deadline is waited for in pieces.
constexpr int kLongestPollMs = 60000;
// A record's first bytes while its service runs.
constexpr std::uint64_t kRunningMagic = 0x51564d5356435255ULL;

// The process's one service: the UPnP stack is process-wide.
int gServiceTaken = 0;

// This host's address that faces the gateway, and that gateway.
struct Facts {
    char host[QUVO_MAPPING_ADDRESS_SIZE];
    char gateway[QUVO_MAPPING_ADDRESS_SIZE];
};

// The kernel's route to the gateway chosen, or to the internet, leaving by
// the interface chosen (or any): its source address, and the gateway chosen
// or else the route's next hop, or a point-to-point link's peer where the
// route names none (a tunnel). false when there is no such route.
bool ReadFacts(const QUVO_MAPPING_SETTINGS &settings, RouteReader reader,
               Facts *facts) {
    *facts = Facts{};
    QUVO_UPNP_ROUTE route{};
    if (reader(settings.szGateway, settings.szInterface, &route) != 0)
        return false;
    CopyText(facts->host, route.szLocalIP);
    CopyText(facts->gateway, settings.szGateway[0] != '\0'
                                 ? settings.szGateway
                                 : RouteHopText(route));
    return facts->host[0] != '\0' && facts->gateway[0] != '\0';
}

Moment Now() {
    timespec wall{};
    clock_gettime(CLOCK_REALTIME, &wall);
    return {MonotonicMilliseconds(),
            wall.tv_sec * 1000LL + wall.tv_nsec / 1000000};
}

enum class Phase {
    kQueued,     // started by the caller, not yet seen by the thread
    kRunning,    // held by its machine
    kStopAsked,  // the caller or the service's stop asked for its end
    kStopped,    // ended and unlinked: the record is the caller's again
};

struct MappingState {
    QUVO_MAPPING *record;
    QUVO_MAPPING_REQUEST request;
    MappingMachine machine;
    Step step;
    std::int64_t wakeAtMs = 0;
    // The one PCP record of the mapping: a server knows it by its nonce.
    QUVO_PCP_MAPPING pcp{};
    // The gateway that granted it: another one is not asked for the
    // external address that this one gave.
    char pcpGateway[QUVO_MAPPING_ADDRESS_SIZE] = {};
    // The one pinhole record of an IPv6 request: the router knows it by
    // the UniqueID that the last add returned.
    QUVO_UPNP_PINHOLE pinhole{};
    // An IPv6 request's own PCP record and mapping, where the gateway
    // speaks PCP or NAT-PMP rather than UPnP: the record is bound to the
    // host's address that the mapping is for.
    QUVO_PCP6 pcp6{};
    QUVO_PCP6_MAPPING pcp6Mapping{};
    // The address that the mapping points at, as it was made.
    char host[QUVO_MAPPING_ADDRESS_SIZE] = {};
    // The service's connection that the machine last talked through.
    std::uint32_t seenGeneration = 0;
    // An IPv6 request that found PCP at the IPv6 default router itself,
    // without the connection over IPv4.
    bool direct = false;
    bool stopTold = false;
    // Under the service's lock:
    Phase phase = Phase::kQueued;
    MappingState *next = nullptr;

    MappingState(QUVO_MAPPING *owner, const QUVO_MAPPING_REQUEST &asked,
                 const MachineSettings &settings)
        : record(owner), request(asked), machine(settings) {}
};

struct ServiceState {
    std::uint64_t magic = 0;
    QUVO_MAPPING_SETTINGS settings{};
    RouteReader routes = nullptr;
    pthread_t thread{};
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t stopped = PTHREAD_COND_INITIALIZER;
    int wakeFd = -1;
    // Under the lock:
    bool stopAll = false;
    MappingState *mappings = nullptr;
    // The thread's own:
    bool connected = false;
    int via = QUVO_MAPPING_VIA_AUTO;
    QUVO_UPNP upnp{};
    QUVO_PCP pcp{};
    Facts facts{};
    // The last PCP or NAT-PMP connection that was made, as it ended: its
    // server's epoch, kept through the failed searches after it.
    QUVO_PCP pcpBefore{};
    char pcpGatewayBefore[QUVO_MAPPING_ADDRESS_SIZE] = {};
    // Counts the connections made, so that the mappings that asked for a
    // new one while another mapping made it take that one.
    std::uint32_t generation = 0;
    // A move was seen and is under way: not seen again before the next
    // connection.
    bool moving = false;
    bool hasConnectTry = false;
    std::int64_t lastConnectTryMs = 0;
    Answer lastConnect;
    std::uint64_t random = 0;
};

// The request's family and isUnlimited, and the event's pinholeID, came
// out of their records' reserved room: the records and the places of the
// fields before them are those of the first release. The stack's list.h
// redefines offsetof as a cast, which is no constant for clang, hence the
// builtin.
static_assert(sizeof(QUVO_MAPPING_REQUEST) == 64 &&
                  __builtin_offsetof(QUVO_MAPPING_REQUEST, family) == 20 &&
                  __builtin_offsetof(QUVO_MAPPING_REQUEST, isUnlimited) == 24,
              "the request keeps its size and layout");
static_assert(sizeof(QUVO_MAPPING_EVENT) == 312 &&
                  __builtin_offsetof(QUVO_MAPPING_EVENT, pinholeID) == 252,
              "the event keeps its size and layout");
static_assert(sizeof(ServiceState) <= sizeof(QUVO_MAPPING_SERVICE),
              "the service's state fits its record");
static_assert(alignof(ServiceState) <= alignof(QUVO_MAPPING_SERVICE),
              "the service's record is aligned for its state");
static_assert(sizeof(MappingState) <= sizeof(QUVO_MAPPING),
              "a mapping's state fits its record");
static_assert(alignof(MappingState) <= alignof(QUVO_MAPPING),
              "a mapping's record is aligned for its state");

ServiceState *StateOf(QUVO_MAPPING_SERVICE *service) {
    return reinterpret_cast<ServiceState *>(service->opaque);
}

MappingState *StateOf(QUVO_MAPPING *mapping) {
    return reinterpret_cast<MappingState *>(mapping->opaque);
}

bool Running(QUVO_MAPPING_SERVICE *service) {
    return service != nullptr && StateOf(service)->magic == kRunningMagic;
}

// xorshift64*: the spread of renewals needs no more.
std::uint32_t Draw(void *cookie) {
    std::uint64_t &x = static_cast<ServiceState *>(cookie)->random;
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    return static_cast<std::uint32_t>((x * 0x2545F4914F6CDD1DULL) >> 32);
}

void Wake(ServiceState &service) {
    const std::uint64_t one = 1;
    // A full counter wakes the thread all the same.
    if (write(service.wakeFd, &one, sizeof one) < 0) return;
}

int ExternalPortOf(const QUVO_MAPPING_REQUEST &request) {
    return request.externalPort != 0 ? request.externalPort
                                     : request.internalPort;
}

bool IsPcp(int via) {
    return via == QUVO_MAPPING_VIA_PCP || via == QUVO_MAPPING_VIA_NATPMP;
}

bool IsPinhole(const MappingState &mapping) {
    return mapping.request.family == QUVO_MAPPING_FAMILY_IPV6;
}

// Whether the UPnP gateway found names a firewall service for pinholes.
bool OffersPinholes(const ServiceState &service) {
    char url[kTextSize];
    return service.upnp.isInit == 1 &&
           FirewallControlURL(FactsKey(&service.upnp), url);
}

// Between connections nothing is sent, and a UPnP gateway counts as one
// with pinholes: only the events' via depends on it then.
bool OverPcp6(const ServiceState &service, const MappingState &mapping) {
    return IsPinhole(mapping) &&
           (mapping.direct ||
            Pcp6Serves(service.settings.via, service.via,
                       !service.connected || OffersPinholes(service)));
}

int ViaOf(const ServiceState &service, const MappingState &mapping) {
    return OverPcp6(service, mapping) ? QUVO_MAPPING_VIA_PCP : service.via;
}

void CloseConnection(ServiceState &service) {
    if (service.upnp.isInit == 1) QUVOUpnpCleanup(&service.upnp);
    QUVOPcpClose(&service.pcp);
    service.connected = false;
}

// Finds the gateway anew, over the protocols that the settings allow.
Answer Connect(ServiceState &service, const Moment &now) {
    if (service.connected && IsPcp(service.via)) {
        service.pcpBefore = service.pcp;
        CopyText(service.pcpGatewayBefore, service.facts.gateway);
    }
    CloseConnection(service);
    service.hasConnectTry = true;
    service.lastConnectTryMs = now.atMs;
    Answer answer;
    Facts facts;
    if (!ReadFacts(service.settings, service.routes, &facts)) {
        answer.code = QUVO_MAPPING_ERROR_NO_GATEWAY;
        service.lastConnect = answer;
        return answer;
    }
    const int via = FindGatewayAt(
        service.settings.via, service.settings.timeoutMs, facts.host,
        facts.gateway, service.settings.upnpPort, &service.upnp, &service.pcp);
    if (via < 0) {
        answer.code = QUVO_MAPPING_ERROR_NO_ANSWER;
        service.lastConnect = answer;
        return answer;
    }
    // Each exchange is bounded as the search was.
    if (IsPcp(via))
        QUVOPcpTimeoutSet(static_cast<int>(service.settings.timeoutMs),
                          &service.pcp);
    service.connected = true;
    service.via = via;
    service.facts = facts;
    service.moving = false;
    ++service.generation;
    answer.kind = Answer::Kind::kDone;
    answer.canLookUp = via == QUVO_MAPPING_VIA_UPNP;
    answer.restarted =
        IsPcp(via) &&
        PcpRestartedMeanwhile(service.pcpBefore, service.pcpGatewayBefore,
                              service.pcp, facts.gateway);
    service.lastConnect = answer;
    return answer;
}

// An IPv6 request's own search: PCP at the IPv6 default router.
Answer ConnectDirect(const ServiceState &service, MappingState &mapping) {
    LibraryPcp6Host host(static_cast<int>(service.settings.timeoutMs));
    const Answer found = Pcp6Find(host);
    mapping.direct = found.kind == Answer::Kind::kDone;
    return found;
}

// A mapping's request for a new connection: made, unless another mapping
// made one since this one last talked to the gateway, or failed to just
// now.
Answer SharedConnectFor(ServiceState &service, const MappingState &mapping,
                        const Moment &now) {
    if (service.connected && mapping.seenGeneration != service.generation)
        return service.lastConnect;
    if (!service.connected && service.hasConnectTry &&
        now.atMs - service.lastConnectTryMs < kConnectShareMs)
        return service.lastConnect;
    return Connect(service, now);
}

// An IPv6 request over PCP need not wait for the IPv4 search: its router
// may answer PCP over IPv6 alone, and the host may have no IPv4 route.
Answer ConnectFor(ServiceState &service, MappingState &mapping,
                  const Moment &now) {
    mapping.direct = false;
    const bool pcpAsked = service.settings.via == QUVO_MAPPING_VIA_PCP;
    const Answer shared = IsPinhole(mapping) && pcpAsked
                              ? Answer{}
                              : SharedConnectFor(service, mapping, now);
    if (!IsPinhole(mapping) ||
        !Pcp6Direct(service.settings.via, shared.kind == Answer::Kind::kDone))
        return shared;
    return ConnectDirect(service, mapping);
}

void Emit(ServiceState &service, MappingState &mapping,
          const Decision &decision) {
    if (service.settings.callback == nullptr) return;
    for (std::size_t i = 0; i < decision.eventCount; ++i) {
        QUVO_MAPPING_EVENT event = decision.events[i];
        event.pMapping = mapping.record;
        event.via = ViaOf(service, mapping);
        CopyText(event.szInternalIP,
                 mapping.host[0] != '\0' || IsPinhole(mapping)
                     ? mapping.host
                     : service.facts.host);
        CopyText(event.szGateway, service.facts.gateway);
        // Over PCP the router knows the opening by its nonce instead.
        event.pinholeID = IsPinhole(mapping) && !OverPcp6(service, mapping)
                              ? mapping.pinhole.uniqueID
                              : 0;
        service.settings.callback(&event, service.settings.pCookie);
    }
}

// Tells the decision's events and takes its step. A mapping that ended is
// unlinked and handed back: the record must not be touched after that.
void Apply(ServiceState &service, MappingState &mapping,
           const Decision &decision) {
    Emit(service, mapping, decision);
    mapping.step = decision.next;
    if (decision.next.kind == Step::Kind::kWait)
        mapping.wakeAtMs = Now().atMs + decision.next.waitMs;
    if (decision.next.kind != Step::Kind::kEnd) return;
    QUVOPcp6Close(&mapping.pcp6);
    ScopedLock lock(service.mutex);
    for (MappingState **link = &service.mappings; *link != nullptr;
         link = &(*link)->next) {
        if (*link == &mapping) {
            *link = mapping.next;
            break;
        }
    }
    mapping.phase = Phase::kStopped;
    pthread_cond_broadcast(&service.stopped);
}

// The mappings that the thread holds (and that wait, if asked), one after
// another: the list changes only under the lock, and only the thread
// unlinks.
template <typename Visit>
void ForEachRunning(ServiceState &service, bool onlyWaiting, Visit &&visit) {
    MappingState *mapping;
    {
        ScopedLock lock(service.mutex);
        mapping = service.mappings;
    }
    while (mapping != nullptr) {
        MappingState *next;
        bool waiting;
        {
            ScopedLock lock(service.mutex);
            next = mapping->next;
            waiting = mapping->phase == Phase::kRunning;
        }
        if (waiting && !mapping->stopTold &&
            (!onlyWaiting || mapping->step.kind == Step::Kind::kWait))
            visit(*mapping);
        mapping = next;
    }
}

// What the PCP server let this host know in an answer or announcement
// goes to every waiting mapping (except the one whose exchange heard it).
void PassOnNews(ServiceState &service, int events, const MappingState *heard,
                const Moment &now) {
    if (events <= 0) return;
    const bool restarted = (events & QUVO_PCP_EVENT_RESTART) != 0;
    ForEachRunning(service, true, [&](MappingState &mapping) {
        if (&mapping != heard)
            Apply(service, mapping, mapping.machine.News(restarted, now));
    });
}

// An IPv6 request's exchange at this host's global address (which the
// record in use keeps, for the events): a pinhole through the UPnP
// router's firewall, or a PCP mapping asked of the IPv6 default router
// where the gateway speaks PCP or NAT-PMP.
Answer PinholeExchanged(ServiceState &service, MappingState &mapping,
                        const Step &step) {
    if (OverPcp6(service, mapping)) {
        LibraryPcp6Host host(static_cast<int>(service.settings.timeoutMs));
        const Answer answer =
            Pcp6Exchange(host, step.exchange, step.leaseSeconds,
                         &mapping.pcp6Mapping, &mapping.pcp6);
        CopyText(mapping.host, mapping.pcp6.szLocalIP);
        return answer;
    }
    // Over UPnP the PCP record of an earlier connection serves no more;
    // what it opened runs out at the router.
    QUVOPcp6Close(&mapping.pcp6);
    const Answer answer =
        PinholeExchange(kLibraryPinholeCalls, step.exchange, step.leaseSeconds,
                        &mapping.pinhole, &service.upnp);
    CopyText(mapping.host, mapping.pinhole.szInternalClient);
    return answer;
}

Answer Exchanged(ServiceState &service, MappingState &mapping, const Step &step,
                 const Moment &now) {
    if (step.exchange == Exchange::kConnect)
        return ConnectFor(service, mapping, now);
    // Without a connection over IPv4 an IPv6 request searches on its own
    // before its first exchange, rather than failing it unasked.
    if (!service.connected && IsPinhole(mapping) && !mapping.direct &&
        Pcp6Direct(service.settings.via, false)) {
        Answer found = ConnectDirect(service, mapping);
        if (found.kind != Answer::Kind::kDone) {
            found.unsent = true;
            return found;
        }
    }
    if (!service.connected && !mapping.direct) {
        // Nothing to talk through: as after the last search.
        Answer answer = service.lastConnect;
        answer.kind = Answer::Kind::kFailed;
        answer.unsent = true;
        if (answer.code == QUVO_MAPPING_ERROR_NONE)
            answer.code = QUVO_MAPPING_ERROR_NO_ANSWER;
        return answer;
    }
    // Over UPnP the stack alone would wait for a router that drops every
    // packet over two minutes for each action; all the actions of one
    // exchange share its bound.
    const ExchangeDeadline bound(service.settings.timeoutMs);
    if (IsPinhole(mapping)) return PinholeExchanged(service, mapping, step);
    if (step.exchange == Exchange::kAdd || step.exchange == Exchange::kRenew)
        CopyText(mapping.host, service.facts.host);
    if (!IsPcp(service.via)) {
        const UpnpTarget target{
            step.exchange == Exchange::kDeleteOld ? mapping.host
                                                  : service.facts.host,
            ExternalPortOf(mapping.request), mapping.request.internalPort,
            mapping.request.protocol};
        return UpnpExchange(step.exchange, step.leaseSeconds, target,
                            &service.upnp);
    }
    if (step.exchange == Exchange::kAdd || step.exchange == Exchange::kRenew) {
        // With the port required, a server that cannot give the address
        // suggested refuses the mapping (miniupnpd: CANNOT_PROVIDE_EXTERNAL).
        if (std::strcmp(mapping.pcpGateway, service.facts.gateway) != 0)
            mapping.pcp.szExternalIP[0] = '\0';
        CopyText(mapping.pcpGateway, service.facts.gateway);
    }
    return PcpExchange(step.exchange, step.leaseSeconds, &mapping.pcp,
                       &service.pcp);
}

void RunExchange(ServiceState &service, MappingState &mapping) {
    const Step step = mapping.step;
    const Answer answer = Exchanged(service, mapping, step, Now());
    mapping.seenGeneration = service.generation;
    const Moment now = Now();
    Apply(service, mapping, mapping.machine.Answered(answer, now));
    if (!service.connected || !IsPcp(service.via)) return;
    // A restart or a new external address that the answer's epoch showed
    // concerns every mapping on the server.
    const int events =
        service.pcp.pendingEvents &
        (QUVO_PCP_EVENT_RESTART | QUVO_PCP_EVENT_ADDRESS_CHANGED);
    service.pcp.pendingEvents &= ~events;
    PassOnNews(service, events, &mapping, now);
}

// The wait of a mapping ended: first whether this host's address or its
// gateway changed since the last connection, which moves every mapping
// (also while the gateway is being found again: the mapping stood at the
// old place); else its machine goes on.
void RunWake(ServiceState &service, MappingState &mapping) {
    const Moment now = Now();
    Facts facts;
    if (service.facts.host[0] != '\0' && !service.moving &&
        ReadFacts(service.settings, service.routes, &facts)) {
        const bool newGateway =
            std::strcmp(facts.gateway, service.facts.gateway) != 0;
        const bool newHost = std::strcmp(facts.host, service.facts.host) != 0;
        if (newGateway || newHost) {
            service.moving = true;
            const Move move = newGateway ? Move::kGateway : Move::kHostAddress;
            const char *previous =
                newGateway ? service.facts.gateway : service.facts.host;
            ForEachRunning(service, false, [&](MappingState &waiting) {
                // A pinhole stands at this host's IPv6 address, which the
                // IPv4 route does not tell.
                if (move == Move::kGateway || !IsPinhole(waiting))
                    Apply(service, waiting,
                          waiting.machine.Moved(move, previous, now));
            });
            if (move == Move::kGateway || !IsPinhole(mapping)) return;
        }
    }
    LibraryPcp6Host host(static_cast<int>(service.settings.timeoutMs));
    if (IsPinhole(mapping) &&
        (PinholeAddressChanged(kLibraryPinholeCalls, mapping.pinhole) ||
         Pcp6AddressChanged(host, mapping.pcp6))) {
        Apply(service, mapping,
              mapping.machine.Moved(Move::kHostAddress, mapping.host, now));
        return;
    }
    Apply(service, mapping, mapping.machine.Waited(now));
}

enum class Work { kNone, kStart, kStop, kExchange, kWake, kExit };

// The next thing to do, by priority: new mappings, stops, deletes where a
// mapping stood before a move (before the connection moves on), other
// exchanges, ended waits. *until: the earliest wait's end when there is
// nothing to do now.
Work Pick(ServiceState &service, std::int64_t nowMs, MappingState **picked,
          std::int64_t *until) {
    ScopedLock lock(service.mutex);
    if (service.stopAll && service.mappings == nullptr) return Work::kExit;
    Work best = Work::kNone;
    int bestRank = 0;
    *until = nowMs + kLongestPollMs;
    for (MappingState *mapping = service.mappings; mapping != nullptr;
         mapping = mapping->next) {
        if (service.stopAll && mapping->phase != Phase::kStopped)
            mapping->phase = Phase::kStopAsked;
        Work work = Work::kNone;
        int rank = 0;
        if (mapping->phase == Phase::kQueued) {
            work = Work::kStart;
            rank = 5;
        } else if (mapping->phase == Phase::kStopAsked && !mapping->stopTold) {
            work = Work::kStop;
            rank = 4;
        } else if (mapping->step.kind == Step::Kind::kExchange) {
            work = Work::kExchange;
            rank = mapping->step.exchange == Exchange::kDeleteOld ? 3 : 2;
        } else if (mapping->step.kind == Step::Kind::kWait) {
            if (mapping->wakeAtMs <= nowMs) {
                work = Work::kWake;
                rank = 1;
            } else if (mapping->wakeAtMs < *until) {
                *until = mapping->wakeAtMs;
            }
        }
        if (rank > bestRank) {
            best = work;
            bestRank = rank;
            *picked = mapping;
        }
    }
    return best;
}

// Waits until the time, a command, or an announcement.
void Sleep(ServiceState &service, std::int64_t untilMs) {
    const std::int64_t left = untilMs - Now().atMs;
    const int timeout = left <= 0               ? 0
                        : left > kLongestPollMs ? kLongestPollMs
                                                : static_cast<int>(left);
    pollfd fds[2] = {{service.wakeFd, POLLIN, 0}, {-1, POLLIN, 0}};
    const bool listens = service.connected && IsPcp(service.via) &&
                         service.pcp.announceSocket >= 0;
    if (listens) fds[1].fd = service.pcp.announceSocket;
    if (poll(fds, listens ? 2 : 1, timeout) <= 0) return;
    if ((fds[0].revents & POLLIN) != 0) {
        std::uint64_t count;
        if (read(service.wakeFd, &count, sizeof count) < 0) return;
    }
    if (listens && (fds[1].revents & POLLIN) != 0)
        PassOnNews(service, QUVOPcpEventWait(0, &service.pcp), nullptr, Now());
}

void Serve(ServiceState &service) {
    Connect(service, Now());
    for (;;) {
        MappingState *mapping = nullptr;
        std::int64_t until = 0;
        const Moment now = Now();
        switch (Pick(service, now.atMs, &mapping, &until)) {
            case Work::kExit:
                return;
            case Work::kNone:
                Sleep(service, until);
                break;
            case Work::kStart: {
                {
                    ScopedLock lock(service.mutex);
                    mapping->phase = Phase::kRunning;
                }
                mapping->seenGeneration = service.generation;
                Apply(service, *mapping,
                      mapping->machine.Start(
                          !service.connected || !IsPcp(service.via), now));
                break;
            }
            case Work::kStop:
                mapping->stopTold = true;
                Apply(service, *mapping, mapping->machine.StopRequested(now));
                break;
            case Work::kExchange:
                RunExchange(service, *mapping);
                break;
            case Work::kWake:
                RunWake(service, *mapping);
                break;
        }
    }
}

void *Thread(void *state) {
    ServiceState &service = *static_cast<ServiceState *>(state);
    Serve(service);
    CloseConnection(service);
    return nullptr;
}

// A text field of the settings: ended within its room, and (for the
// gateway) empty or an IPv4 address.
template <std::size_t N>
bool Ended(const char (&text)[N]) {
    return std::memchr(text, '\0', N) != nullptr;
}

bool ValidSettings(const QUVO_MAPPING_SETTINGS &settings) {
    in_addr gateway{};
    return settings.via >= QUVO_MAPPING_VIA_AUTO &&
           settings.via <= QUVO_MAPPING_VIA_NATPMP &&
           Ended(settings.szInterface) && Ended(settings.szGateway) &&
           (settings.szGateway[0] == '\0' ||
            (inet_pton(AF_INET, settings.szGateway, &gateway) == 1 &&
             gateway.s_addr != 0));
}

bool ValidRequest(const QUVO_MAPPING_REQUEST &request, int via) {
    if (request.family == QUVO_MAPPING_FAMILY_IPV6 &&
        via == QUVO_MAPPING_VIA_NATPMP) {
        UPNPC_ERROR_TEXT(
            "mapping service: NAT-PMP maps IPv4 only; IPv6 takes UPnP or PCP");
        return false;
    }
    const bool familyServed = request.family == QUVO_MAPPING_FAMILY_IPV4 ||
                              request.family == QUVO_MAPPING_FAMILY_IPV6;
    return familyServed &&
           (request.protocol == QUVO_MAPPING_PROTOCOL_TCP ||
            request.protocol == QUVO_MAPPING_PROTOCOL_UDP) &&
           request.internalPort >= 1 && request.internalPort <= 65535 &&
           request.externalPort >= 0 && request.externalPort <= 65535;
}

}  // namespace

int StartService(const QUVO_MAPPING_SETTINGS *pSettings, RouteReader reader,
                 QUVO_MAPPING_SERVICE *pService) {
    if (pSettings == nullptr || pService == nullptr ||
        !ValidSettings(*pSettings)) {
        UPNPC_ERROR_TEXT("mapping service: bad settings");
        return -1;
    }
    if (__atomic_exchange_n(&gServiceTaken, 1, __ATOMIC_ACQ_REL) != 0) {
        UPNPC_ERROR_TEXT("mapping service: one runs already in this process");
        return -1;
    }
    std::memset(pService, 0, sizeof *pService);
    ServiceState *service = new (pService->opaque) ServiceState;
    service->settings = *pSettings;
    service->routes = reader;
    QUVO_MAPPING_SETTINGS &settings = service->settings;
    if (settings.timeoutMs == 0) settings.timeoutMs = kDefaultTimeoutMs;
    if (settings.intervalSeconds == 0)
        settings.intervalSeconds = kDefaultIntervalSeconds;
    const Moment now = Now();
    // Any odd seed does; each process's own.
    service->random =
        ((static_cast<std::uint64_t>(now.atMs) * 0x9E3779B97F4A7C15ULL) ^
         static_cast<std::uint64_t>(now.wallMs) ^
         reinterpret_cast<std::uintptr_t>(pService)) |
        1;
    service->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (service->wakeFd >= 0) {
        service->magic = kRunningMagic;
        if (pthread_create(&service->thread, nullptr, Thread, service) == 0)
            return 0;
        service->magic = 0;
        close(service->wakeFd);
    }
    UPNPC_ERROR_TEXT("mapping service: its thread did not start");
    __atomic_store_n(&gServiceTaken, 0, __ATOMIC_RELEASE);
    return -1;
}

}  // namespace upnpclient::service

using namespace upnpclient;
using namespace upnpclient::service;

extern "C" UPNPCLIENT_API int QUVOMappingServiceStart(
    const QUVO_MAPPING_SETTINGS *pSettings, QUVO_MAPPING_SERVICE *pService) {
    return StartService(pSettings, QUVOUpnpRouteGet, pService);
}

extern "C" UPNPCLIENT_API void QUVOMappingServiceStop(
    QUVO_MAPPING_SERVICE *pService) {
    if (!Running(pService)) return;
    ServiceState &service = *StateOf(pService);
    {
        ScopedLock lock(service.mutex);
        service.stopAll = true;
    }
    Wake(service);
    pthread_join(service.thread, nullptr);
    close(service.wakeFd);
    pthread_cond_destroy(&service.stopped);
    pthread_mutex_destroy(&service.mutex);
    service.magic = 0;
    __atomic_store_n(&gServiceTaken, 0, __ATOMIC_RELEASE);
}

extern "C" UPNPCLIENT_API int QUVOMappingStart(
    const QUVO_MAPPING_REQUEST *pRequest, QUVO_MAPPING *pMapping,
    QUVO_MAPPING_SERVICE *pService) {
    if (pRequest == nullptr || pMapping == nullptr || !Running(pService) ||
        !ValidRequest(*pRequest, StateOf(pService)->settings.via)) {
        UPNPC_ERROR_TEXT("mapping service: bad mapping request");
        return -1;
    }
    ServiceState &service = *StateOf(pService);
    QUVO_MAPPING_REQUEST request = *pRequest;
    if (request.leaseSeconds == 0) request.leaseSeconds = kDefaultLeaseSeconds;
    // A pinhole opens the port itself to the outside.
    if (request.family == QUVO_MAPPING_FAMILY_IPV6)
        request.externalPort = request.internalPort;
    // A pinhole's lease is 1 s to a day: it has no way to ask for none.
    const bool unlimited =
        request.isUnlimited == 1 && request.family == QUVO_MAPPING_FAMILY_IPV4;
    const MachineSettings settings{request.protocol,
                                   request.internalPort,
                                   request.externalPort,
                                   request.leaseSeconds,
                                   service.settings.intervalSeconds,
                                   Draw,
                                   &service,
                                   unlimited};
    std::memset(pMapping, 0, sizeof *pMapping);
    MappingState *mapping =
        new (pMapping->opaque) MappingState(pMapping, request, settings);
    mapping->pcp.protocol = request.protocol;
    mapping->pcp.internalPort = request.internalPort;
    mapping->pcp.externalPort = request.externalPort;
    mapping->pcp.isPortRequired = request.isPortRequired == 1 ? 1 : 0;
    mapping->pinhole.internalPort = request.internalPort;
    mapping->pinhole.protocol = request.protocol;
    mapping->pcp6Mapping.protocol = request.protocol;
    mapping->pcp6Mapping.internalPort = request.internalPort;
    mapping->pcp6Mapping.externalPort = request.internalPort;
    {
        ScopedLock lock(service.mutex);
        if (service.stopAll) return -1;
        MappingState **link = &service.mappings;
        while (*link != nullptr) link = &(*link)->next;
        *link = mapping;
    }
    Wake(service);
    return 0;
}

extern "C" UPNPCLIENT_API void QUVOMappingStop(QUVO_MAPPING *pMapping,
                                               QUVO_MAPPING_SERVICE *pService) {
    if (pMapping == nullptr || !Running(pService)) return;
    ServiceState &service = *StateOf(pService);
    MappingState *mapping = StateOf(pMapping);
    ScopedLock lock(service.mutex);
    bool linked = false;
    for (MappingState *held = service.mappings; held != nullptr;
         held = held->next)
        linked = linked || held == mapping;
    if (!linked) return;
    mapping->phase = Phase::kStopAsked;
    Wake(service);
    while (mapping->phase != Phase::kStopped)
        pthread_cond_wait(&service.stopped, &service.mutex);
}
