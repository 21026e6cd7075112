// SPDX-License-Identifier: BSD-3-Clause
// Probing, mapping, renewing and deleting through the default gateway's
// PCP or NAT-PMP server, and the record's lifecycle.
#include "pcp/client.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <unistd.h>

#include <cstring>
#include <type_traits>

#include "code_trail.h"
#include "host/ipv6_host.h"
#include "host/route_lookup.h"
#include "log.h"
#include "pcp/epoch.h"
#include "pcp/exchange.h"
#include "pcp/udp_transport.h"
#include "pcp/wire.h"
#include "text.h"

namespace upnpclient::pcp {

namespace {

// The mapping of the discard port that PCP's external address comes from,
// and how long it is asked for (it is deleted at once).
constexpr std::uint16_t kDiscardPort = 9;
constexpr std::uint32_t kProbeLifetime = 60;

enum class Request { kProbe, kMap, kExternalAddress };

const char *VersionName(int version) {
    return version == QUVO_PCP_VERSION_PCP ? "PCP" : "NAT-PMP";
}

std::size_t Encode(std::uint8_t version, Request request, const Address &local,
                   const MapRequest *map, std::uint8_t *out,
                   std::size_t capacity, std::uint8_t *opcode) {
    if (version == kPcpVersion) {
        *opcode = request == Request::kMap ? kPcpMap : kPcpAnnounce;
        return request == Request::kMap
                   ? EncodePcpMap(local, *map, out, capacity)
                   : EncodePcpAnnounce(local, out, capacity);
    }
    if (request == Request::kMap) {
        *opcode = map->protocol == QUVO_PCP_PROTOCOL_TCP ? kNatPmpMapTcp
                                                         : kNatPmpMapUdp;
        return EncodeNatPmpMap(*map, out, capacity);
    }
    *opcode = kNatPmpExternalAddress;
    return EncodeNatPmpExternalAddress(out, capacity);
}

// One request in one version. The server's result in PCP's numbering, or
// a QUVO_PCP_RESULT_* of the library's own; *natPmpServer when a NAT-PMP
// server answered a PCP request that it does not speak PCP.
template <typename Record>
int AskInVersion(Transport &transport, Record *record, std::uint8_t version,
                 Request request, const MapRequest *map, Answer *answer,
                 bool *natPmpServer) {
    Address local{}, gateway{};
    if (!ParseAddress(record->szLocalIP, &local) ||
        !ParseAddress(record->szGateway, &gateway))
        return QUVO_PCP_RESULT_LOCAL_FAILURE;
    std::uint8_t message[kMaxRequestSize];
    std::uint8_t opcode = 0;
    const std::size_t length =
        Encode(version, request, local, map, message, sizeof message, &opcode);
    const Expectation expected{gateway, version, opcode,
                               request == Request::kMap ? map : nullptr};
    // Only PCP's refusals say for how long they hold.
    const bool holdsRefusals =
        version == kPcpVersion && request == Request::kMap;
    Refusals &refusals = transport.HeldRefusals();
    int heldCode = 0;
    std::int64_t heldMs = 0;
    if (holdsRefusals &&
        refusals.Holds(gateway, message, length, transport.NowMs(), &heldCode,
                       &heldMs)) {
        UPNPC_INFO(
            "[Flow] PCP request not sent: the server refused the same one "
            "with %s, for %lld s more",
            QUVOPcpResultName(heldCode),
            static_cast<long long>((heldMs + 999) / 1000));
        return heldCode;
    }
    switch (Exchange(transport, expected, message, length, answer)) {
        case Outcome::kAnswered:
            break;
        case Outcome::kOlderVersion:
            *natPmpServer = answer->version == kNatPmpVersion;
            return QUVO_PCP_RESULT_UNSUPP_VERSION;
        case Outcome::kNoAnswer:
            return QUVO_PCP_RESULT_NO_ANSWER;
        case Outcome::kRefused:
            return QUVO_PCP_RESULT_NO_SERVER;
        case Outcome::kFailed:
            return QUVO_PCP_RESULT_LOCAL_FAILURE;
    }
    NoteServerState(transport, record, version, answer->epoch);
    if (answer->hasExternalAddress)
        NoteExternalAddress(record, answer->externalAddress);
    if (holdsRefusals && answer->resultCode != 0)
        refusals.Note(gateway, *map, message, length, answer->resultCode,
                      answer->lifetime, transport.NowMs());
    else if (holdsRefusals)
        refusals.Forget(gateway, *map);
    return CommonResultCode(version, answer->resultCode);
}

// One request in the wanted version; with QUVO_PCP_VERSION_ANY in the
// version the server is known to speak, or else PCP first and NAT-PMP
// when a NAT-PMP server says that it does not speak PCP. The result as
// AskInVersion() gives it; *used: the version that answered last. Whether
// the result is the operation's, for lastResult, is the caller's to say.
template <typename Record>
int Ask(Transport &transport, Record *record, int wanted, Request request,
        const MapRequest *map, Answer *answer, int *used) {
    const int known = wanted == QUVO_PCP_VERSION_ANY ? record->version : wanted;
    bool natPmpServer = false;
    *used = known == QUVO_PCP_VERSION_ANY ? QUVO_PCP_VERSION_PCP : known;
    int result =
        AskInVersion(transport, record, static_cast<std::uint8_t>(*used),
                     request, map, answer, &natPmpServer);
    if (known == QUVO_PCP_VERSION_ANY && natPmpServer) {
        UPNPC_INFO_TEXT("[Flow] the gateway speaks NAT-PMP, not PCP");
        *used = QUVO_PCP_VERSION_NATPMP;
        result = AskInVersion(transport, record, kNatPmpVersion, request, map,
                              answer, &natPmpServer);
    }
    // A server that answered in a version speaks it.
    if (record->version == QUVO_PCP_VERSION_ANY && result >= 0 &&
        result != QUVO_PCP_RESULT_UNSUPP_VERSION)
        record->version = *used;
    return result;
}

bool IsZero(const std::uint8_t (&nonce)[kNonceSize]) {
    for (const std::uint8_t byte : nonce)
        if (byte != 0) return false;
    return true;
}

template <typename Mapping>
bool ValidMapping(const Mapping *mapping) {
    return (mapping->protocol == QUVO_PCP_PROTOCOL_TCP ||
            mapping->protocol == QUVO_PCP_PROTOCOL_UDP) &&
           mapping->internalPort >= 1 && mapping->internalPort <= 65535 &&
           IsPort(mapping->externalPort);
}

// The request for a mapping record: its identity, and as suggestion the
// external port and address it holds (what the server granted last time).
template <typename Mapping>
MapRequest RequestFor(const Mapping &mapping, std::uint32_t lifetime,
                      bool preferFailure) {
    MapRequest request{};
    std::memcpy(request.nonce, mapping.nonce, kNonceSize);
    request.protocol = static_cast<std::uint8_t>(mapping.protocol);
    request.internalPort = static_cast<std::uint16_t>(mapping.internalPort);
    request.externalPort = static_cast<std::uint16_t>(mapping.externalPort);
    if (mapping.szExternalIP[0] != '\0')
        ParseAddress(mapping.szExternalIP, &request.externalAddress);
    request.lifetime = lifetime;
    request.preferFailure = preferFailure;
    return request;
}

const char *ProtocolName(int protocol) {
    return protocol == QUVO_PCP_PROTOCOL_TCP ? "TCP" : "UDP";
}

// Refuses a mapping record that cannot be sent; says so in its result.
template <typename Record, typename Mapping>
bool Refused(const Record *record, Mapping *mapping) {
    if (mapping == nullptr || !Usable(record)) {
        if (mapping != nullptr)
            mapping->resultCode = QUVO_PCP_RESULT_LOCAL_FAILURE;
        return true;
    }
    if (ValidMapping(mapping)) return false;
    UPNPC_ERROR(
        "PCP mapping of protocol %d, internal port %d, external port "
        "%d cannot be asked for",
        mapping->protocol, mapping->internalPort, mapping->externalPort);
    mapping->resultCode = QUVO_PCP_RESULT_LOCAL_FAILURE;
    return true;
}

}  // namespace

template <typename Record>
bool Usable(const Record *record) {
    if (record != nullptr && record->isOpen == 1) return true;
    UPNPC_ERROR_TEXT("PCP record is not open");
    return false;
}

template <typename Record>
void NoteExternalAddress(Record *record, const Address &address) {
    char text[sizeof record->szExternalIP];
    FormatAddress(address, text, sizeof text);
    if (record->szExternalIP[0] != '\0' &&
        std::strcmp(record->szExternalIP, text) != 0) {
        UPNPC_INFO(
            "[Flow] the gateway's external address changed from %s to %s",
            record->szExternalIP, text);
        record->pendingEvents |= QUVO_PCP_EVENT_ADDRESS_CHANGED;
    }
    CopyText(record->szExternalIP, text);
}

template <typename Record>
void NoteServerState(Transport &transport, Record *record, std::uint8_t version,
                     std::uint32_t epoch) {
    EpochState state{record->hasEpoch == 1, record->serverEpoch,
                     record->clientEpochMs};
    if (!CheckEpoch(version == kPcpVersion, epoch, transport.NowMs(), &state)) {
        UPNPC_INFO(
            "[Flow] the %s server's epoch %u says that it lost its "
            "mappings (last seen %u)",
            VersionName(version), epoch, record->serverEpoch);
        record->pendingEvents |= QUVO_PCP_EVENT_RESTART;
    }
    record->hasEpoch = 1;
    record->serverEpoch = state.serverSeconds;
    record->clientEpochMs = state.clientMs;
}

// Writes the code that the trail noted, if any, into the record's
// lastResult; returns result.
template <typename Record>
int PublishResult(const CodeTrail &trail, int result, Record *record) {
    return trail.Publish(result,
                         [record](int code) { record->lastResult = code; });
}

// The operations' steps take a usable record and a mapping that can be
// asked for, and note the result that the operation ends with.

template <typename Record>
int ProbeStep(Transport &transport, int version, Record *record,
              CodeTrail *trail) {
    // NAT-PMP is IPv4's alone.
    constexpr bool kNatPmpToo = std::is_same_v<Record, QUVO_PCP>;
    if (version != QUVO_PCP_VERSION_ANY && version != QUVO_PCP_VERSION_PCP &&
        (!kNatPmpToo || version != QUVO_PCP_VERSION_NATPMP)) {
        trail->Note(QUVO_PCP_RESULT_LOCAL_FAILURE);
        return -1;
    }
    Answer answer{};
    int used = 0;
    const int result = Ask(transport, record, version, Request::kProbe, nullptr,
                           &answer, &used);
    trail->Note(result);
    UPNPC_INFO("[Flow] %s probe of %s: %s", VersionName(used),
               record->szGateway, QUVOPcpResultName(result));
    return result == QUVO_PCP_RESULT_SUCCESS ? 0 : -1;
}

template <typename Mapping, typename Record>
int DeleteStep(Transport &transport, Mapping *mapping, Record *record,
               CodeTrail *trail) {
    const MapRequest request = RequestFor(*mapping, 0, false);
    Answer answer{};
    int used = 0;
    const int result = Ask(transport, record, QUVO_PCP_VERSION_ANY,
                           Request::kMap, &request, &answer, &used);
    trail->Note(result);
    mapping->version = used;
    mapping->resultCode = result;
    UPNPC_INFO("[Flow] %s delete of %s port %d: %s", VersionName(used),
               ProtocolName(mapping->protocol), mapping->externalPort,
               QUVOPcpResultName(result));
    if (result != QUVO_PCP_RESULT_SUCCESS) return -1;
    mapping->lifetime = 0;
    return 0;
}

template <typename Mapping, typename Record>
int AddStep(Transport &transport, Mapping *mapping, Record *record,
            CodeTrail *trail) {
    if (mapping->lifetime == 0) {
        UPNPC_ERROR_TEXT("PCP mapping asked for a lifetime of 0");
        mapping->resultCode = QUVO_PCP_RESULT_LOCAL_FAILURE;
        return -1;
    }
    if (IsZero(mapping->nonce) &&
        !transport.RandomBytes(mapping->nonce, kNonceSize)) {
        mapping->resultCode = QUVO_PCP_RESULT_LOCAL_FAILURE;
        return -1;
    }
    const int suggested = mapping->externalPort;
    const bool portRequired = mapping->isPortRequired == 1 && suggested != 0;
    MapRequest request = RequestFor(*mapping, mapping->lifetime, portRequired);
    Answer answer{};
    int used = 0;
    int result = Ask(transport, record, QUVO_PCP_VERSION_ANY, Request::kMap,
                     &request, &answer, &used);
    // A server that does not take PREFER_FAILURE is asked without it; the
    // port is then checked here.
    if (result == QUVO_PCP_RESULT_UNSUPP_OPTION && request.preferFailure) {
        request.preferFailure = false;
        result = Ask(transport, record, QUVO_PCP_VERSION_ANY, Request::kMap,
                     &request, &answer, &used);
    }
    // RFC 6887 section 15: a lifetime of 0 means that the server holds no
    // mapping, whatever the result says.
    if (result == QUVO_PCP_RESULT_SUCCESS && answer.lifetime == 0)
        result = QUVO_PCP_RESULT_NOT_MAPPED;
    trail->Note(result);
    mapping->version = used;
    mapping->resultCode = result;
    if (result != QUVO_PCP_RESULT_SUCCESS) {
        UPNPC_ERROR("%s mapping of %s port %d refused: %s", VersionName(used),
                    ProtocolName(mapping->protocol), suggested,
                    QUVOPcpResultName(result));
        return -1;
    }
    mapping->externalPort = answer.externalPort;
    mapping->lifetime = answer.lifetime;
    if (answer.hasExternalAddress) {
        FormatAddress(answer.externalAddress, mapping->szExternalIP,
                      sizeof mapping->szExternalIP);
    } else {
        // NAT-PMP's mapping answer has no address: the record's, or ask.
        // The question is the mapping's helper, and its result not the
        // operation's.
        if (record->szExternalIP[0] == '\0') {
            Answer addressAnswer{};
            int addressVersion = 0;
            Ask(transport, record, QUVO_PCP_VERSION_NATPMP,
                Request::kExternalAddress, nullptr, &addressAnswer,
                &addressVersion);
        }
        CopyText(mapping->szExternalIP, record->szExternalIP);
    }
    UPNPC_INFO(
        "[Flow] %s mapping of %s port %d to %s:%d: external %s:%d for "
        "%u s",
        VersionName(used), ProtocolName(mapping->protocol), suggested,
        record->szLocalIP, mapping->internalPort, mapping->szExternalIP,
        mapping->externalPort, mapping->lifetime);
    if (portRequired && mapping->externalPort != suggested) {
        UPNPC_ERROR("the gateway offered port %d instead of %d; deleting it",
                    mapping->externalPort, suggested);
        if (!Refused(record, mapping))
            DeleteStep(transport, mapping, record, trail);
        mapping->externalPort = suggested;
        mapping->resultCode = QUVO_PCP_RESULT_CANNOT_PROVIDE_EXTERNAL;
        trail->Note(mapping->resultCode);
        return -1;
    }
    return 0;
}

template <typename Record>
int Probe(Transport &transport, int version, Record *record) {
    if (!Usable(record)) return -1;
    CodeTrail trail;
    return PublishResult(trail, ProbeStep(transport, version, record, &trail),
                         record);
}

// A step on a mapping as its operation: the mapping checked, lastResult
// written once, at the end.
template <typename Mapping, typename Record>
int OnMapping(int (*step)(Transport &, Mapping *, Record *, CodeTrail *),
              Transport &transport, Mapping *mapping, Record *record) {
    if (Refused(record, mapping)) return -1;
    CodeTrail trail;
    return PublishResult(trail, step(transport, mapping, record, &trail),
                         record);
}

template <typename Mapping, typename Record>
int MappingDelete(Transport &transport, Mapping *mapping, Record *record) {
    return OnMapping(DeleteStep<Mapping, Record>, transport, mapping, record);
}

template <typename Mapping, typename Record>
int MappingAdd(Transport &transport, Mapping *mapping, Record *record) {
    return OnMapping(AddStep<Mapping, Record>, transport, mapping, record);
}

template <typename Mapping, typename Record>
int RetryAfter(Transport &transport, const Mapping *mapping,
               const Record *record) {
    Address gateway{};
    if (mapping == nullptr || record == nullptr ||
        !ParseAddress(record->szGateway, &gateway))
        return -1;
    const MapRequest request = RequestFor(*mapping, 0, false);
    const std::int64_t leftMs = transport.HeldRefusals().LeftForMapping(
        gateway, request, transport.NowMs());
    return static_cast<int>((leftMs + 999) / 1000);
}

namespace {

int ExternalIPStep(Transport &transport, char *text, int size, QUVO_PCP *record,
                   CodeTrail *trail) {
    if (record->version == QUVO_PCP_VERSION_ANY &&
        ProbeStep(transport, QUVO_PCP_VERSION_ANY, record, trail) != 0)
        return -1;
    if (record->version == QUVO_PCP_VERSION_NATPMP) {
        Answer answer{};
        int used = 0;
        const int result =
            Ask(transport, record, QUVO_PCP_VERSION_NATPMP,
                Request::kExternalAddress, nullptr, &answer, &used);
        trail->Note(result);
        if (result != QUVO_PCP_RESULT_SUCCESS || !answer.hasExternalAddress)
            return -1;
        char address[sizeof record->szExternalIP];
        FormatAddress(answer.externalAddress, address, sizeof address);
        CopyText(text, static_cast<std::size_t>(size), address);
        return 0;
    }
    // PCP has no question for the address alone: a short mapping of the
    // discard port tells it, and is deleted again. The operation ends with
    // the mapping's result, not the deletion's.
    QUVO_PCP_MAPPING probe{};
    probe.protocol = QUVO_PCP_PROTOCOL_UDP;
    probe.internalPort = kDiscardPort;
    probe.lifetime = kProbeLifetime;
    if (AddStep(transport, &probe, record, trail) != 0) return -1;
    CodeTrail deletion;
    if (DeleteStep(transport, &probe, record, &deletion) != 0)
        UPNPC_ERROR_TEXT("failed to delete the PCP mapping of UDP port 9");
    CopyText(text, static_cast<std::size_t>(size), probe.szExternalIP);
    return 0;
}

}  // namespace

int ExternalIPGet(Transport &transport, char *text, int size,
                  QUVO_PCP *record) {
    if (text == nullptr || size < 1 || !Usable(record)) return -1;
    CodeTrail trail;
    return PublishResult(
        trail, ExternalIPStep(transport, text, size, record, &trail), record);
}

template bool Usable(const QUVO_PCP *);
template bool Usable(const QUVO_PCP6 *);
template void NoteServerState(Transport &, QUVO_PCP *, std::uint8_t,
                              std::uint32_t);
template void NoteServerState(Transport &, QUVO_PCP6 *, std::uint8_t,
                              std::uint32_t);
template void NoteExternalAddress(QUVO_PCP *, const Address &);
template void NoteExternalAddress(QUVO_PCP6 *, const Address &);
template int Probe(Transport &, int, QUVO_PCP *);
template int Probe(Transport &, int, QUVO_PCP6 *);
template int MappingAdd(Transport &, QUVO_PCP_MAPPING *, QUVO_PCP *);
template int MappingAdd(Transport &, QUVO_PCP6_MAPPING *, QUVO_PCP6 *);
template int MappingDelete(Transport &, QUVO_PCP_MAPPING *, QUVO_PCP *);
template int MappingDelete(Transport &, QUVO_PCP6_MAPPING *, QUVO_PCP6 *);
template int RetryAfter(Transport &, const QUVO_PCP_MAPPING *,
                        const QUVO_PCP *);
template int RetryAfter(Transport &, const QUVO_PCP6_MAPPING *,
                        const QUVO_PCP6 *);

}  // namespace upnpclient::pcp

using namespace upnpclient;
using namespace upnpclient::pcp;

namespace {

// The server and the local address, each given or else from the kernel's
// route: to the given server for the local address, to the internet for
// the server, which is the route's gateway or, on a tunnel without one,
// the link's peer.
Address FromInAddr(const in_addr &address) {
    const auto *at = reinterpret_cast<const std::uint8_t *>(&address);
    return Ipv4Address(at[0], at[1], at[2], at[3]);
}

bool FindServer(const char *server, const char *local, Address *serverAddress,
                Address *localAddress) {
    const bool serverGiven = server != nullptr && server[0] != '\0';
    const bool localGiven = local != nullptr && local[0] != '\0';
    if ((serverGiven &&
         (!ParseAddress(server, serverAddress) || !IsIpv4(*serverAddress))) ||
        (localGiven &&
         (!ParseAddress(local, localAddress) || !IsIpv4(*localAddress)))) {
        UPNPC_ERROR_TEXT("PCP: the server or local address is not IPv4");
        return false;
    }
    if (serverGiven && localGiven) return true;
    in_addr destination{};
    inet_pton(AF_INET, serverGiven ? server : kPublicDestination, &destination);
    Route route{};
    if (!LookUpRoute(destination, nullptr, &route)) {
        UPNPC_ERROR_TEXT("PCP: no route to the gateway");
        return false;
    }
    if (!localGiven) *localAddress = FromInAddr(route.facts.source);
    if (serverGiven) return true;
    const in_addr *hop = NextHop(route);
    if (hop == nullptr) {
        UPNPC_ERROR(
            "PCP: the default route through %s has no gateway: give "
            "the server's address",
            route.interfaceName);
        return false;
    }
    *serverAddress = FromInAddr(*hop);
    return true;
}

// A record before it opens: nothing held, no sockets.
template <typename Record>
void Reset(Record *record, int version) {
    *record = Record{};
    record->version = version;
    record->requestSocket = -1;
    record->announceSocket = -1;
    record->lastResult = QUVO_PCP_RESULT_LOCAL_FAILURE;
}

// Names the server and the local address in the record and opens the
// socket for its requests.
template <typename Record>
bool OpenRequests(Record *record, const Address &gateway, const Address &local,
                  std::uint32_t scopeId) {
    FormatAddress(gateway, record->szGateway, sizeof record->szGateway);
    FormatAddress(local, record->szLocalIP, sizeof record->szLocalIP);
    record->requestSocket = OpenRequestSocket(local, gateway, scopeId);
    return record->requestSocket >= 0;
}

template <typename Record>
void CloseRecord(Record *record) {
    if (record == nullptr || record->isOpen != 1) return;
    if (record->requestSocket >= 0) close(record->requestSocket);
    if (record->announceSocket >= 0) close(record->announceSocket);
    record->requestSocket = -1;
    record->announceSocket = -1;
    record->isOpen = 0;
}

template <typename Record>
int TimeoutSet(int timeoutMs, Record *record) {
    if (!Usable(record)) return -1;
    return SetExchangeLimit(record->requestSocket, timeoutMs) ? 0 : -1;
}

// A mapping operation on the record's sockets. A null record gets no
// transport; every operation refuses a closed one.
template <typename Mapping, typename Record>
int OnSockets(int (*operation)(Transport &, Mapping *, Record *),
              Mapping *mapping, Record *record) {
    if (record == nullptr) {
        Refused(record, mapping);  // says so in the mapping's result
        return -1;
    }
    UdpTransport transport(*record);
    return operation(transport, mapping, record);
}

}  // namespace

extern "C" UPNPCLIENT_API int QUVOPcpOpenEx(const char *szServer,
                                            const char *szLocalIP,
                                            QUVO_PCP *pPcp) {
    if (pPcp == nullptr) return -1;
    Reset(pPcp, QUVO_PCP_VERSION_ANY);
    Address gatewayAddress{}, localAddress{};
    if (!FindServer(szServer, szLocalIP, &gatewayAddress, &localAddress) ||
        !OpenRequests(pPcp, gatewayAddress, localAddress, 0))
        return -1;
    pPcp->announceSocket = OpenAnnouncementSocket(localAddress);
    pPcp->isOpen = 1;
    pPcp->lastResult = QUVO_PCP_RESULT_SUCCESS;
    UPNPC_INFO("[Flow] PCP and NAT-PMP: gateway %s:%d from %s%s",
               pPcp->szGateway, QUVO_PCP_SERVER_PORT, pPcp->szLocalIP,
               pPcp->announceSocket < 0 ? ", without announcements" : "");
    return 0;
}

extern "C" UPNPCLIENT_API int QUVOPcpOpen(QUVO_PCP *pPcp) {
    return QUVOPcpOpenEx(nullptr, nullptr, pPcp);
}

extern "C" UPNPCLIENT_API void QUVOPcpClose(QUVO_PCP *pPcp) {
    CloseRecord(pPcp);
}

extern "C" UPNPCLIENT_API int QUVOPcpProbe(int version, QUVO_PCP *pPcp) {
    if (pPcp == nullptr) return -1;
    UdpTransport transport(*pPcp);
    return Probe(transport, version, pPcp);
}

extern "C" UPNPCLIENT_API int QUVOPcpExternalIPGet(char *szExternalIP,
                                                   int bufSize,
                                                   QUVO_PCP *pPcp) {
    if (pPcp == nullptr) return -1;
    UdpTransport transport(*pPcp);
    return ExternalIPGet(transport, szExternalIP, bufSize, pPcp);
}

extern "C" UPNPCLIENT_API int QUVOPcpPortMappingAdd(QUVO_PCP_MAPPING *pMapping,
                                                    QUVO_PCP *pPcp) {
    return OnSockets(MappingAdd<QUVO_PCP_MAPPING, QUVO_PCP>, pMapping, pPcp);
}

extern "C" UPNPCLIENT_API int QUVOPcpTimeoutSet(int timeoutMs, QUVO_PCP *pPcp) {
    return TimeoutSet(timeoutMs, pPcp);
}

extern "C" UPNPCLIENT_API int QUVOPcpPortMappingRetryAfterGet(
    const QUVO_PCP_MAPPING *pMapping, const QUVO_PCP *pPcp) {
    if (pPcp == nullptr) return -1;
    UdpTransport transport(*pPcp);
    return RetryAfter(transport, pMapping, pPcp);
}

extern "C" UPNPCLIENT_API int QUVOPcpPortMappingDelete(
    QUVO_PCP_MAPPING *pMapping, QUVO_PCP *pPcp) {
    return OnSockets(MappingDelete<QUVO_PCP_MAPPING, QUVO_PCP>, pMapping, pPcp);
}

extern "C" UPNPCLIENT_API int QUVOPcp6Open(QUVO_PCP6 *pPcp) {
    if (pPcp == nullptr) return -1;
    Reset(pPcp, QUVO_PCP_VERSION_PCP);
    in6_addr router{}, local{};
    char interfaceName[16] = {};
    // RFC 6887 section 8.1: the server is the default router; the mapping
    // is for the host's stable global address on the router's link.
    if (!DefaultRoute(&router, interfaceName) ||
        !StableAddressOn(interfaceName, in6addr_any, &local))
        return -1;
    Address gatewayAddress{}, localAddress{};
    std::memcpy(gatewayAddress.bytes, &router, 16);
    std::memcpy(localAddress.bytes, &local, 16);
    if (IN6_IS_ADDR_LINKLOCAL(&router)) {
        pPcp->scopeId = if_nametoindex(interfaceName);
        if (pPcp->scopeId == 0) {
            UPNPC_ERROR("PCP: no index for the interface %s", interfaceName);
            return -1;
        }
    }
    if (!OpenRequests(pPcp, gatewayAddress, localAddress, pPcp->scopeId))
        return -1;
    pPcp->isOpen = 1;
    pPcp->lastResult = QUVO_PCP_RESULT_SUCCESS;
    UPNPC_INFO("[Flow] PCP over IPv6: router %s%%%s port %d from %s",
               pPcp->szGateway, interfaceName, QUVO_PCP_SERVER_PORT,
               pPcp->szLocalIP);
    return 0;
}

extern "C" UPNPCLIENT_API void QUVOPcp6Close(QUVO_PCP6 *pPcp) {
    CloseRecord(pPcp);
}

extern "C" UPNPCLIENT_API int QUVOPcp6Probe(QUVO_PCP6 *pPcp) {
    if (pPcp == nullptr) return -1;
    UdpTransport transport(*pPcp);
    return Probe(transport, QUVO_PCP_VERSION_PCP, pPcp);
}

extern "C" UPNPCLIENT_API int QUVOPcp6PortMappingAdd(
    QUVO_PCP6_MAPPING *pMapping, QUVO_PCP6 *pPcp) {
    return OnSockets(MappingAdd<QUVO_PCP6_MAPPING, QUVO_PCP6>, pMapping, pPcp);
}

extern "C" UPNPCLIENT_API int QUVOPcp6PortMappingDelete(
    QUVO_PCP6_MAPPING *pMapping, QUVO_PCP6 *pPcp) {
    return OnSockets(MappingDelete<QUVO_PCP6_MAPPING, QUVO_PCP6>, pMapping,
                     pPcp);
}

extern "C" UPNPCLIENT_API int QUVOPcp6TimeoutSet(int timeoutMs,
                                                 QUVO_PCP6 *pPcp) {
    return TimeoutSet(timeoutMs, pPcp);
}
