// SPDX-License-Identifier: BSD-3-Clause
#include "diagnosis.h"

#include <algorithm>

#include "command.h"

namespace upnpclient::cli {

namespace {

// Each verdict's name in JSON and its words in text, in the order in which
// one device's verdicts tell the most: what the library did with the device
// at its best, then why it did not use it.
struct VerdictWords {
    DeviceVerdict verdict;
    std::string_view name;
    std::string_view text;
};
constexpr VerdictWords kVerdictWords[] = {
    {DeviceVerdict::kAccepted, "accepted", "accepted"},
    {DeviceVerdict::kDescriptionFailed, "description-failed",
     "description failed"},
    {DeviceVerdict::kNoControlURL, "no-control-url", "no usable control URL"},
    {DeviceVerdict::kLate, "late",
     "answered after discovery was over, not used"},
    {DeviceVerdict::kTr064, "tr-064",
     "offers TR-064 (urn:dslforum-org:), which this tool does not speak"},
    {DeviceVerdict::kNotDefaultGateway, "not-default-gateway",
     "ignored, not the default gateway"},
    {DeviceVerdict::kLocationRefused, "location-refused",
     "ignored, a location this library does not fetch"},
};

const VerdictWords &WordsOf(DeviceVerdict verdict) {
    for (const VerdictWords &words : kVerdictWords)
        if (words.verdict == verdict) return words;
    return kVerdictWords[0];
}

std::ptrdiff_t Rank(DeviceVerdict verdict) {
    return &WordsOf(verdict) - kVerdictWords;
}

// The host that a URL's authority names, as a URL parser reads it: after a
// userinfo and without a port. Only for messages: the verdicts are the
// library's.
std::string HostForMessages(std::string_view location) {
    const std::size_t scheme = location.find("://");
    if (scheme == std::string_view::npos) return "";
    std::string_view authority = location.substr(scheme + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    const std::size_t userinfo = authority.rfind('@');
    if (userinfo != std::string_view::npos)
        authority.remove_prefix(userinfo + 1);
    return std::string(authority.substr(0, authority.find(':')));
}

std::string DeviceCount(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " device" : " devices") +
           " answered with a WAN connection service";
}

// Why the library does not use a device that is not the default gateway.
std::string Ignored(const Device &device) {
    if (device.verdict == DeviceVerdict::kLocationRefused)
        return device.location +
               " is a location of a form this library does not fetch";
    if (!device.otherInterface.empty())
        return "the UPnP router at " + device.address +
               " is on another interface (" + device.otherInterface +
               "), not the default route's; to use it, route this host's "
               "default route through it";
    return "the UPnP router at " + device.address +
           " is on this network but is not the default gateway (a second "
           "router or a mesh node)";
}

std::string DescriptionFailure(const Device &device) {
    return device.error != 0 ? ErrorText(device.error)
                             : "it lacks deviceType, or has an empty "
                               "manufacturer, modelName or modelNumber";
}

Finding Failed(std::string found, std::string hint) {
    return {false, std::move(found), std::move(hint)};
}

}  // namespace

std::vector<Device> DevicesOf(const std::vector<DeviceReport> &reports) {
    std::vector<Device> devices;
    for (const DeviceReport &report : reports) {
        auto known = std::find_if(
            devices.begin(), devices.end(),
            [&](const Device &d) { return d.location == report.location; });
        if (known == devices.end()) {
            devices.push_back({report.location,
                               HostForMessages(report.location), report.verdict,
                               report.error, ""});
        } else if (Rank(report.verdict) < Rank(known->verdict)) {
            known->verdict = report.verdict;
            known->error = report.error;
        }
    }
    return devices;
}

std::string_view VerdictName(DeviceVerdict verdict) {
    return WordsOf(verdict).name;
}

std::string VerdictText(const Device &device) {
    std::string text(WordsOf(device.verdict).text);
    if (device.verdict == DeviceVerdict::kDescriptionFailed)
        text += ": " + DescriptionFailure(device);
    if (!device.otherInterface.empty())
        text += ", on another interface (" + device.otherInterface + ")";
    return text;
}

Finding DiagnoseHost(const std::string &hostAddress,
                     const std::string &defaultGateway) {
    // Only the default gateway is taken for the UPnP gateway, so what
    // helps is a default route, not another address for this host.
    constexpr std::string_view kRoute =
        ", and only the default gateway is taken for the UPnP gateway: "
        "connect this host to the router's network, or add a default route "
        "through the router (ip route add default via ROUTER)";
    if (hostAddress.empty())
        return Failed("no default route",
                      "this host has no default route" + std::string(kRoute));
    if (defaultGateway.empty())
        return Failed(hostAddress + ", no default gateway",
                      "this host has no default gateway" + std::string(kRoute));
    return {true, hostAddress + ", default gateway " + defaultGateway, ""};
}

Finding DiagnoseDiscovery(bool gatewayFound, const std::vector<Device> &devices,
                          const std::string &defaultGateway) {
    // A location that offered only TR-064 offered no WAN connection
    // service.
    const auto tr064 = [](const Device &device) {
        return device.verdict == DeviceVerdict::kTr064;
    };
    const std::size_t offeringTr064 = static_cast<std::size_t>(
        std::count_if(devices.begin(), devices.end(), tr064));
    const std::string summary = DeviceCount(devices.size() - offeringTr064);
    if (gatewayFound) return {true, summary, ""};
    const std::string found = summary + ", none accepted";
    const std::string gateway = "the default gateway " + defaultGateway;

    // The default gateway's own failure comes first, whatever else
    // answered: only it can become the gateway.
    for (const DeviceVerdict verdict :
         {DeviceVerdict::kDescriptionFailed, DeviceVerdict::kNoControlURL,
          DeviceVerdict::kLate}) {
        for (const Device &device : devices) {
            if (device.verdict != verdict) continue;
            switch (verdict) {
                case DeviceVerdict::kDescriptionFailed:
                    return Failed(
                        found, gateway +
                                   " answered, but its description failed: " +
                                   DescriptionFailure(device));
                case DeviceVerdict::kNoControlURL:
                    return Failed(found, gateway +
                                             " describes no WAN connection "
                                             "service with a control URL, so "
                                             "it cannot map ports");
                default:
                    return Failed(found,
                                  gateway +
                                      " answered only after discovery had "
                                      "ended; it is slow to answer: run "
                                      "doctor again");
            }
        }
    }

    std::string hint =
        offeringTr064 > 0
            ? gateway +
                  " offers only TR-064 (urn:dslforum-org:) services, which "
                  "this tool does not speak: enable UPnP (IGD) on it, where "
                  "it has that setting, or map the ports in its own "
                  "settings"
            : gateway +
                  " does not answer the search for a WAN connection "
                  "service: enable UPnP (IGD) on it";
    std::string ignored;
    for (const Device &device : devices)
        if (!tr064(device))
            ignored += (ignored.empty() ? "" : "; ") + Ignored(device);
    if (!ignored.empty())
        hint +=
            "; the devices that answered are ignored, since only the "
            "default gateway's mappings reach this host: " +
            ignored;
    return Failed(found, hint);
}

Finding DiagnoseExternalAddress(const std::optional<CheckedAddress> &address,
                                const std::string &failure) {
    if (!address)
        return Failed("no answer",
                      "the gateway does not tell its external address" +
                          (failure.empty() ? "; is its WAN connection up?"
                                           : ": " + failure));
    const std::string &text = address->address;
    switch (address->kind) {
        case AddressKind::kPublic:
            return {true, text + ", public", ""};
        case AddressKind::kNone:
            return Failed(
                (text.empty() ? "none" : text) + ", no public address",
                "the router has no public address: port forwarding from the "
                "internet cannot work here; its WAN side is private or "
                "behind carrier-grade NAT: ask the provider for a public "
                "address, or forward the ports on the router in front of it");
        case AddressKind::kCarrierGradeNat:
            return Failed(
                text + ", carrier-grade NAT",
                "the router's external address " + text +
                    " is carrier-grade NAT (100.64.0.0/10): the provider "
                    "shares public addresses among its customers, so port "
                    "forwarding from the internet cannot work here; ask the "
                    "provider for a public address");
        case AddressKind::kPrivate:
            return Failed(
                text + ", private (double NAT)",
                "the router's external address " + text +
                    " is private: it sits behind another router (double "
                    "NAT), so its mappings do not reach the internet; "
                    "forward the ports on the outer router as well, or make "
                    "this router the outer one's exposed host");
    }
    return Failed("no answer",
                  "the gateway does not tell its external address");
}

namespace {

// Why a protocol that answers does not serve from the internet, or empty
// when it serves.
std::string WhyNotServing(const char *name, const ProtocolAnswer &answer) {
    if (!answer.answers) return "";
    if (!answer.maps)
        return std::string(name) + " answers but does not map (" +
               answer.result + ")";
    if (!answer.publicAddress)
        return std::string(name) + " maps, but its external address " +
               answer.externalIp.value_or("") + " is not public";
    return "";
}

bool Serves(const ProtocolAnswer &answer) {
    return answer.answers && answer.maps && answer.publicAddress;
}

}  // namespace

Usability DiagnoseUsability(const std::string &upnpFailure,
                            const ProtocolAnswer &pcp,
                            const ProtocolAnswer &natPmp) {
    Usability usability{
        upnpFailure.empty(), Serves(pcp), Serves(natPmp), false, "", ""};
    std::vector<std::string> serving;
    if (usability.upnp) serving.push_back("UPnP");
    if (usability.pcp) serving.push_back("PCP");
    if (usability.natPmp) serving.push_back("NAT-PMP");
    usability.usable = !serving.empty();
    if (usability.usable) {
        usability.line = "the gateway is usable over " + serving[0];
        for (std::size_t i = 1; i < serving.size(); ++i)
            usability.line +=
                (i + 1 == serving.size() ? " and " : ", ") + serving[i];
        return usability;
    }
    usability.failure = upnpFailure;
    for (const std::string &why :
         {WhyNotServing("PCP", pcp), WhyNotServing("NAT-PMP", natPmp)})
        if (!why.empty()) usability.failure += "; " + why;
    return usability;
}

Gateway WithVersion2Identity(Gateway gateway,
                             const Outcome<Identity> &identity) {
    if (!identity || !gateway.manufacturer.empty() ||
        !gateway.modelName.empty() || !gateway.modelNumber.empty())
        return gateway;
    gateway.manufacturer = identity->manufacturer;
    gateway.modelName = identity->modelName;
    gateway.modelNumber = identity->modelNumber;
    return gateway;
}

std::string IdentityText(const Gateway &gateway) {
    std::string text;
    for (const std::string *part :
         {&gateway.manufacturer, &gateway.modelName, &gateway.modelNumber}) {
        if (part->empty()) continue;
        text += (text.empty() ? "" : " ") + *part;
    }
    return text.empty() ? "make and model " + std::string(kIdentityNotGiven)
                        : text;
}

WriteResult RoundTrip(const WriteOperations &operations,
                      const std::vector<int> &candidates,
                      const std::string &hostAddress) {
    WriteResult result;
    for (const int candidate : candidates) {
        const Outcome<Holder> holder = operations.holder(candidate);
        if (!holder) {
            const std::string reason = operations.failure();
            result.finding = Failed(
                "no answer", "could not ask who holds " +
                                 cli::PortName(candidate, Protocol::kTcp) +
                                 (reason.empty() ? "" : ": " + reason));
            return result;
        }
        if (*holder == Holder::kFree) {
            result.port = candidate;
            break;
        }
    }
    if (result.port == 0) {
        result.finding =
            Failed("no free port", std::to_string(candidates.size()) +
                                       " random high ports were all taken");
        return result;
    }
    const std::string name = cli::PortName(result.port, Protocol::kTcp);
    const auto reasonOf = [&operations] {
        const std::string reason = operations.failure();
        return reason.empty() ? "" : ": " + reason;
    };

    long long start = operations.clock();
    const Status added = operations.add(result.port);
    result.addMilliseconds = operations.clock() - start;
    if (added != Status::kOk) {
        result.finding = Failed("add failed",
                                "the gateway did not map " + name + reasonOf());
        return result;
    }

    start = operations.clock();
    const Outcome<PortMapping> entry = operations.find(result.port);
    result.findMilliseconds = operations.clock() - start;
    const std::string findReason = entry ? "" : reasonOf();

    // The test mapping goes again, whatever the find showed.
    start = operations.clock();
    const Status deleted = operations.remove(result.port);
    result.deleteMilliseconds = operations.clock() - start;
    const std::string deleteReason = deleted == Status::kOk ? "" : reasonOf();
    const std::string deleteAdvice = "; delete it with 'upnpclient delete " +
                                     std::to_string(result.port) + " tcp'";
    const std::string leftBehind =
        deleted == Status::kOk
            ? ""
            : "; it was not deleted again" + deleteReason + deleteAdvice;

    if (!entry) {
        result.finding = Failed("find failed", "the gateway accepted " + name +
                                                   " but does not list it" +
                                                   findReason + leftBehind);
    } else if (hostAddress != entry->internalClient) {
        result.finding =
            Failed("find failed",
                   "the gateway accepted " + name + " but lists it for " +
                       std::string(entry->internalClient) +
                       ", not for this host " + hostAddress + leftBehind);
    } else if (deleted != Status::kOk) {
        result.finding =
            Failed("delete failed", "the gateway did not delete " + name +
                                        deleteReason + deleteAdvice);
    } else {
        result.finding = {
            true,
            name + " added in " + std::to_string(result.addMilliseconds) +
                " ms, found in " + std::to_string(result.findMilliseconds) +
                " ms, deleted in " + std::to_string(result.deleteMilliseconds) +
                " ms",
            ""};
    }
    return result;
}

}  // namespace upnpclient::cli
