// SPDX-License-Identifier: BSD-3-Clause
// The C++ layer without a network: argument checks, clients that are not
// ready, the ownership rule on entries, and moves that leave the record
// where it is. Nothing here starts the UPnP stack.
#include <gtest/gtest.h>
#include <upnp/upnp.h>
#include <upnp/upnptools.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string_view>
#include <type_traits>

#include "upnpclient.hpp"

namespace {

using upnpclient::Client;
using upnpclient::Holder;
using upnpclient::Protocol;
using upnpclient::Status;

static_assert(!std::is_copy_constructible_v<Client>);
static_assert(!std::is_copy_assignable_v<Client>);
static_assert(std::is_nothrow_move_constructible_v<Client>);
static_assert(std::is_nothrow_move_assignable_v<Client>);

// Every operation of a client, with the given address and port, as the
// status it returns.
struct Operation {
    const char *name;
    std::function<Status(Client &, std::string_view, int)> run;
};

const Operation kOperations[] = {
    {"MappingAt", [](Client &c, std::string_view,
                     int port) { return c.MappingAt(port).status(); }},
    {"FindMapping",
     [](Client &c, std::string_view, int port) {
         return c.FindMapping(port, Protocol::kTcp).status();
     }},
    {"HolderOfPort",
     [](Client &c, std::string_view address, int port) {
         return c.HolderOfPort(address, port, Protocol::kUdp).status();
     }},
    {"AddMapping external",
     [](Client &c, std::string_view address, int port) {
         return c.AddMapping(address, port, 80, Protocol::kTcp);
     }},
    {"AddMapping internal",
     [](Client &c, std::string_view address, int port) {
         return c.AddMapping(address, 80, port, Protocol::kTcp);
     }},
    {"AddMappingOnAnyPort external",
     [](Client &c, std::string_view address, int port) {
         return c.AddMappingOnAnyPort(address, port, 80, Protocol::kTcp)
             .status();
     }},
    {"AddMappingOnAnyPort internal",
     [](Client &c, std::string_view address, int port) {
         return c.AddMappingOnAnyPort(address, 80, port, Protocol::kTcp)
             .status();
     }},
    {"AddMappingWithLease external",
     [](Client &c, std::string_view address, int port) {
         return c.AddMappingWithLease(address, port, 80, Protocol::kTcp, 60)
             .status();
     }},
    {"RenewMapping internal",
     [](Client &c, std::string_view address, int port) {
         return c.RenewMapping(address, 80, port, Protocol::kUdp, 60).status();
     }},
    {"DisableMapping",
     [](Client &c, std::string_view address, int port) {
         return c.DisableMapping(address, port, Protocol::kUdp);
     }},
    {"DeleteMapping",
     [](Client &c, std::string_view address, int port) {
         return c.DeleteMapping(address, port, Protocol::kTcp);
     }},
    {"Init", [](Client &c, std::string_view address,
                int port) { return c.Init(address, port); }},
    {"Init(wait)",
     [](Client &c, std::string_view address, int port) {
         return c.Init(address, port, std::chrono::milliseconds(6000));
     }},
};

// Operations that take neither an address nor a port.
const Operation kPlainOperations[] = {
    {"gateway",
     [](Client &c, std::string_view, int) { return c.gateway().status(); }},
    {"ExternalAddress", [](Client &c, std::string_view,
                           int) { return c.ExternalAddress().status(); }},
    {"OtherDevicePorts", [](Client &c, std::string_view,
                            int) { return c.OtherDevicePorts().status(); }},
    {"Mappings",
     [](Client &c, std::string_view, int) { return c.Mappings().status(); }},
};

TEST(Client, OperationsOfAClientThatWasNeverInitialisedAreNotReady) {
    Client client;
    EXPECT_FALSE(client.ready());
    for (const Operation &operation : kOperations) {
        if (std::string_view(operation.name).substr(0, 4) == "Init") continue;
        EXPECT_EQ(operation.run(client, "192.168.1.10", 8080),
                  Status::kNotReady)
            << operation.name;
    }
    for (const Operation &operation : kPlainOperations) {
        EXPECT_EQ(operation.run(client, "", 0), Status::kNotReady)
            << operation.name;
    }
    EXPECT_EQ(client.upnpError(), 0);
}

TEST(Client, BadPortsAndAddressesAreRefusedBeforeAnythingElse) {
    // The text of an address with a NUL inside, which C would cut short.
    constexpr char kAddressWithNul[] = "10.0.0.1\0.9";
    const struct {
        std::string_view address;
        int port;
    } kCases[] = {
        {"10.0.0.1", -1},
        {"10.0.0.1", 65536},
        {"255.255.255.2550", 80},  // 16 characters: no IPv4 address
        {std::string_view(kAddressWithNul, sizeof kAddressWithNul - 1), 80},
    };
    Client client;
    for (const auto &badCase : kCases) {
        for (const Operation &operation : kOperations) {
            // Only these take an address.
            const bool usesAddress =
                std::string_view(operation.name) != "MappingAt" &&
                std::string_view(operation.name) != "FindMapping";
            if (!usesAddress && badCase.port == 80) continue;
            EXPECT_EQ(operation.run(client, badCase.address, badCase.port),
                      Status::kInvalidArgument)
                << operation.name << " " << badCase.address << " "
                << badCase.port;
        }
    }
}

// A wait that the C interface cannot take is refused before the stack
// starts.
TEST(Client, AWaitOutsideWhatTheLibraryTakesIsRefused) {
    Client client;
    for (const auto wait :
         {std::chrono::milliseconds(-1),
          std::chrono::milliseconds(static_cast<long long>(UINT_MAX) + 1)})
        EXPECT_EQ(client.Init("10.0.0.1", 0, wait), Status::kInvalidArgument)
            << wait.count();
    EXPECT_FALSE(client.ready());
}

TEST(Client, AnAddressViewNeedsNoTerminator) {
    // The view ends before ":5000"; what follows it must not be read.
    constexpr std::string_view kEndpoint = "255.255.255.255:5000";
    const std::string_view address = kEndpoint.substr(0, 15);
    Client client;
    for (const Operation &operation : kOperations) {
        if (std::string_view(operation.name).substr(0, 4) == "Init") continue;
        EXPECT_EQ(operation.run(client, address, 65535), Status::kNotReady)
            << operation.name;
    }

    char buffer[16];
    std::memset(buffer, 'x', sizeof buffer);
    ASSERT_TRUE(upnpclient::detail::CopyTerminated(address, buffer));
    EXPECT_STREQ(buffer, "255.255.255.255");
    // One character more does not fit, and leaves the buffer alone.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_FALSE(
        upnpclient::detail::CopyTerminated(kEndpoint.substr(0, 16), buffer));
    EXPECT_EQ(std::string_view(buffer, sizeof buffer),
              std::string(sizeof buffer, 'x'));
}

TEST(Client, AMoveHandsOverTheRecordWithoutMovingIt) {
    Client first;
    const QUVO_UPNP *record = first.record();
    ASSERT_NE(record, nullptr);

    Client second(std::move(first));
    EXPECT_EQ(second.record(), record);
    EXPECT_EQ(first.record(), nullptr);  // NOLINT(bugprone-use-after-move)
    EXPECT_FALSE(first.ready());
    EXPECT_EQ(first.MappingAt(0).status(), Status::kNotReady);
    EXPECT_EQ(first.upnpError(), 0);

    Client third;
    third = std::move(second);
    EXPECT_EQ(third.record(), record);
    EXPECT_EQ(second.record(), nullptr);  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(third.ExternalAddress().status(), Status::kNotReady);
}

QUVO_UPNP_PORTMAP Entry(const char *client, int enabled) {
    QUVO_UPNP_PORTMAP entry{};
    entry.externalPort = 8080;
    std::snprintf(entry.protocol, sizeof entry.protocol, "TCP");
    std::snprintf(entry.internalClient, sizeof entry.internalClient, "%s",
                  client);
    entry.enabled = enabled;
    return entry;
}

TEST(Client, HolderOfAnEntryFollowsTheLibrarysOwnershipRule) {
    constexpr std::string_view kLocalList = "10.0.0.5,10.0.0.6";
    const struct {
        const char *client;
        int enabled;
        std::string_view local;
        Holder holder;
    } kCases[] = {
        {"10.0.0.5", 1, "10.0.0.5", Holder::kThisHost},
        {"10.0.0.5", 1, kLocalList.substr(0, 8), Holder::kThisHost},
        {"10.0.0.7", 1, "10.0.0.5", Holder::kOtherDevice},
        {"10.0.0.5", 0, "10.0.0.5", Holder::kFree},
        {"", 1, "10.0.0.5", Holder::kFree},
        // No client equals a text too long for an address.
        {"10.0.0.5", 1, kLocalList, Holder::kOtherDevice},
    };
    for (const auto &c : kCases) {
        EXPECT_EQ(upnpclient::HolderOf(Entry(c.client, c.enabled), c.local),
                  c.holder)
            << c.client << " " << c.enabled << " " << c.local;
    }
}

}  // namespace

namespace {

TEST(Client, OnlyPortsComeOutOfTheSignedValuesOfOtherDevices) {
    using upnpclient::ExternalPort;
    const struct {
        int value;
        std::optional<ExternalPort> port;
    } kCases[] = {
        {80, ExternalPort{80, Protocol::kTcp}},
        {-5000, ExternalPort{5000, Protocol::kUdp}},
        {65535, ExternalPort{65535, Protocol::kTcp}},
        {-65535, ExternalPort{65535, Protocol::kUdp}},
        // The library negates UDP ports, so UDP port 0 reads as TCP.
        {0, ExternalPort{0, Protocol::kTcp}},
        {65536, std::nullopt},
        {-65536, std::nullopt},
        {INT_MAX, std::nullopt},
        // The one value whose negation overflows.
        {INT_MIN, std::nullopt},
    };
    for (const auto &c : kCases) {
        const auto port = upnpclient::detail::ExternalPortOf(c.value);
        ASSERT_EQ(port.has_value(), c.port.has_value()) << c.value;
        if (!port) continue;
        EXPECT_EQ(port->port, c.port->port) << c.value;
        EXPECT_EQ(port->protocol, c.port->protocol) << c.value;
    }
}

}  // namespace

namespace {

TEST(Client, LeasesOutsideAWeekAreRefusedBeforeAnythingElse) {
    Client client;
    for (const int seconds : {-1, QUVO_UPNP_LEASE_MAX_SECONDS + 1, INT_MAX}) {
        EXPECT_EQ(client
                      .AddMappingWithLease("10.0.0.1", 80, 80, Protocol::kTcp,
                                           seconds)
                      .status(),
                  Status::kInvalidArgument)
            << seconds;
        EXPECT_EQ(
            client.RenewMapping("10.0.0.1", 80, 80, Protocol::kTcp, seconds)
                .status(),
            Status::kInvalidArgument)
            << seconds;
    }
    // In range, the client is asked next, and it is not ready.
    EXPECT_EQ(client
                  .AddMappingWithLease("10.0.0.1", 80, 80, Protocol::kTcp,
                                       QUVO_UPNP_LEASE_MAX_SECONDS)
                  .status(),
              Status::kNotReady);
}

TEST(Client, ALeaseSaysWhatHoldsAndGrantsOnlyWhatIsKnown) {
    using upnpclient::LeaseHolds;
    const struct {
        QUVO_UPNP_LEASE c;
        LeaseHolds holds;
        std::optional<int> granted;
    } kCases[] = {
        {{3600, 3600, 1800, QUVO_UPNP_LEASE_LIMITED, 0, 1},
         LeaseHolds::kLimited,
         1800},
        {{3600, 0, 0, QUVO_UPNP_LEASE_PERMANENT, 725, 0},
         LeaseHolds::kPermanent,
         0},
        {{60, 60, -1, QUVO_UPNP_LEASE_UNKNOWN, 0, 0},
         LeaseHolds::kUnknown,
         std::nullopt},
        // A value that the library does not give is no lease either.
        {{60, 60, 60, 99, 0, 0}, LeaseHolds::kUnknown, std::nullopt},
    };
    for (const auto &c : kCases) {
        const upnpclient::Lease lease = upnpclient::detail::LeaseOf(c.c);
        EXPECT_EQ(lease.holds, c.holds) << c.c.holds;
        EXPECT_EQ(lease.grantedSeconds, c.granted) << c.c.holds;
        EXPECT_EQ(lease.requestedSeconds, c.c.requested);
        EXPECT_EQ(lease.sentSeconds, c.c.sent);
        EXPECT_EQ(lease.fallbackCode, c.c.fallback);
        EXPECT_EQ(lease.renewed, c.c.renewed != 0);
    }
}

}  // namespace

namespace {

using upnpclient::DescribeError;
using upnpclient::ErrorText;
using upnpclient::kErrorDescriptions;

TEST(ErrorVocabulary, EveryCodeOnceWithANameAndAdvice) {
    for (const auto &error : kErrorDescriptions) {
        SCOPED_TRACE(error.code);
        EXPECT_NE(error.code, 0);
        EXPECT_FALSE(error.name.empty());
        EXPECT_FALSE(error.advice.empty());
        // Advice is the end of a message: one line, no full stop of its own.
        EXPECT_EQ(error.advice.find('\n'), std::string_view::npos);
        EXPECT_NE(error.advice.back(), '.');
        EXPECT_EQ(DescribeError(error.code), &error) << "listed twice";
    }
}

// The codes that gateways answer mapping actions with, and the stack's
// errors that the tool meets, each with what it must tell.
TEST(ErrorVocabulary, TheCodesThatCallersMeetSayWhatToDo) {
    const struct {
        int code;
        const char *text;
    } cases[] = {
        {606,
         "UPnP error 606 (Action not authorized): the router's rules or its "
         "secure mode forbid it; try a port of 1024 or above, mapped to this "
         "host itself"},
        {718,
         "UPnP error 718 (ConflictInMappingEntry): another mapping holds the "
         "port; choose another port, or delete that mapping first"},
        {725,
         "UPnP error 725 (OnlyPermanentLeasesSupported): the router wants "
         "lease 0, a mapping without a time limit"},
        {728,
         "UPnP error 728 (NoPortMapsAvailable): the router's mapping table is "
         "full; delete mappings that are no longer needed"},
        {729,
         "UPnP error 729 (ConflictWithOtherMechanisms): the port conflicts "
         "with the router's own forwarding (a static rule or a service of the "
         "router); choose another port"},
        {-204,
         "UPnP stack error -204 (socket connect failed): the device does not "
         "accept connections on the port it announced; is it up, and is no "
         "firewall in the way?"},
        {-203,
         "UPnP stack error -203 (socket bind failed): the port is taken on "
         "this host; choose another --host-port, or stop the program that "
         "holds it"},
        {-207,
         "UPnP stack error -207 (time-out): the device did not answer in "
         "time; it may be busy or unreachable"},
    };
    for (const auto &c : cases) EXPECT_EQ(ErrorText(c.code), c.text);
    for (const int code : {402, 501, 716, -107, -113, -506})
        EXPECT_NE(DescribeError(code), nullptr) << code;
}

TEST(ErrorVocabulary, UnknownCodesAreGivenByNumberAndZeroIsNoFailure) {
    EXPECT_EQ(DescribeError(799), nullptr);
    EXPECT_EQ(ErrorText(799), "UPnP error 799");
    EXPECT_EQ(ErrorText(-999), "UPnP stack error -999");
    EXPECT_EQ(ErrorText(0), "");
}

// What QUVOUpnpInitErrGet() can give: the codes with which the stack's
// start, its registration of a client and its search fail.
TEST(ErrorVocabulary, TheStacksStartErrorsAreNamed) {
    const std::string_view unknown = UpnpGetErrorMessage(-1);
    for (const int code :
         {UPNP_E_INVALID_HANDLE, UPNP_E_INVALID_PARAM, UPNP_E_OUTOF_HANDLE,
          UPNP_E_OUTOF_MEMORY, UPNP_E_INIT, UPNP_E_FINISH, UPNP_E_INIT_FAILED,
          UPNP_E_ALREADY_REGISTERED, UPNP_E_INVALID_INTERFACE,
          UPNP_E_SOCKET_BIND, UPNP_E_OUTOF_SOCKET, UPNP_E_LISTEN,
          UPNP_E_SOCKET_ERROR, UPNP_E_INTERNAL_ERROR}) {
        EXPECT_NE(DescribeError(code), nullptr) << code;
        EXPECT_NE(UpnpGetErrorMessage(code), unknown) << code;
    }
    EXPECT_EQ(upnpclient::ErrorCodeText(UPNP_E_SOCKET_BIND),
              "-203 (socket bind failed): the port is taken on this host; "
              "choose another --host-port, or stop the program that holds "
              "it");
    EXPECT_EQ(upnpclient::ErrorCodeText(-999), "-999");
}

TEST(Client, NoStackErrorWithoutAStartAttempt) {
    Client client;
    EXPECT_EQ(client.initStackError(), 0);
    EXPECT_EQ(client.Init("10.0.0.1", 65536), Status::kInvalidArgument);
    EXPECT_EQ(client.initStackError(), 0);
}

}  // namespace
