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
};

// Operations that take neither an address nor a port.
const Operation kPlainOperations[] = {
    {"gateway",
     [](Client &c, std::string_view, int) { return c.gateway().status(); }},
    {"ExternalAddress", [](Client &c, std::string_view,
                           int) { return c.ExternalAddress().status(); }},
    {"OtherDevicePorts", [](Client &c, std::string_view,
                            int) { return c.OtherDevicePorts().status(); }},
};

TEST(Client, OperationsOfAClientThatWasNeverInitialisedAreNotReady) {
    Client client;
    EXPECT_FALSE(client.ready());
    for (const Operation &operation : kOperations) {
        if (std::string_view(operation.name) == "Init") continue;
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

TEST(Client, AnAddressViewNeedsNoTerminator) {
    // The view ends before ":5000"; what follows it must not be read.
    constexpr std::string_view kEndpoint = "255.255.255.255:5000";
    const std::string_view address = kEndpoint.substr(0, 15);
    Client client;
    for (const Operation &operation : kOperations) {
        if (std::string_view(operation.name) == "Init") continue;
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

TEST(ErrorName, NamesGatewayAndStackCodes) {
    const struct {
        int code;
        std::string_view name;
    } kCases[] = {
        {718, "ConflictInMappingEntry"},
        {714, "NoSuchEntryInArray"},
        {UPNP_E_SOCKET_BIND, "socket bind failed"},
        {UPNP_E_LISTEN, "listen failed"},
        {UPNP_E_INIT_FAILED, "initialisation failed"},
        {UPNP_E_OUTOF_BOUNDS, "out of bounds"},
        {0, ""},
        {719, ""},
        {-112, ""},  // no code of the stack
    };
    for (const auto &c : kCases)
        EXPECT_EQ(upnpclient::ErrorName(c.code), c.name) << c.code;
}

TEST(ErrorName, EveryCodeOfTheStackHasANameAndOnlyThose) {
    const std::string_view unknown = UpnpGetErrorMessage(-1);
    for (int code = -1000; code < 0; ++code) {
        const bool stackKnows = UpnpGetErrorMessage(code) != unknown;
        EXPECT_EQ(!upnpclient::ErrorName(code).empty(), stackKnows)
            << code << " " << UpnpGetErrorMessage(code);
    }
    // One name per code: a second entry would never be found.
    for (const auto &entry : upnpclient::detail::kErrorNames) {
        int entries = 0;
        for (const auto &other : upnpclient::detail::kErrorNames)
            entries += other.code == entry.code;
        EXPECT_EQ(entries, 1) << entry.code;
    }
}

TEST(Client, NoStackErrorWithoutAStartAttempt) {
    Client client;
    EXPECT_EQ(client.initStackError(), 0);
    EXPECT_EQ(client.Init("10.0.0.1", 65536), Status::kInvalidArgument);
    EXPECT_EQ(client.initStackError(), 0);
}

}  // namespace
