// SPDX-License-Identifier: BSD-3-Clause
// A thin C++ layer over upnpclient.h, header-only: a client that owns its
// record and cleans up after itself, operations whose arguments are checked
// before anything is sent, and results that say what happened instead of
// magic numbers. Nothing here throws except std::bad_alloc.
//
//     upnpclient::Client client;
//     if (client.Init("192.168.1.10") == upnpclient::Status::kOk) {
//         auto address = client.ExternalAddress();
//         if (address) std::printf("%s\n", address->c_str());
//     }
#ifndef UPNPCLIENT_HPP
#define UPNPCLIENT_HPP

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "upnpclient.h"

namespace upnpclient {

enum class Protocol { kTcp, kUdp };

// The word that the C API and the gateway use.
inline const char *ProtocolName(Protocol protocol) {
    return protocol == Protocol::kTcp ? "TCP" : "UDP";
}

enum class Status {
    kOk,
    // The client has no successful Init(): nothing was sent.
    kNotReady,
    // A port outside 0-65535, or an address text that is too long for an
    // IPv4 address or holds a NUL: nothing was sent.
    kInvalidArgument,
    // The port is already mapped (adding: to anyone; deleting: to another
    // device): nothing was sent.
    kOccupied,
    // The gateway has no such mapping (UPnP error 714, NoSuchEntryInArray).
    kNotFound,
    // No answer, or the gateway refused; Client::upnpError() tells the
    // gateway's code when the library recorded one.
    kFailed,
};

// A status, and the value when the status is kOk.
template <typename T>
class Outcome {
public:
    Outcome(Status failure) : status_(failure) {}
    Outcome(T value) : status_(Status::kOk), value_(std::move(value)) {}

    Status status() const { return status_; }
    explicit operator bool() const { return value_.has_value(); }
    const T &operator*() const { return *value_; }
    const T *operator->() const { return &*value_; }

private:
    Status status_;
    std::optional<T> value_;
};

// Who holds an external port: nobody (no mapping, or a disabled one),
// another device of the network, or this host.
enum class Holder { kFree, kOtherDevice, kThisHost };

// One entry of the gateway's port-mapping table.
using PortMapping = QUVO_UPNP_PORTMAP;

// An external port that the gateway maps to another device.
struct ExternalPort {
    int port;
    Protocol protocol;
};

// What discovery learned about the gateway.
struct Gateway {
    std::string manufacturer;
    std::string modelName;
    std::string modelNumber;
    std::string serviceType;  // the service that actions are sent to
    std::string controlURL;
};

// A gateway's make and model, as its description gives them under the
// version 2 device types (QUVOUpnpGatewayV2IdentityGet(3)).
struct Identity {
    std::string manufacturer;
    std::string modelName;
    std::string modelNumber;
};

// Which lease holds on a mapping, as the gateway reports it after a leased
// add or a renewal.
enum class LeaseHolds {
    kLimited,    // grantedSeconds, more than 0
    kPermanent,  // without a limit
    kUnknown,    // the entry could not be read back
};

// What a leased add or a renewal asked for and what the gateway granted.
struct Lease {
    int requestedSeconds = 0;  // 0: no limit asked for
    int sentSeconds = 0;       // the lease of the add the gateway accepted
    // The seconds the gateway reports, 0 without a limit; empty when not
    // known.
    std::optional<int> grantedSeconds;
    LeaseHolds holds = LeaseHolds::kUnknown;
    // 725 or 402 when the gateway refused the lease and was asked again
    // with none, else 0.
    int fallbackCode = 0;
    // This host's mapping was there and was renewed or replaced.
    bool renewed = false;
};

// What a failure's code means and what to do about it: the UPnP error
// codes that a gateway answers an action with (positive), and the UPnP
// stack's own errors (negative, UPNP_E_* of libupnp), each with its name and
// one line of advice. One table, so that every message of every caller
// gives the same advice for the same code.
struct ErrorDescription {
    int code;
    std::string_view name;
    std::string_view advice;
};

inline constexpr ErrorDescription kErrorDescriptions[] = {
    {401, "Invalid Action",
     "the gateway does not offer this action; it may not be a full IGD"},
    {402, "Invalid Args",
     "the gateway refused the arguments; some take only an internal port "
     "equal to the external one"},
    {501, "Action Failed",
     "the router could not carry it out; one without a public address "
     "refuses every mapping"},
    {606, "Action not authorized",
     "the router's rules or its secure mode forbid it; try a port of 1024 "
     "or above, mapped to this host itself"},
    {713, "SpecifiedArrayIndexInvalid",
     "the mapping table has no entry at that position"},
    {714, "NoSuchEntryInArray", "the gateway has no such mapping"},
    {715, "WildCardNotPermittedInSrcIP",
     "the router wants a mapping for one remote host, which this tool does "
     "not make"},
    {716, "WildCardNotPermittedInExtPort",
     "the router wants a specific external port; give one above 0"},
    {718, "ConflictInMappingEntry",
     "another mapping holds the port; choose another port, or delete that "
     "mapping first"},
    {724, "SamePortValuesRequired",
     "the router maps only to the same internal port; give INTERNAL_PORT "
     "equal to PORT"},
    {725, "OnlyPermanentLeasesSupported",
     "the router wants lease 0, a mapping without a time limit"},
    {726, "RemoteHostOnlySupportsWildcard",
     "the router takes no remote host; leave it empty"},
    {727, "ExternalPortOnlySupportsWildcard",
     "the router chooses the external port itself"},
    {728, "NoPortMapsAvailable",
     "the router's mapping table is full; delete mappings that are no "
     "longer needed"},
    {729, "ConflictWithOtherMechanisms",
     "the port conflicts with the router's own forwarding (a static rule or "
     "a service of the router); choose another port"},
    {730, "PortMappingNotFound", "the gateway has no such mapping"},
    {731, "ReadOnly", "the router's table cannot be changed from the LAN"},
    {732, "WildCardNotPermittedInIntPort",
     "the router wants a specific internal port; give one above 0"},
    {733, "InconsistentParameters",
     "the router found the arguments inconsistent with each other"},
    {-100, "invalid handle", "the stack lost its client; start again"},
    {-101, "invalid parameter", "the stack refused an argument"},
    {-102, "out of handles",
     "the UPnP stack in this process has no client handle left"},
    {-104, "out of memory", "the stack ran out of memory"},
    {-105, "already initialised",
     "another user of the UPnP stack in this process has started it"},
    {-107, "invalid description",
     "the device's description is not well-formed XML"},
    {-108, "invalid URL",
     "the device announced a URL that the stack cannot use"},
    {-113, "bad response",
     "the device's answer is not a valid answer to the action"},
    {-116, "stack finished", "the UPnP stack is no longer running"},
    {-117, "stack start failed",
     "the UPnP stack could not start on this address; check --host-ip"},
    {-118, "URL too long", "the device announced a URL that is too long"},
    {-119, "bad HTTP message", "the device's HTTP answer is malformed"},
    {-120, "already registered",
     "another client is registered with the UPnP stack in this process"},
    {-121, "invalid interface",
     "the UPnP stack found no interface with that address; check --host-ip"},
    {-200, "network error", "the network failed during the exchange"},
    {-201, "socket write failed",
     "the device closed the connection while the request was sent"},
    {-202, "socket read failed",
     "the device closed the connection or sent nothing back"},
    {-203, "socket bind failed",
     "the port is taken on this host; choose another --host-port, or stop "
     "the program that holds it"},
    {-204, "socket connect failed",
     "the device does not accept connections on the port it announced; is "
     "it up, and is no firewall in the way?"},
    {-205, "out of sockets", "this host has no socket left"},
    {-206, "listen failed", "the UPnP stack could not listen on its port"},
    {-207, "time-out",
     "the device did not answer in time; it may be busy or "
     "unreachable"},
    {-208, "socket error", "a socket failed during the exchange"},
    {-209, "file write failed", "the stack could not write a file"},
    {-210, "cancelled", "the exchange was cancelled"},
    {-501, "invalid argument", "the stack refused an argument"},
    {-502, "not found", "the device has nothing at that URL"},
    {-504, "not XML", "the device's answer is not XML"},
    {-506, "message too large",
     "the device's answer is larger than the stack accepts"},
    {-507, "not found", "the device has nothing at that URL"},
    {-911, "internal error", "the UPnP stack failed internally"},
};

// The table's entry for a code; nullptr for a code it does not know.
inline const ErrorDescription *DescribeError(int code) {
    for (const ErrorDescription &error : kErrorDescriptions)
        if (error.code == code) return &error;
    return nullptr;
}

// "718 (ConflictInMappingEntry): another mapping holds the port; ...", or
// only the number for a code the table does not know.
inline std::string ErrorCodeText(int code) {
    std::string text = std::to_string(code);
    if (const ErrorDescription *error = DescribeError(code)) {
        text += " (";
        text += error->name;
        text += "): ";
        text += error->advice;
    }
    return text;
}

// "UPnP error 718 (ConflictInMappingEntry): another mapping holds the port;
// ..." for a gateway's code, "UPnP stack error -204 (socket connect
// failed): ..." for the stack's; only the number for a code the table does
// not know; empty for 0.
inline std::string ErrorText(int code) {
    if (code == 0) return "";
    return (code > 0 ? "UPnP error " : "UPnP stack error ") +
           ErrorCodeText(code);
}

// What kind of external address a gateway has
// (QUVOUpnpGatewayExternalIPCheck(3)).
enum class AddressKind {
    kPublic,
    kNone,             // empty or 0.0.0.0: no address on the WAN side
    kCarrierGradeNat,  // 100.64.0.0/10
    kPrivate,          // any other non-public address: double NAT
};

struct CheckedAddress {
    std::string address;  // empty for kNone's empty answer
    AddressKind kind;
};

namespace detail {

// The longest dotted IPv4 address, "255.255.255.255", and its terminator.
inline constexpr std::size_t kAddressSize = 16;
// GetOtherDeviceUsedPorts() cannot say whether it stopped because the
// array was full; room for every TCP and every UDP port rules that out.
inline constexpr int kMaxExternalPorts = 2 * 65536;
// Room for the table at the first reading, enough for most gateways; and
// how often a table that outgrows the room is read again.
inline constexpr std::size_t kFirstTableGuess = 256;
inline constexpr int kTableReadings = 3;
// The UPnP error code of a query or deletion of an absent entry.
inline constexpr int kNoSuchEntry = 714;

// Copies text into a terminated buffer for the C API; false when it does
// not fit or holds a NUL, which the C API would take for its end.
template <std::size_t N>
bool CopyTerminated(std::string_view text, char (&buffer)[N]) {
    if (text.size() >= N || text.find('\0') != std::string_view::npos)
        return false;
    text.copy(buffer, text.size());
    buffer[text.size()] = '\0';
    return true;
}

inline bool IsPort(int value) { return value >= 0 && value <= 65535; }

// An address for the C API, or empty when the text does not fit.
struct AddressText {
    explicit AddressText(std::string_view text)
        : fits(CopyTerminated(text, buffer)) {}
    char buffer[kAddressSize] = {};
    bool fits;
};

// A value of QUVOUpnpGetOtherDeviceUsedPorts() as port and protocol; empty
// for a value that is no port in either sign, which the library does not
// give but a replaced one might.
inline std::optional<ExternalPort> ExternalPortOf(int signedPort) {
    // Checked before negating: -INT_MIN overflows.
    if (signedPort < -65535 || signedPort > 65535) return std::nullopt;
    // The library negates UDP ports, so UDP port 0 reads as TCP.
    if (signedPort < 0) return ExternalPort{-signedPort, Protocol::kUdp};
    return ExternalPort{signedPort, Protocol::kTcp};
}

inline bool IsLease(int seconds) {
    return seconds >= 0 && seconds <= QUVO_UPNP_LEASE_MAX_SECONDS;
}

inline Lease LeaseOf(const QUVO_UPNP_LEASE &lease) {
    Lease result;
    result.requestedSeconds = lease.requested;
    result.sentSeconds = lease.sent;
    result.fallbackCode = lease.fallback;
    result.renewed = lease.renewed != 0;
    switch (lease.holds) {
        case QUVO_UPNP_LEASE_LIMITED:
            result.holds = LeaseHolds::kLimited;
            result.grantedSeconds = lease.granted;
            break;
        case QUVO_UPNP_LEASE_PERMANENT:
            result.holds = LeaseHolds::kPermanent;
            result.grantedSeconds = 0;
            break;
        default:
            break;
    }
    return result;
}

inline Holder HolderOfStatus(int status) {
    switch (status) {
        case QUVO_UPNP_STATUS_OTHER_HOST:
            return Holder::kOtherDevice;
        case QUVO_UPNP_STATUS_THIS_HOST:
            return Holder::kThisHost;
        default:
            return Holder::kFree;
    }
}

}  // namespace detail

// Who holds the entry, as seen from localAddress: the same rule by which
// the library decides whether it may add or delete.
inline Holder HolderOf(const PortMapping &entry,
                       std::string_view localAddress) {
    // No internal client equals a text that does not fit an address.
    const detail::AddressText local(localAddress);
    int status = QUVO_UPNP_STATUS_NOT_MAPPED;
    QUVOUpnpPortMappingStatusParse(local.fits ? local.buffer : "", &entry,
                                   &status);
    return detail::HolderOfStatus(status);
}

// The address of the interface that the default route leaves by; empty
// when there is no default route. Needs no client and sends nothing.
inline std::optional<std::string> DefaultGatewayInterfaceAddress() {
    char address[detail::kAddressSize] = {};
    if (QUVOUpnpDefaultGatewayInterfaceAddressGet(address, sizeof address) != 0)
        return std::nullopt;
    return std::string(address);
}

// The kernel's route to destination (empty: to the internet) leaving by
// the interface named (empty: any); nothing when there is none. Sends
// nothing.
inline std::optional<QUVO_UPNP_ROUTE> RouteTo(std::string_view destination,
                                              std::string_view interfaceName) {
    const detail::AddressText to(destination);
    const detail::AddressText by(interfaceName);
    QUVO_UPNP_ROUTE route{};
    if (!to.fits || !by.fits ||
        QUVOUpnpRouteGet(to.buffer, by.buffer, &route) != 0)
        return std::nullopt;
    return route;
}

// The URL to upload UPnP results to. Copied, since the library's text
// changes with the next call; calls must not overlap.
inline std::string ReportServer() { return GetUPnPReportServer(); }

// One client of one gateway. Not copyable. Movable: the record lives on
// the heap, because the stack's threads hold its address during discovery
// and clean-up reads its handle, so a move hands over the pointer and the
// record itself never moves. A moved-from client is not ready; Init()
// gives it a new record. Use a client from one thread at a time; the
// library runs one UPnP stack per process, so keep at most one client
// initialised at a time.
class Client {
public:
    Client() : record_(std::make_unique<QUVO_UPNP>()) {}
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;
    Client(Client &&other) noexcept = default;
    Client &operator=(Client &&other) noexcept {
        if (this != &other) {
            Cleanup();
            record_ = std::move(other.record_);
            initStackError_ = other.initStackError_;
        }
        return *this;
    }
    ~Client() { Cleanup(); }

    // Starts the stack on hostAddress:port (port 0 picks a free one, an
    // empty address lets the stack choose) and waits for the default
    // gateway: up to about 100 s. A ready client is cleaned up first.
    Status Init(std::string_view hostAddress, int port = 0) {
        return StartAndWait(hostAddress, port, std::nullopt);
    }
    // The same, but gives up on the gateway once wait has passed since the
    // stack started (QUVOUpnpInitEx); a negative wait, or one longer than
    // the C interface takes, is an invalid argument.
    Status Init(std::string_view hostAddress, int port,
                std::chrono::milliseconds wait) {
        if (wait.count() < 0 ||
            wait.count() > std::numeric_limits<unsigned int>::max())
            return Status::kInvalidArgument;
        return StartAndWait(hostAddress, port,
                            static_cast<unsigned int>(wait.count()));
    }
    // The same, but waits for the gateway at the address given instead of
    // the default gateway (QUVOUpnpInitGateway); empty: the default one.
    Status Init(std::string_view hostAddress, int port,
                std::chrono::milliseconds wait, std::string_view gateway) {
        if (wait.count() < 0 ||
            wait.count() > std::numeric_limits<unsigned int>::max())
            return Status::kInvalidArgument;
        return StartAndWait(hostAddress, port,
                            static_cast<unsigned int>(wait.count()), gateway);
    }

    // Why the last Init() failed when it failed before any search was sent:
    // the UPnP stack's negative error code (DescribeError() tells it) when the
    // stack did not start, refused the client or refused the search; 0
    // when Init() sent its search, succeeded, refused its arguments or has
    // not run.
    int initStackError() const { return initStackError_; }

    // Lets a function of the C interface that initialises a record, such as
    // QUVOMappingGatewayFind(), initialise this client's: initialise gets
    // the record. A ready client is cleaned up first; ready() tells the
    // outcome and initStackError() the stack's error, as after Init().
    template <typename Initialise>
    void InitWith(Initialise &&initialise) {
        initStackError_ = 0;
        Cleanup();
        if (!record_) record_ = std::make_unique<QUVO_UPNP>();
        initialise(record_.get());
        initStackError_ = QUVOUpnpInitErrGet();
    }

    // Unregisters from the stack and stops it; the client is then not ready.
    void Cleanup() {
        if (ready()) QUVOUpnpCleanup(record_.get());
    }

    bool ready() const { return record_ != nullptr && record_->isInit == 1; }

    // The C record, for what this class does not wrap (its fields, the
    // dump); null after a move. Its address stays the same for the life of
    // the client and of any client it is moved into.
    const QUVO_UPNP *record() const { return record_.get(); }

    // The gateway's UPnP error code (or the stack's negative error) that the
    // last operation recorded, 0 when it recorded none. Only finding,
    // ownership tests, adding, disabling and deleting record one.
    int upnpError() const {
        return record_ != nullptr ? QUVOUpnpErrGet(record_.get()) : 0;
    }

    Outcome<Gateway> gateway() const {
        if (!ready()) return Status::kNotReady;
        char serviceType[UPNPCLIENT_TEXT_SIZE] = {};
        char controlURL[UPNPCLIENT_TEXT_SIZE] = {};
        if (QUVOUpnpGetActionURL(serviceType, controlURL, sizeof serviceType,
                                 sizeof controlURL, record_.get()) != 0)
            return Status::kFailed;
        return Gateway{record_->szManufacturer, record_->szModelName,
                       record_->szModelNumber, serviceType, controlURL};
    }

    // Make and model from the gateway's version 2 device types, which
    // gateway() does not take: for a gateway that describes itself only
    // with those, gateway() has none. Empty texts where the description
    // gives none.
    Outcome<Identity> version2Identity() const {
        if (!ready()) return Status::kNotReady;
        QUVO_UPNP_IDENTITY identity{};
        if (QUVOUpnpGatewayV2IdentityGet(record_.get(), &identity) != 0)
            return Status::kFailed;
        return Identity{identity.szManufacturer, identity.szModelName,
                        identity.szModelNumber};
    }

    Outcome<std::string> ExternalAddress() {
        if (const auto refused = Start()) return *refused;
        char address[detail::kAddressSize] = {};
        if (QUVOUpnpGatewayExternalIPGet(address, sizeof address,
                                         record_.get()) != 0)
            return Status::kFailed;
        return std::string(address);
    }

    // The external address and its kind, also when it is not public;
    // kFailed, with upnpError(), when the gateway gave no address.
    Outcome<CheckedAddress> CheckExternalAddress() {
        if (const auto refused = Start()) return *refused;
        char address[detail::kAddressSize] = {};
        switch (QUVOUpnpGatewayExternalIPCheck(address, sizeof address,
                                               record_.get())) {
            case QUVO_UPNP_EXTERNAL_PUBLIC:
                return CheckedAddress{address, AddressKind::kPublic};
            case QUVO_UPNP_EXTERNAL_NONE:
                return CheckedAddress{address, AddressKind::kNone};
            case QUVO_UPNP_EXTERNAL_SHARED:
                return CheckedAddress{address, AddressKind::kCarrierGradeNat};
            case QUVO_UPNP_EXTERNAL_PRIVATE:
                return CheckedAddress{address, AddressKind::kPrivate};
            default:
                return Status::kFailed;
        }
    }

    // The entry at a position (0-65535) of the gateway's table. kFailed
    // also past the end of the table: the library cannot tell them apart.
    Outcome<PortMapping> MappingAt(int index) {
        if (!detail::IsPort(index)) return Status::kInvalidArgument;
        if (const auto refused = Start()) return *refused;
        PortMapping entry{};
        if (QUVOUpnpPortMappingGet(index, record_.get(), &entry) != 0)
            return Status::kFailed;
        return entry;
    }

    // Every entry of the gateway's table: listed a page of ports at a
    // time where the gateway offers WANIPConnection:2 (TCP, then UDP, each
    // in the gateway's order), else as MappingAt() reads them from
    // position 0 on. kFailed also when the table kept growing while it was
    // read.
    Outcome<std::vector<PortMapping>> Mappings() {
        if (const auto refused = Start()) return *refused;
        std::vector<PortMapping> entries(detail::kFirstTableGuess);
        // A table larger than the guess is read again into room for all of
        // it, and again if it grew meanwhile.
        for (int reading = 0; reading < detail::kTableReadings; ++reading) {
            const int count =
                QUVOUpnpPortMappingTableGet(record_.get(), entries.data(),
                                            static_cast<int>(entries.size()));
            if (count < 0) return Status::kFailed;
            const bool fitted =
                static_cast<std::size_t>(count) <= entries.size();
            entries.resize(static_cast<std::size_t>(count));
            if (fitted) return entries;
        }
        return Status::kFailed;
    }

    Outcome<PortMapping> FindMapping(int port, Protocol protocol) {
        if (!detail::IsPort(port)) return Status::kInvalidArgument;
        if (const auto refused = Start()) return *refused;
        PortMapping entry{};
        if (QUVOUpnpPortMappingFind(port, ProtocolName(protocol), record_.get(),
                                    &entry) != 0)
            return FailureOfLastSend();
        return entry;
    }

    // Who holds the external port, as seen from localAddress.
    Outcome<Holder> HolderOfPort(std::string_view localAddress, int port,
                                 Protocol protocol) {
        const detail::AddressText local(localAddress);
        if (const auto refused = Refusal(local, {port})) return *refused;
        switch (QUVOUpnpIsPortMapFound(local.buffer, port,
                                       ProtocolName(protocol), record_.get())) {
            case QUVO_UPNP_PORT_FREE:
                return Holder::kFree;
            case QUVO_UPNP_PORT_OTHER_DEVICE:
                return Holder::kOtherDevice;
            case QUVO_UPNP_PORT_THIS_HOST:
                return Holder::kThisHost;
            default:
                return Status::kFailed;
        }
    }

    // Maps externalPort to localAddress:internalPort, permanently; refuses
    // a port that anyone holds, this host included, with kOccupied.
    Status AddMapping(std::string_view localAddress, int externalPort,
                      int internalPort, Protocol protocol) {
        const detail::AddressText local(localAddress);
        if (const auto refused = Refusal(local, {externalPort, internalPort}))
            return *refused;
        switch (QUVOUpnpPortMappingAdd(local.buffer, externalPort, internalPort,
                                       ProtocolName(protocol), record_.get())) {
            case 0:
                return Status::kOk;
            case QUVO_UPNP_PORT_OCCUPIED:
                return Status::kOccupied;
            default:
                return Status::kFailed;
        }
    }

    // Like AddMapping(), with a lease of leaseSeconds (0 to a week, 0 for
    // no limit), and the lease that the gateway granted, read back. A
    // gateway that refuses the lease (725, or 402 while the port is free)
    // is asked again without one, and the result says so.
    Outcome<Lease> AddMappingWithLease(std::string_view localAddress,
                                       int externalPort, int internalPort,
                                       Protocol protocol, int leaseSeconds) {
        return MapWithLease(QUVOUpnpPortMappingLeaseAdd, localAddress,
                            externalPort, internalPort, protocol, leaseSeconds);
    }

    // The same, but renews this host's own mapping of externalPort in place
    // (replaces it when internalPort differs) and maps a free port anew;
    // kOccupied only when another device holds the port.
    Outcome<Lease> RenewMapping(std::string_view localAddress, int externalPort,
                                int internalPort, Protocol protocol,
                                int leaseSeconds) {
        return MapWithLease(QUVOUpnpPortMappingRenew, localAddress,
                            externalPort, internalPort, protocol, leaseSeconds);
    }

    // Like AddMapping(), then up to two random ports from 32768 to 65534,
    // a second apart; the external port that was mapped.
    Outcome<int> AddMappingOnAnyPort(std::string_view localAddress,
                                     int externalPort, int internalPort,
                                     Protocol protocol) {
        const detail::AddressText local(localAddress);
        if (const auto refused = Refusal(local, {externalPort, internalPort}))
            return *refused;
        const int result = QUVOUpnpPortMappingRandomAdd(
            local.buffer, externalPort, internalPort, ProtocolName(protocol),
            record_.get());
        if (result < 0) return Status::kFailed;
        return result == 0 ? externalPort : result;
    }

    // Keeps the mapping of port to localAddress:port but switches it off.
    Status DisableMapping(std::string_view localAddress, int port,
                          Protocol protocol) {
        const detail::AddressText local(localAddress);
        if (const auto refused = Refusal(local, {port})) return *refused;
        if (QUVOUpnpPortMappingDisable(
                local.buffer, port, ProtocolName(protocol), record_.get()) != 0)
            return Status::kFailed;
        return Status::kOk;
    }

    // Switches this host's mapping of the port off or on again, keeping
    // its internal port, description and the lease left; kOccupied when
    // the entry is another device's, kNotFound when there is none.
    Status SetMappingEnabled(std::string_view localAddress, int port,
                             Protocol protocol, bool enabled) {
        const detail::AddressText local(localAddress);
        if (const auto refused = Refusal(local, {port})) return *refused;
        return RefusableStatus(QUVOUpnpPortMappingEnabledSet(
            local.buffer, port, ProtocolName(protocol), enabled ? 1 : 0,
            record_.get()));
    }

    // Deletes the mapping of the port. With a localAddress, refuses with
    // kOccupied a port that another device holds; with an empty one,
    // deletes whoever holds it.
    Status DeleteMapping(std::string_view localAddress, int port,
                         Protocol protocol) {
        const detail::AddressText local(localAddress);
        if (const auto refused = Refusal(local, {port})) return *refused;
        return RefusableStatus(QUVOUpnpPortMappingDelete(
            local.buffer, port, ProtocolName(protocol), record_.get()));
    }

    // External ports that the gateway maps to other hosts than the one
    // that faces the default gateway, in table order.
    Outcome<std::vector<ExternalPort>> OtherDevicePorts() {
        if (const auto refused = Start()) return *refused;
        std::vector<int> signedPorts(detail::kMaxExternalPorts);
        const int count = QUVOUpnpGetOtherDeviceUsedPorts(
            record_.get(), signedPorts.data(), detail::kMaxExternalPorts);
        if (count < 0) return Status::kFailed;
        std::vector<ExternalPort> ports;
        ports.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i)
            if (const auto port = detail::ExternalPortOf(
                    signedPorts[static_cast<std::size_t>(i)]))
                ports.push_back(*port);
        return ports;
    }

private:
    // QUVOUpnpInit() without a bound, QUVOUpnpInitEx() with one, and
    // QUVOUpnpInitGateway() with one and a gateway chosen.
    Status StartAndWait(std::string_view hostAddress, int port,
                        std::optional<unsigned int> waitMilliseconds,
                        std::string_view gateway = {}) {
        initStackError_ = 0;
        const detail::AddressText host(hostAddress);
        const detail::AddressText chosen(gateway);
        if (!host.fits || !chosen.fits || !detail::IsPort(port))
            return Status::kInvalidArgument;
        Cleanup();
        if (!record_) record_ = std::make_unique<QUVO_UPNP>();
        const char *address = hostAddress.empty() ? nullptr : host.buffer;
        const auto stackPort = static_cast<unsigned short>(port);
        const int result =
            !waitMilliseconds ? QUVOUpnpInit(stackPort, address, record_.get())
            : gateway.empty()
                ? QUVOUpnpInitEx(stackPort, address, *waitMilliseconds,
                                 record_.get())
                : QUVOUpnpInitGateway(stackPort, address, chosen.buffer,
                                      *waitMilliseconds, record_.get());
        initStackError_ = QUVOUpnpInitErrGet();
        return result == 0 ? Status::kOk : Status::kFailed;
    }

    // Starts an operation with no recorded error, so that upnpError()
    // tells about this operation and not an earlier one; kNotReady when
    // the client has no successful Init().
    std::optional<Status> Start() {
        if (!ready()) return Status::kNotReady;
        QUVOUpnpErrSet(0, record_.get());
        return std::nullopt;
    }

    // Why an operation on this address and these ports cannot start, if it
    // cannot; otherwise starts it.
    std::optional<Status> Refusal(const detail::AddressText &local,
                                  std::initializer_list<int> ports) {
        if (!local.fits) return Status::kInvalidArgument;
        for (const int port : ports)
            if (!detail::IsPort(port)) return Status::kInvalidArgument;
        return Start();
    }

    using LeasedAdd = int (*)(const char *, int, int, const char *, int,
                              QUVO_UPNP *, QUVO_UPNP_LEASE *);
    Outcome<Lease> MapWithLease(LeasedAdd add, std::string_view localAddress,
                                int externalPort, int internalPort,
                                Protocol protocol, int leaseSeconds) {
        const detail::AddressText local(localAddress);
        if (!detail::IsLease(leaseSeconds)) return Status::kInvalidArgument;
        if (const auto refused = Refusal(local, {externalPort, internalPort}))
            return *refused;
        QUVO_UPNP_LEASE lease{};
        switch (add(local.buffer, externalPort, internalPort,
                    ProtocolName(protocol), leaseSeconds, record_.get(),
                    &lease)) {
            case 0:
                return detail::LeaseOf(lease);
            case QUVO_UPNP_PORT_OCCUPIED:
                return Status::kOccupied;
            default:
                return Status::kFailed;
        }
    }

    // 0, 2001 (another device's) or -1, of an operation that may refuse.
    Status RefusableStatus(int result) const {
        switch (result) {
            case 0:
                return Status::kOk;
            case QUVO_UPNP_PORT_OCCUPIED:
                return Status::kOccupied;
            default:
                return FailureOfLastSend();
        }
    }

    Status FailureOfLastSend() const {
        return upnpError() == detail::kNoSuchEntry ? Status::kNotFound
                                                   : Status::kFailed;
    }

    std::unique_ptr<QUVO_UPNP> record_;
    int initStackError_ = 0;
};

// What discovery did with a device that announced a WAN connection service
// (QUVOUpnpDiscoveryObserverSet(3) tells each case).
enum class DeviceVerdict {
    kAccepted,           // the gateway
    kNotDefaultGateway,  // ignored: not at the default gateway's address
    kLocationRefused,    // ignored: a location of a form that is not taken
    kDescriptionFailed,  // error: the stack's code, or 0 (unusable)
    kNoControlURL,       // no WAN connection service with a control URL
    kLate,               // the default gateway's, after the hand-over
    kTr064,              // the default gateway's TR-064 type, not spoken
};

struct DeviceReport {
    std::string location;  // as the device announced it, unchecked
    DeviceVerdict verdict;
    int error;
    std::uint32_t milliseconds;  // since initialisation's search
};

// While it lives, the process's discovery observer: it keeps every report,
// in the order they came. Make it before Client::Init() and keep it beyond
// the time in which late answers are of interest; at most one at a time.
class DiscoveryRecorder {
public:
    DiscoveryRecorder() { QUVOUpnpDiscoveryObserverSet(&Record, this); }
    ~DiscoveryRecorder() { QUVOUpnpDiscoveryObserverSet(nullptr, nullptr); }
    DiscoveryRecorder(const DiscoveryRecorder &) = delete;
    DiscoveryRecorder &operator=(const DiscoveryRecorder &) = delete;

    std::vector<DeviceReport> reports() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return reports_;
    }

private:
    static std::optional<DeviceVerdict> VerdictOf(int verdict) {
        switch (verdict) {
            case QUVO_UPNP_DEVICE_ACCEPTED:
                return DeviceVerdict::kAccepted;
            case QUVO_UPNP_DEVICE_NOT_DEFAULT_GATEWAY:
                return DeviceVerdict::kNotDefaultGateway;
            case QUVO_UPNP_DEVICE_LOCATION_REFUSED:
                return DeviceVerdict::kLocationRefused;
            case QUVO_UPNP_DEVICE_DESCRIPTION_FAILED:
                return DeviceVerdict::kDescriptionFailed;
            case QUVO_UPNP_DEVICE_NO_CONTROL_URL:
                return DeviceVerdict::kNoControlURL;
            case QUVO_UPNP_DEVICE_LATE:
                return DeviceVerdict::kLate;
            case QUVO_UPNP_DEVICE_TR064:
                return DeviceVerdict::kTr064;
            default:
                return std::nullopt;
        }
    }

    // Runs on the stack's threads, so nothing may leave it: a report that
    // finds no memory is dropped.
    static void Record(void *cookie, const char *location, int verdict,
                       int error, std::uint32_t milliseconds) noexcept {
        const std::optional<DeviceVerdict> known = VerdictOf(verdict);
        if (!known || location == nullptr) return;
        auto *self = static_cast<DiscoveryRecorder *>(cookie);
        try {
            DeviceReport report{location, *known, error, milliseconds};
            const std::lock_guard<std::mutex> lock(self->mutex_);
            self->reports_.push_back(std::move(report));
        } catch (...) {
        }
    }

    mutable std::mutex mutex_;
    std::vector<DeviceReport> reports_;
};

}  // namespace upnpclient

#endif  // UPNPCLIENT_HPP
