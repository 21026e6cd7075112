// SPDX-License-Identifier: BSD-3-Clause
// keep's loop: asks the machine for the next step, runs it against a
// gateway, waits, prints the events. The gateway and the clock are
// interfaces, so that the UPnP client (keep.cpp) and a test's stand-in
// slot in alike.
#ifndef UPNPCLIENT_CLI_KEEP_DRIVER_H
#define UPNPCLIENT_CLI_KEEP_DRIVER_H

#include <chrono>
#include <string>

#include "keep_machine.h"
#include "upnpclient.hpp"

namespace upnpclient::cli {

// Runs the exchanges that the machine asks for. Each blocks until the
// gateway answers or the stack gives up.
class KeepGateway {
public:
    virtual ~KeepGateway() = default;
    virtual Answer Run(Exchange exchange) = 0;
    // Whether the gateway tells of its own restarts (PCP's announcements,
    // an epoch that says so), so that the waits listen for that.
    virtual bool Announces() const { return false; }
    // Waits up to time for such news; true as soon as it came.
    virtual bool NewsWithin(std::chrono::milliseconds) { return false; }
};

// How a wait ended.
enum class WaitEnd { kElapsed, kStop, kNews };

// The clock, and the stop that SIGINT and SIGTERM ask for.
class KeepWaiter {
public:
    virtual ~KeepWaiter() = default;
    virtual Moment Now() = 0;
    // Waits, and listens for the gateway's news when it announces; ends at
    // once when a stop is asked for.
    virtual WaitEnd WaitFor(std::chrono::milliseconds time,
                            KeepGateway &gateway) = 0;
    virtual bool StopRequested() = 0;
};

// What each of keep's events names: "TCP port 8080" in text; in JSON the
// mapping's protocol, external port, internal client and port.
Subject KeptMapping(Protocol protocol, int externalPort,
                    const std::string &internalClient, int internalPort);

// Runs until the machine says to exit, and gives that last step: the exit
// status, and for 1 the message for standard error. After a stop has been
// asked for, no exchange starts but the one the machine asks for then.
// Each event goes to the printer, about the mapping.
KeepStep RunKeep(KeepMachine &machine, KeepGateway &gateway, KeepWaiter &waiter,
                 Printer &printer, const Subject &mapping);

}  // namespace upnpclient::cli

#endif  // UPNPCLIENT_CLI_KEEP_DRIVER_H
