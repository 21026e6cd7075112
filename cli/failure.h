// SPDX-License-Identifier: BSD-3-Clause
// The tool's one vocabulary of refusals and failures, for UPnP, PCP and
// NAT-PMP alike: a code's number, its word and the advice that fits what
// the tool knows of the case. Every command, doctor and keep take their
// words from here, and --json gives the same parts as fields.
#ifndef UPNPCLIENT_CLI_FAILURE_H
#define UPNPCLIENT_CLI_FAILURE_H

#include <optional>
#include <string>

#include "upnpclient-pcp.hpp"

namespace upnpclient::cli {

// What was asked when the gateway refused: the advice depends on it.
enum class Operation { kOther, kAdd, kDelete };

struct Case {
    Operation operation = Operation::kOther;
    int port = 0;  // the external port asked for, or 0
};

struct Failure {
    std::optional<int> code;  // as the gateway or the stack gave it
    std::string name;         // the code's word, empty for an undefined one
    std::string advice;       // empty when there is none
    // "UPnP error 606 (Action not authorized): advice", "PCP result
    // NOT_AUTHORIZED: advice", "NAT-PMP result 77"; empty for no code.
    std::string text;
};

// A gateway's UPnP error code (above 0) or the UPnP stack's (below 0).
Failure UpnpFailure(int code, const Case &situation);

// A PCP or NAT-PMP server's result (as the library gives it, in PCP's
// numbering), over the version that answered; the library's own outcomes
// (no answer, no server, a local failure) come with their words too.
Failure PcpFailure(pcp::Result result, pcp::Version version,
                   const Case &situation);

}  // namespace upnpclient::cli

#endif  // UPNPCLIENT_CLI_FAILURE_H
