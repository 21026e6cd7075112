// SPDX-License-Identifier: BSD-3-Clause
// doctor's decisions: from what each step found, as typed facts, whether the
// step passed and the hint that leads somewhere that works. Pure functions,
// so that a table of situations tests every hint.
#ifndef UPNPCLIENT_CLI_DIAGNOSIS_H
#define UPNPCLIENT_CLI_DIAGNOSIS_H

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pcp_report.h"
#include "upnpclient.hpp"

namespace upnpclient::cli {

// One device that announced a WAN connection service, with the most telling
// of the verdicts of its announcements.
struct Device {
    std::string location;
    std::string address;  // the location's host, for messages only
    DeviceVerdict verdict;
    int error = 0;  // kDescriptionFailed: the stack's code, or 0
    // Set by doctor for ignored devices: the interface by which this host
    // reaches the device, when that is not the default route's.
    std::string otherInterface;
};

// The reports of discovery, one device per location in the order first
// heard, each with the host of its location for messages.
std::vector<Device> DevicesOf(const std::vector<DeviceReport> &reports);

std::string_view VerdictName(DeviceVerdict verdict);  // for JSON
std::string VerdictText(const Device &device);        // for text

// A step's outcome: passed, or failed with what was found and a hint.
struct Finding {
    bool passed;
    std::string found;  // the step's line
    std::string hint;   // for a failure
};

Finding DiagnoseHost(const std::string &hostAddress,
                     const std::string &defaultGateway);

Finding DiagnoseDiscovery(bool gatewayFound, const std::vector<Device> &devices,
                          const std::string &defaultGateway);

// The external address: its kind, or no answer with the gateway's reason
// (empty when none was recorded).
Finding DiagnoseExternalAddress(const std::optional<CheckedAddress> &address,
                                const std::string &failure);

// doctor's verdict over the three protocols: the gateway is usable when
// any of them serves from the internet (UPnP: every step of it passed; PCP
// and NAT-PMP: a mapping was granted and the external address is public).
struct Usability {
    bool upnp, pcp, natPmp;  // which serve
    bool usable;
    // "the gateway is usable over UPnP and PCP", when usable.
    std::string line;
    // When not: the UPnP failure, with what kept PCP and NAT-PMP from
    // serving when they answer.
    std::string failure;
};
Usability DiagnoseUsability(const std::string &upnpFailure,
                            const ProtocolAnswer &pcp,
                            const ProtocolAnswer &natPmp);

// The gateway with the make and model of its version 2 device types where
// the record holds none of the three, as an IGDv2 gateway leaves it.
Gateway WithVersion2Identity(Gateway gateway,
                             const Outcome<Identity> &identity);

// The make and model line of the gateway step.
std::string IdentityText(const Gateway &gateway);
// What an IGD whose description gives no make or model in the form that
// this library reads (IGDv2 without a version-1 device) shows instead.
inline constexpr std::string_view kIdentityNotGiven =
    "not given in the form this library reads";

// The round trip of --write, over the client's operations so that a table
// of answers tests it.
struct WriteOperations {
    std::function<Outcome<Holder>(int port)> holder;
    std::function<Status(int port)> add;
    std::function<Outcome<PortMapping>(int port)> find;
    std::function<Status(int port)> remove;
    // Why the last operation failed, as the end of a message, or empty.
    std::function<std::string()> failure;
    // Milliseconds of each step, for the report.
    std::function<long long()> clock;
};

struct WriteResult {
    Finding finding;
    int port = 0;
    long long addMilliseconds = 0;
    long long findMilliseconds = 0;
    long long deleteMilliseconds = 0;
};

// Tries each candidate port until one is free (a port that anyone holds,
// this host included, is skipped), adds it, finds it mapped to hostAddress
// and deletes it. Once the add has succeeded the mapping is deleted, whatever
// failed after it.
WriteResult RoundTrip(const WriteOperations &operations,
                      const std::vector<int> &candidates,
                      const std::string &hostAddress);

}  // namespace upnpclient::cli

#endif  // UPNPCLIENT_CLI_DIAGNOSIS_H
