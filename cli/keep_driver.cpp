// SPDX-License-Identifier: BSD-3-Clause
#include "keep_driver.h"

#include <utility>

#include "command.h"

namespace upnpclient::cli {

Subject KeptMapping(Protocol protocol, int externalPort,
                    const std::string &internalClient, int internalPort) {
    return {
        PortName(externalPort, protocol),
        MappingFields(protocol, externalPort, internalClient, internalPort)};
}

KeepStep RunKeep(KeepMachine &machine, KeepGateway &gateway, KeepWaiter &waiter,
                 Printer &printer, const Subject &mapping) {
    KeepDecision decision = machine.Start(waiter.Now());
    bool stopTold = false;
    for (;;) {
        for (const KeepEvent &event : decision.events)
            printer.Event(waiter.Now().wall, event.name, mapping, event.text,
                          event.fields);
        const KeepStep step = std::move(decision.next);
        if (step.kind == KeepStep::Kind::kExit) return step;
        // The answer to the exchange in flight is heard out, so that its
        // events are told; then the machine decides with the stop in mind.
        if (!stopTold && waiter.StopRequested()) {
            stopTold = true;
            decision = machine.StopRequested(waiter.Now());
            continue;
        }
        if (step.kind == KeepStep::Kind::kWait) {
            switch (waiter.WaitFor(step.wait, gateway)) {
                case WaitEnd::kStop:
                    if (!stopTold) {
                        stopTold = true;
                        decision = machine.StopRequested(waiter.Now());
                        continue;
                    }
                    break;
                case WaitEnd::kNews:
                    decision = machine.GatewayRestarted(waiter.Now());
                    continue;
                case WaitEnd::kElapsed:
                    break;
            }
            decision = machine.Waited(waiter.Now());
            continue;
        }
        const Answer answer = gateway.Run(step.exchange);
        decision = machine.Answered(answer, waiter.Now());
    }
}

}  // namespace upnpclient::cli
