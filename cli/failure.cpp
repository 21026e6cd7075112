// SPDX-License-Identifier: BSD-3-Clause
#include "failure.h"

#include "upnpclient.hpp"

namespace upnpclient::cli {

namespace {

constexpr int kUpnpNotAuthorized = 606;
// Ports below this one are the system's; many routers keep them from the
// LAN whatever else they allow.
constexpr int kFirstUserPort = 1024;

// A NAT-PMP code that PCP's numbering has no word for comes as 256 + it.
constexpr int kNatPmpUndefined = 256;

std::string Joined(std::string head, const std::string &advice) {
    return advice.empty() ? head : head + ": " + advice;
}

// What to do about a PCP or NAT-PMP server's result; the words are PCP's,
// NAT-PMP's codes being given in them.
std::string PcpAdvice(pcp::Result result, const Case &situation) {
    const bool deleting = situation.operation == Operation::kDelete;
    switch (result) {
        case pcp::Result::kNotAuthorized:
            return deleting
                       ? "the router takes the mapping for another host's or "
                         "program's: only the one that made it, with its "
                         "nonce, may delete it"
                       : "the router's rules deny this host mappings (or "
                         "this port): allow it in the router's settings";
        case pcp::Result::kCannotProvideExternal:
            return "another device holds the external port; choose another "
                   "port, or let add-random take the one the router offers";
        case pcp::Result::kNoResources:
            // miniupnpd answers a deletion of a mapping that it does not
            // have with NO_RESOURCES.
            return deleting ? "the router has no such mapping"
                            : "the router's mapping table is full; delete "
                              "mappings that are no longer needed";
        case pcp::Result::kUserExQuota:
            return "this host holds as many mappings as the router allows; "
                   "delete some that are no longer needed";
        case pcp::Result::kNetworkFailure:
            return "the router has no working WAN connection at the moment; "
                   "try again later";
        case pcp::Result::kAddressMismatch:
            return "the router sees this host under another address: a NAT "
                   "lies between them, and only the router next to this host "
                   "can map its ports";
        case pcp::Result::kUnsuppVersion:
        case pcp::Result::kUnsuppOpcode:
            return "the router does not map ports in this protocol; try "
                   "--protocol auto";
        case pcp::Result::kUnsuppProtocol:
            return "the router does not map this protocol";
        case pcp::Result::kMalformedRequest:
        case pcp::Result::kMalformedOption:
        case pcp::Result::kUnsuppOption:
            return "the router could not read the request";
        default:
            return "";
    }
}

}  // namespace

Failure UpnpFailure(int code, const Case &situation) {
    Failure failure;
    if (code == 0) return failure;
    failure.code = code;
    if (const ErrorDescription *error = DescribeError(code)) {
        failure.name = error->name;
        failure.advice = error->advice;
    }
    if (code == kUpnpNotAuthorized && situation.port > 0) {
        // The one code says both: the port range is known here, so the
        // advice names the case that holds.
        failure.advice =
            situation.port < kFirstUserPort
                ? "the router does not let the LAN map ports below 1024; "
                  "choose a port of 1024 or above"
                : "the router's rules deny this host (or this port) "
                  "altogether: allow this host in the router's UPnP "
                  "settings, or forward the port there by hand";
    }
    std::string head =
        (code > 0 ? "UPnP error " : "UPnP stack error ") + std::to_string(code);
    if (!failure.name.empty()) head += " (" + failure.name + ")";
    failure.text = Joined(head, failure.advice);
    return failure;
}

Failure PcpFailure(pcp::Result result, pcp::Version version,
                   const Case &situation) {
    Failure failure;
    const int code = static_cast<int>(result);
    const bool natPmp = version == pcp::Version::kNatPmp;
    const char *via = natPmp ? "NAT-PMP" : "PCP";
    failure.code =
        natPmp && code >= kNatPmpUndefined ? code - kNatPmpUndefined : code;
    const std::string name = pcp::ResultName(result);
    if (name != "UNKNOWN") failure.name = name;
    switch (result) {
        case pcp::Result::kNoAnswer:
            failure.advice =
                std::string("no valid answer from the gateway's ") + via +
                " server";
            break;
        case pcp::Result::kNoServer:
            failure.advice = "nothing listens on the gateway's port 5351";
            break;
        case pcp::Result::kLocalFailure:
            failure.advice = "a failure on this host";
            break;
        case pcp::Result::kNotMapped:
            failure.advice = std::string("the gateway answered ") + via +
                             " SUCCESS with a lifetime of 0: it holds no "
                             "mapping";
            break;
        default:
            failure.advice = PcpAdvice(result, situation);
            failure.text =
                Joined(std::string(via) + " result " +
                           (failure.name.empty()
                                ? "UNKNOWN (code " +
                                      std::to_string(*failure.code) + ")"
                                : failure.name),
                       failure.advice);
            return failure;
    }
    // The library's own outcomes are no server's answer: said as what
    // happened, with the word after it.
    failure.text = failure.advice + " (" + failure.name + ")";
    return failure;
}

}  // namespace upnpclient::cli
