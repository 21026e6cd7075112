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

#include <cstddef>
#include <initializer_list>
#include <memory>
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

namespace detail {

struct CodeName {
    int code;
    std::string_view name;
};

// The UPnP error codes that gateways answer port-mapping actions with, and
// the UPnP stack's own negative codes (UPNP_E_* of libupnp), in words.
inline constexpr CodeName kErrorNames[] = {
    {402, "Invalid Args"},
    {501, "Action Failed"},
    {606, "Action not authorized"},
    {713, "SpecifiedArrayIndexInvalid"},
    {714, "NoSuchEntryInArray"},
    {715, "WildCardNotPermittedInSrcIP"},
    {716, "WildCardNotPermittedInExtPort"},
    {718, "ConflictInMappingEntry"},
    {724, "SamePortValuesRequired"},
    {725, "OnlyPermanentLeasesSupported"},
    {726, "RemoteHostOnlySupportsWildcard"},
    {727, "ExternalPortOnlySupportsWildcard"},
    {728, "NoPortMapsAvailable"},
    {729, "ConflictWithOtherMechanisms"},
    {-100, "invalid handle"},
    {-101, "invalid parameter"},
    {-102, "out of handles"},
    {-103, "out of context"},
    {-104, "out of memory"},
    {-105, "already initialised"},
    {-106, "buffer too small"},
    {-107, "invalid description"},
    {-108, "invalid URL"},
    {-109, "invalid subscription id"},
    {-110, "invalid device"},
    {-111, "invalid service"},
    {-113, "bad response"},
    {-114, "bad request"},
    {-115, "invalid action"},
    {-116, "not initialised"},
    {-117, "initialisation failed"},
    {-118, "URL too long"},
    {-119, "bad HTTP message"},
    {-120, "already registered"},
    {-121, "invalid interface"},
    {-200, "network error"},
    {-201, "socket write failed"},
    {-202, "socket read failed"},
    {-203, "socket bind failed"},
    {-204, "socket connect failed"},
    {-205, "out of sockets"},
    {-206, "listen failed"},
    {-207, "timed out"},
    {-208, "socket error"},
    {-209, "file write failed"},
    {-210, "cancelled"},
    {-300, "event protocol error"},
    {-301, "subscription not accepted"},
    {-302, "unsubscription not accepted"},
    {-303, "notification not accepted"},
    {-501, "invalid argument"},
    {-502, "file not found"},
    {-503, "file read failed"},
    {-504, "not XML"},
    {-505, "no web server"},
    {-506, "out of bounds"},
    {-507, "not found"},
    {-911, "internal error"},
};

// The longest dotted IPv4 address, "255.255.255.255", and its terminator.
inline constexpr std::size_t kAddressSize = 16;
// GetOtherDeviceUsedPorts() cannot say whether it stopped because the
// array was full; room for every TCP and every UDP port rules that out.
inline constexpr int kMaxExternalPorts = 2 * 65536;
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

// The name of a UPnP error code that a gateway answers with (718:
// "ConflictInMappingEntry") or of a negative error code of the UPnP stack
// (-203: "socket bind failed"); empty for a code without a name here.
inline std::string_view ErrorName(int code) {
    for (const detail::CodeName &entry : detail::kErrorNames)
        if (entry.code == code) return entry.name;
    return {};
}

// The address of the interface that the default route leaves by; empty
// when there is no default route. Needs no client and sends nothing.
inline std::optional<std::string> DefaultGatewayInterfaceAddress() {
    char address[detail::kAddressSize] = {};
    if (QUVOUpnpDefaultGatewayInterfaceAddressGet(address, sizeof address) != 0)
        return std::nullopt;
    return std::string(address);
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
        initStackError_ = 0;
        const detail::AddressText host(hostAddress);
        if (!host.fits || !detail::IsPort(port))
            return Status::kInvalidArgument;
        Cleanup();
        if (!record_) record_ = std::make_unique<QUVO_UPNP>();
        const char *address = hostAddress.empty() ? nullptr : host.buffer;
        const int result = QUVOUpnpInit(static_cast<unsigned short>(port),
                                        address, record_.get());
        initStackError_ = QUVOUpnpInitErrGet();
        return result == 0 ? Status::kOk : Status::kFailed;
    }

    // Why the last Init() failed when it failed before any search was sent:
    // the UPnP stack's negative error code (ErrorName() names it) when the
    // stack did not start, refused the client or refused the search; 0
    // when Init() sent its search, succeeded, refused its arguments or has
    // not run.
    int initStackError() const { return initStackError_; }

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

    Outcome<std::string> ExternalAddress() {
        if (const auto refused = Start()) return *refused;
        char address[detail::kAddressSize] = {};
        if (QUVOUpnpGatewayExternalIPGet(address, sizeof address,
                                         record_.get()) != 0)
            return Status::kFailed;
        return std::string(address);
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

    // Deletes the mapping of the port. With a localAddress, refuses with
    // kOccupied a port that another device holds; with an empty one,
    // deletes whoever holds it.
    Status DeleteMapping(std::string_view localAddress, int port,
                         Protocol protocol) {
        const detail::AddressText local(localAddress);
        if (const auto refused = Refusal(local, {port})) return *refused;
        switch (QUVOUpnpPortMappingDelete(
            local.buffer, port, ProtocolName(protocol), record_.get())) {
            case 0:
                return Status::kOk;
            case QUVO_UPNP_PORT_OCCUPIED:
                return Status::kOccupied;
            default:
                return FailureOfLastSend();
        }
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

    Status FailureOfLastSend() const {
        return upnpError() == detail::kNoSuchEntry ? Status::kNotFound
                                                   : Status::kFailed;
    }

    std::unique_ptr<QUVO_UPNP> record_;
    int initStackError_ = 0;
};

}  // namespace upnpclient

#endif  // UPNPCLIENT_HPP
