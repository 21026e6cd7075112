// SPDX-License-Identifier: BSD-3-Clause
#include "keep_driver.h"

#include <utility>

#include "command.h"

namespace upnpclient::cli {

KeepEventLog::KeepEventLog(std::ostream &out, bool json, KeptMapping mapping)
    : out_(out),
      json_(json),
      mapping_(std::move(mapping)),
      name_(mapping_.protocol + " port " +
            std::to_string(mapping_.externalPort)) {}

void KeepEventLog::Write(const KeepEvent &event, const Moment &when) {
    if (json_) {
        Json line = {{"time", LocalTimeText(when.wall)},
                     {"event", event.name},
                     {"protocol", mapping_.protocol},
                     {"external_port", mapping_.externalPort},
                     {"internal_client", mapping_.internalClient},
                     {"internal_port", mapping_.internalPort}};
        if (!mapping_.via.empty()) line["via"] = mapping_.via;
        line.update(event.fields);
        WriteJson(out_, line);
    } else {
        out_ << LocalTimeText(when.wall) << ' ' << event.name << ' ' << name_
             << Printable(event.text) << '\n';
    }
    out_.flush();
}

KeepStep RunKeep(KeepMachine &machine, KeepGateway &gateway, KeepWaiter &waiter,
                 KeepEventLog &log) {
    KeepDecision decision = machine.Start(waiter.Now());
    bool stopTold = false;
    for (;;) {
        for (const KeepEvent &event : decision.events)
            log.Write(event, waiter.Now());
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
