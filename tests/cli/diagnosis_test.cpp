// SPDX-License-Identifier: BSD-3-Clause
// doctor's decisions: tables of situations and the finding and hint each
// gets, and the round trip of --write against scripted answers.
#include "diagnosis.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace upnpclient;
using namespace upnpclient::cli;

constexpr char kGatewayURL[] = "http://10.0.0.1:5000/rootDesc.xml";
constexpr char kRogueURL[] = "http://10.0.0.3:49152/desc.xml";
constexpr char kUserinfoURL[] = "http://10.0.0.1:80@10.0.0.9/desc.xml";

TEST(DevicesOf, OneDevicePerLocationWithItsMostTellingVerdict) {
    const std::vector<DeviceReport> reports = {
        {kRogueURL, DeviceVerdict::kNotDefaultGateway, 0, 40},
        {kGatewayURL, DeviceVerdict::kAccepted, 0, 60},
        {kGatewayURL, DeviceVerdict::kLate, 0, 900},
        {kRogueURL, DeviceVerdict::kNotDefaultGateway, 0, 2100},
        {kUserinfoURL, DeviceVerdict::kLocationRefused, 0, 2200},
    };
    const std::vector<Device> devices = DevicesOf(reports);
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0].location, kRogueURL);
    EXPECT_EQ(devices[0].address, "10.0.0.3");
    EXPECT_EQ(devices[1].verdict, DeviceVerdict::kAccepted);
    // The host that a URL parser sees, not the text before "@".
    EXPECT_EQ(devices[2].address, "10.0.0.9");
    EXPECT_EQ(devices[2].verdict, DeviceVerdict::kLocationRefused);

    // A failed description outranks a later answer that came too late.
    const std::vector<Device> failed =
        DevicesOf({{kGatewayURL, DeviceVerdict::kLate, 0, 10},
                   {kGatewayURL, DeviceVerdict::kDescriptionFailed, -204, 20}});
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].verdict, DeviceVerdict::kDescriptionFailed);
    EXPECT_EQ(failed[0].error, -204);
}

Device At(const char *location, const char *address, DeviceVerdict verdict,
          int error = 0, const char *otherInterface = "") {
    return {location, address, verdict, error, otherInterface};
}

TEST(DiagnoseDiscovery, TheHintOfEachSituation) {
    const Device rogue =
        At(kRogueURL, "10.0.0.3", DeviceVerdict::kNotDefaultGateway);
    const Device elsewhere =
        At("http://192.168.5.1:5000/d.xml", "192.168.5.1",
           DeviceVerdict::kNotDefaultGateway, 0, "eth1, 192.168.5.10");
    const Device refused =
        At(kUserinfoURL, "10.0.0.9", DeviceVerdict::kLocationRefused);
    const std::string silent =
        "the default gateway 10.0.0.1 does not answer the search for a WAN "
        "connection service: enable UPnP (IGD) on it";
    const std::string ignored =
        "; the devices that answered are ignored, since only the default "
        "gateway's mappings reach this host: ";
    const std::string onThisNetwork =
        "the UPnP router at 10.0.0.3 is on this network but is not the "
        "default gateway (a second router or a mesh node)";
    const struct {
        const char *name;
        bool found;
        std::vector<Device> devices;
        bool passed;
        std::string found_text;
        std::string hint;
    } cases[] = {
        {"accepted",
         true,
         {At(kGatewayURL, "10.0.0.1", DeviceVerdict::kAccepted), rogue},
         true,
         "2 devices answered with a WAN connection service",
         ""},
        {"nobody answered",
         false,
         {},
         false,
         "0 devices answered with a WAN connection service, none accepted",
         silent},
        {"the gateway is silent, a second router answers",
         false,
         {rogue},
         false,
         "1 device answered with a WAN connection service, none accepted",
         silent + ignored + onThisNetwork},
        {"a router on another interface",
         false,
         {elsewhere},
         false,
         "1 device answered with a WAN connection service, none accepted",
         silent + ignored +
             "the UPnP router at 192.168.5.1 is on another interface (eth1, "
             "192.168.5.10), not the default route's; to use it, route this "
             "host's default route through it"},
        {"a location of the wrong form",
         false,
         {refused, rogue},
         false,
         "2 devices answered with a WAN connection service, none accepted",
         silent + ignored + kUserinfoURL +
             " is a location of a form this library does not fetch; " +
             onThisNetwork},
        // The default gateway's own failure is the hint, whatever else
        // answered, before or after it.
        {"the gateway's download failed",
         false,
         {rogue,
          At(kGatewayURL, "10.0.0.1", DeviceVerdict::kDescriptionFailed, -204)},
         false,
         "2 devices answered with a WAN connection service, none accepted",
         "the default gateway 10.0.0.1 answered, but its description failed: "
         "UPnP stack error -204 (socket connect failed): the device does not "
         "accept connections on the port it announced; is it up, and is no "
         "firewall in the way?"},
        {"the gateway's description is unusable",
         false,
         {At(kGatewayURL, "10.0.0.1", DeviceVerdict::kDescriptionFailed),
          rogue},
         false,
         "2 devices answered with a WAN connection service, none accepted",
         "the default gateway 10.0.0.1 answered, but its description failed: "
         "it lacks deviceType, or has an empty manufacturer, modelName or "
         "modelNumber"},
        {"the gateway has no control URL",
         false,
         {rogue, At(kGatewayURL, "10.0.0.1", DeviceVerdict::kNoControlURL)},
         false,
         "2 devices answered with a WAN connection service, none accepted",
         "the default gateway 10.0.0.1 describes no WAN connection service "
         "with a control URL, so it cannot map ports"},
        // A gateway that offers TR-064 and no WAN connection service says
        // so, not that it is silent; the other devices are still told.
        {"the gateway offers only TR-064",
         false,
         {At("http://10.0.0.1:49000/tr64desc.xml", "10.0.0.1",
             DeviceVerdict::kTr064),
          rogue},
         false,
         "1 device answered with a WAN connection service, none accepted",
         "the default gateway 10.0.0.1 offers only TR-064 (urn:dslforum-org:) "
         "services, which this tool does not speak: enable UPnP (IGD) on it, "
         "where it has that setting, or map the ports in its own settings" +
             ignored + onThisNetwork},
        {"the gateway answered too late",
         false,
         {At(kGatewayURL, "10.0.0.1", DeviceVerdict::kLate)},
         false,
         "1 device answered with a WAN connection service, none accepted",
         "the default gateway 10.0.0.1 answered only after discovery had "
         "ended; it is slow to answer: run doctor again"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Finding finding =
            DiagnoseDiscovery(c.found, c.devices, "10.0.0.1");
        EXPECT_EQ(finding.passed, c.passed);
        EXPECT_EQ(finding.found, c.found_text);
        EXPECT_EQ(finding.hint, c.hint);
    }
}

TEST(DiagnoseHost, NoRouteLeadsToARouteNotToAnotherAddress) {
    const Finding noRoute = DiagnoseHost("", "");
    EXPECT_FALSE(noRoute.passed);
    EXPECT_EQ(noRoute.found, "no default route");
    EXPECT_EQ(noRoute.hint.find("--host-ip"), std::string::npos);
    EXPECT_NE(noRoute.hint.find("ip route add default via ROUTER"),
              std::string::npos);
    const Finding noGateway = DiagnoseHost("10.0.0.10", "");
    EXPECT_FALSE(noGateway.passed);
    EXPECT_EQ(noGateway.found, "10.0.0.10, no default gateway");
    const Finding both = DiagnoseHost("10.0.0.10", "10.0.0.1");
    EXPECT_TRUE(both.passed);
    EXPECT_EQ(both.found, "10.0.0.10, default gateway 10.0.0.1");
}

TEST(DiagnoseExternalAddress, EachKindOfAddress) {
    const std::string noPublic =
        "the router has no public address: port forwarding from the "
        "internet cannot work here";
    const struct {
        const char *name;
        std::optional<CheckedAddress> address;
        std::string failure;
        bool passed;
        std::string found;
        std::string hintStart;
    } cases[] = {
        {"public", CheckedAddress{"1.2.3.4", AddressKind::kPublic}, "", true,
         "1.2.3.4, public", ""},
        {"empty", CheckedAddress{"", AddressKind::kNone}, "", false,
         "none, no public address", noPublic},
        {"zero", CheckedAddress{"0.0.0.0", AddressKind::kNone}, "", false,
         "0.0.0.0, no public address", noPublic},
        {"carrier-grade",
         CheckedAddress{"100.64.1.2", AddressKind::kCarrierGradeNat}, "", false,
         "100.64.1.2, carrier-grade NAT",
         "the router's external address 100.64.1.2 is carrier-grade NAT "
         "(100.64.0.0/10)"},
        {"private", CheckedAddress{"10.99.0.2", AddressKind::kPrivate}, "",
         false, "10.99.0.2, private (double NAT)",
         "the router's external address 10.99.0.2 is private: it sits behind "
         "another router (double NAT)"},
        {"refused", std::nullopt, "the gateway answered UPnP error 501", false,
         "no answer",
         "the gateway does not tell its external address: the gateway "
         "answered UPnP error 501"},
        {"silent", std::nullopt, "", false, "no answer",
         "the gateway does not tell its external address; is its WAN "
         "connection up?"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Finding finding = DiagnoseExternalAddress(c.address, c.failure);
        EXPECT_EQ(finding.passed, c.passed);
        EXPECT_EQ(finding.found, c.found);
        EXPECT_EQ(finding.hint.substr(0, c.hintStart.size()), c.hintStart);
    }
}

TEST(DiagnoseUsability, AnyProtocolThatServesMakesTheGatewayUsable) {
    const std::string upnpFailed = "discovery failed: no UPnP gateway answered";
    const ProtocolAnswer silent{false, false, "NO_SERVER", std::nullopt, false};
    const ProtocolAnswer serves{true, true, "SUCCESS", "1.2.3.4", true};
    const ProtocolAnswer refuses{true, false, "NOT_AUTHORIZED", std::nullopt,
                                 false};
    const ProtocolAnswer privateAddress{true, true, "SUCCESS", "10.0.0.2",
                                        false};
    const struct {
        const char *name;
        std::string upnpFailure;
        ProtocolAnswer pcp, natPmp;
        bool usable, upnp, pcpServes, natPmpServes;
        std::string line, failure;
    } cases[] = {
        {"UPnP alone", "", silent, silent, true, true, false, false,
         "the gateway is usable over UPnP", ""},
        {"PCP without UPnP", upnpFailed, serves, silent, true, false, true,
         false, "the gateway is usable over PCP", ""},
        {"NAT-PMP without UPnP", upnpFailed, refuses, serves, true, false,
         false, true, "the gateway is usable over NAT-PMP", ""},
        {"all three", "", serves, serves, true, true, true, true,
         "the gateway is usable over UPnP, PCP and NAT-PMP", ""},
        {"none answers", upnpFailed, silent, silent, false, false, false, false,
         "", upnpFailed},
        {"answers without mapping, or behind another NAT", upnpFailed, refuses,
         privateAddress, false, false, false, false, "",
         upnpFailed +
             "; PCP answers but does not map (NOT_AUTHORIZED); NAT-PMP maps, "
             "but its external address 10.0.0.2 is not public"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Usability usability =
            DiagnoseUsability(c.upnpFailure, c.pcp, c.natPmp);
        EXPECT_EQ(usability.usable, c.usable);
        EXPECT_EQ(usability.upnp, c.upnp);
        EXPECT_EQ(usability.pcp, c.pcpServes);
        EXPECT_EQ(usability.natPmp, c.natPmpServes);
        EXPECT_EQ(usability.line, c.line);
        EXPECT_EQ(usability.failure, c.failure);
    }
}

TEST(IdentityText, AnEmptyIdentitySaysWhy) {
    EXPECT_EQ(IdentityText({"UPC Lab", "Gateway", "2.3", "", ""}),
              "UPC Lab Gateway 2.3");
    EXPECT_EQ(IdentityText({"", "Gateway", "", "", ""}), "Gateway");
    EXPECT_EQ(IdentityText({}),
              "make and model not given in the form this library reads");
}

// The version 2 identity stands in only where the record has none at all.
TEST(WithVersion2Identity, FillsOnlyAnIdentityWithoutAnyField) {
    const Identity version2{"V2 Maker", "V2 Model", "2.0"};
    const struct {
        const char *name;
        Gateway gateway;
        Outcome<Identity> identity;
        std::string shown;
    } cases[] = {
        {"an IGDv2 gateway",
         {"", "", "", "st", "url"},
         version2,
         "V2 Maker V2 Model 2.0"},
        {"the record's own, in part",
         {"", "Gateway", "", "st", "url"},
         version2,
         "Gateway"},
        {"no version 2 identity either",
         {"", "", "", "st", "url"},
         Outcome<Identity>(Status::kFailed),
         "make and model not given in the form this library reads"},
        {"an empty version 2 identity",
         {"", "", "", "st", "url"},
         Identity{},
         "make and model not given in the form this library reads"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Gateway shown = WithVersion2Identity(c.gateway, c.identity);
        EXPECT_EQ(IdentityText(shown), c.shown);
        EXPECT_EQ(shown.serviceType, "st");
        EXPECT_EQ(shown.controlURL, "url");
    }
}

// --- the round trip of --write -------------------------------------------

PortMapping EntryFor(const char *client, int port) {
    PortMapping entry{};
    entry.externalPort = port;
    std::snprintf(entry.protocol, sizeof entry.protocol, "TCP");
    std::snprintf(entry.internalClient, sizeof entry.internalClient, "%s",
                  client);
    entry.internalPort = port;
    entry.enabled = 1;
    return entry;
}

// A scripted gateway for the round trip: who holds each port, and what the
// add, find and delete answer; it records what was asked.
struct ScriptedGateway {
    std::map<int, Holder> holders;  // missing: free
    bool holderFails = false;
    Status add = Status::kOk;
    std::optional<PortMapping> found;  // nothing: the find fails
    Status remove = Status::kOk;
    std::vector<std::string> calls;
    long long now = 0;

    WriteOperations Operations() {
        return {
            [this](int port) -> Outcome<Holder> {
                calls.push_back("holder " + std::to_string(port));
                if (holderFails) return Status::kFailed;
                const auto held = holders.find(port);
                return held == holders.end() ? Holder::kFree : held->second;
            },
            [this](int port) {
                calls.push_back("add " + std::to_string(port));
                return add;
            },
            [this](int port) -> Outcome<PortMapping> {
                calls.push_back("find " + std::to_string(port));
                if (!found) return Status::kFailed;
                return *found;
            },
            [this](int port) {
                calls.push_back("delete " + std::to_string(port));
                return remove;
            },
            [] { return std::string("the gateway answered UPnP error 501"); },
            [this] { return now += 5; }};
    }
};

TEST(RoundTrip, TheOutcomeOfEachScript) {
    const std::string host = "10.0.0.10";
    const struct {
        const char *name;
        std::map<int, Holder> holders;
        bool holderFails;
        Status add;
        std::optional<PortMapping> found;
        Status remove;
        bool passed;
        std::string found_text;
        std::string hint;
        std::vector<std::string> calls;
    } cases[] = {
        {"done",
         {},
         false,
         Status::kOk,
         EntryFor("10.0.0.10", 50001),
         Status::kOk,
         true,
         "TCP port 50001 added in 5 ms, found in 5 ms, deleted in 5 ms",
         "",
         {"holder 50001", "add 50001", "find 50001", "delete 50001"}},
        // A port that this host already maps is not taken over and deleted.
        {"ports held by this host and by another are skipped",
         {{50001, Holder::kThisHost}, {50002, Holder::kOtherDevice}},
         false,
         Status::kOk,
         EntryFor("10.0.0.10", 50003),
         Status::kOk,
         true,
         "TCP port 50003 added in 5 ms, found in 5 ms, deleted in 5 ms",
         "",
         {"holder 50001", "holder 50002", "holder 50003", "add 50003",
          "find 50003", "delete 50003"}},
        {"no free port",
         {{50001, Holder::kThisHost},
          {50002, Holder::kOtherDevice},
          {50003, Holder::kOtherDevice}},
         false,
         Status::kOk,
         std::nullopt,
         Status::kOk,
         false,
         "no free port",
         "3 random high ports were all taken",
         {"holder 50001", "holder 50002", "holder 50003"}},
        {"the ownership test fails",
         {},
         true,
         Status::kOk,
         std::nullopt,
         Status::kOk,
         false,
         "no answer",
         "could not ask who holds TCP port 50001: the gateway answered UPnP "
         "error 501",
         {"holder 50001"}},
        {"the add fails: nothing to delete",
         {},
         false,
         Status::kFailed,
         std::nullopt,
         Status::kOk,
         false,
         "add failed",
         "the gateway did not map TCP port 50001: the gateway answered UPnP "
         "error 501",
         {"holder 50001", "add 50001"}},
        // After the add, the mapping is deleted whatever failed.
        {"the find fails: deleted all the same",
         {},
         false,
         Status::kOk,
         std::nullopt,
         Status::kOk,
         false,
         "find failed",
         "the gateway accepted TCP port 50001 but does not list it: the "
         "gateway answered UPnP error 501",
         {"holder 50001", "add 50001", "find 50001", "delete 50001"}},
        {"listed for another client: a failure, deleted all the same",
         {},
         false,
         Status::kOk,
         EntryFor("10.0.0.20", 50001),
         Status::kOk,
         false,
         "find failed",
         "the gateway accepted TCP port 50001 but lists it for 10.0.0.20, not "
         "for this host 10.0.0.10",
         {"holder 50001", "add 50001", "find 50001", "delete 50001"}},
        {"listed for another client and not deleted",
         {},
         false,
         Status::kOk,
         EntryFor("10.0.0.20", 50001),
         Status::kFailed,
         false,
         "find failed",
         "the gateway accepted TCP port 50001 but lists it for 10.0.0.20, not "
         "for this host 10.0.0.10; it was not deleted again: the gateway "
         "answered UPnP error 501; delete it with 'upnpclient delete 50001 "
         "tcp'",
         {"holder 50001", "add 50001", "find 50001", "delete 50001"}},
        {"the delete fails",
         {},
         false,
         Status::kOk,
         EntryFor("10.0.0.10", 50001),
         Status::kFailed,
         false,
         "delete failed",
         "the gateway did not delete TCP port 50001: the gateway answered UPnP "
         "error 501; delete it with 'upnpclient delete 50001 tcp'",
         {"holder 50001", "add 50001", "find 50001", "delete 50001"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedGateway gateway;
        gateway.holders = c.holders;
        gateway.holderFails = c.holderFails;
        gateway.add = c.add;
        gateway.found = c.found;
        gateway.remove = c.remove;
        const WriteResult result =
            RoundTrip(gateway.Operations(), {50001, 50002, 50003}, host);
        EXPECT_EQ(result.finding.passed, c.passed);
        EXPECT_EQ(result.finding.found, c.found_text);
        EXPECT_EQ(result.finding.hint, c.hint);
        EXPECT_EQ(gateway.calls, c.calls);
    }
}

}  // namespace
