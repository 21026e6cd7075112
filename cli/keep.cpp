// SPDX-License-Identifier: BSD-3-Clause
// keep: holds mappings for as long as the tool runs, through the library's
// mapping service, which finds the gateway, renews, puts back and follows
// the network; the tool starts it, prints its events and stops it at a
// stop signal.
#include <arpa/inet.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <ctime>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "change_hook.h"
#include "command.h"
#include "keep_lines.h"
#include "keep_request.h"
#include "pinhole.h"
#include "stop_signals.h"
#include "upnpclient-mapping.h"

namespace upnpclient::cli {

namespace {

// How often the wait for events looks at the stop flag.
constexpr std::chrono::milliseconds kStopSlice{100};

// The service's events, handed from its thread to the main thread, which
// prints them: the callback must return soon and never writes itself.
class EventQueue {
public:
    static void Push(const QUVO_MAPPING_EVENT *event, void *cookie) {
        auto &queue = *static_cast<EventQueue *>(cookie);
        {
            std::lock_guard<std::mutex> lock(queue.mutex_);
            queue.events_.push_back(*event);
        }
        queue.ready_.notify_one();
    }

    // What came, after a wait of up to time for the first.
    std::deque<QUVO_MAPPING_EVENT> Take(std::chrono::milliseconds time) {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait_for(lock, time, [this] { return !events_.empty(); });
        std::deque<QUVO_MAPPING_EVENT> taken;
        taken.swap(events_);
        return taken;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<QUVO_MAPPING_EVENT> events_;
};

int ViaOf(Via via) {
    switch (via) {
        case Via::kUpnp:
            return QUVO_MAPPING_VIA_UPNP;
        case Via::kPcp:
            return QUVO_MAPPING_VIA_PCP;
        case Via::kNatPmp:
            return QUVO_MAPPING_VIA_NATPMP;
        case Via::kAuto:
            break;
    }
    return QUVO_MAPPING_VIA_AUTO;
}

template <std::size_t N>
bool CopyInto(char (&room)[N], const std::string &text) {
    if (text.size() >= N) return false;
    text.copy(room, text.size());
    room[text.size()] = '\0';
    return true;
}

// The service's settings from the options; false for a text that does not
// fit its room (the parser's checks make that rare).
bool SettingsOf(const Options &options, EventQueue &queue,
                QUVO_MAPPING_SETTINGS *settings) {
    *settings = QUVO_MAPPING_SETTINGS{};
    settings->via = ViaOf(options.via);
    settings->timeoutMs =
        static_cast<std::uint32_t>(options.timeoutSeconds) * 1000;
    settings->intervalSeconds =
        static_cast<std::uint32_t>(options.intervalSeconds);
    settings->upnpPort = static_cast<std::uint16_t>(options.hostPort);
    settings->callback = EventQueue::Push;
    settings->pCookie = &queue;
    std::string interfaceName = options.interfaceName.value_or("");
    // --host-ip: the service leaves by the interface that has the address.
    in_addr host{};
    if (interfaceName.empty() && options.hostAddress &&
        inet_pton(AF_INET, options.hostAddress->c_str(), &host) == 1)
        interfaceName = InterfaceWithAddress(host).value_or("");
    return CopyInto(settings->szInterface, interfaceName) &&
           CopyInto(settings->szGateway, options.gateway.value_or(""));
}

// One mapping as the service holds it, and what the tool knows of it.
struct Held {
    QUVO_MAPPING_REQUEST request;
    QUVO_MAPPING record{};
    KeptMapping kept;
    ChangeWatch watch;
    Held(const MappingArguments &mapping, const Options &options)
        : request(KeepRequest(mapping, options)), watch(mapping.port) {}
};

// Starts the service's thread with SIGINT and SIGTERM blocked, so that
// they reach the main thread's stop and no call of the service's.
bool StartService(const QUVO_MAPPING_SETTINGS &settings,
                  QUVO_MAPPING_SERVICE &service) {
    sigset_t stops, before;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stops, &before);
    const bool started = QUVOMappingServiceStart(&settings, &service) == 0;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return started;
}

class Keeper {
public:
    Keeper(const Context &context, std::vector<Held> &held)
        : context_(context), held_(held) {}

    // Prints each event; true when keep is to end now (a mapping that
    // cannot be held at the start).
    bool Tell(const std::deque<QUVO_MAPPING_EVENT> &events) {
        bool end = false;
        for (const QUVO_MAPPING_EVENT &event : events) {
            Held *held = Of(event.pMapping);
            if (held != nullptr) end = Tell(event, *held) || end;
        }
        return end;
    }

    // The exit status, after the message of each failure.
    int Status() const {
        for (const auto &[message, parts] : failures_) Fail(message, parts);
        return failures_.empty() ? 0 : 1;
    }

private:
    Held *Of(const QUVO_MAPPING *record) {
        for (Held &held : held_)
            if (&held.record == record) return &held;
        return nullptr;
    }

    bool Tell(const QUVO_MAPPING_EVENT &event, Held &held) {
        const bool atStart = !held.kept.seen;
        const KeepOutcome outcome = OnKeepEvent(event, held.kept);
        if (outcome.line) {
            const Subject subject = SubjectOf(event, held.kept);
            if (event.via != QUVO_MAPPING_VIA_AUTO)
                context_.printer.SetVia(QUVOMappingViaName(event.via));
            context_.printer.Event(std::time(nullptr), outcome.line->name,
                                   subject, outcome.line->text,
                                   outcome.line->fields);
        }
        if (outcome.failure)
            failures_.push_back({*outcome.failure, outcome.parts});
        if (outcome.record == KeepOutcome::Record::kWrite)
            RememberPinhole(held.kept.protocol, held.kept.port,
                            event.szInternalIP, event.pinholeID);
        else if (outcome.record == KeepOutcome::Record::kForget)
            ForgetPinhole(held.kept.protocol, held.kept.port);
        RunHook(event, held);
        return atStart && outcome.failure.has_value();
    }

    // --on-change, over PCP and NAT-PMP, whose servers may pick the port.
    void RunHook(const QUVO_MAPPING_EVENT &event, Held &held) {
        const bool overPcp = event.via == QUVO_MAPPING_VIA_PCP ||
                             event.via == QUVO_MAPPING_VIA_NATPMP;
        if (!context_.options.onChange || !overPcp || !IsGrant(event.type))
            return;
        MappingChange change{held.kept.protocol,
                             held.kept.port,
                             held.kept.internalPort,
                             event.externalPort,
                             0,
                             event.szExternalIP};
        if (held.watch.Granted(change.externalPort, change.externalIp,
                               &change.previousPort))
            RunChangeHook(*context_.options.onChange, change);
    }

    const Context &context_;
    std::vector<Held> &held_;
    std::vector<std::pair<std::string, Failure>> failures_;
};

}  // namespace

int KeepMappings(const Context &context,
                 const std::vector<MappingArguments> &mappings) {
    const Options &options = context.options;
    if (const std::string refused = RefusedRoute(options); !refused.empty())
        return Fail(refused);
    const ChosenRoute route = RouteOf(options);
    const std::string hostAddress = HostAddress(options).value_or("");
    const std::string gateway =
        RouteChosen(options) ? route.gateway : DefaultGateway().value_or("");
    EventQueue queue;
    QUVO_MAPPING_SETTINGS settings;
    if (!SettingsOf(options, queue, &settings))
        return Fail(
            "the interface's name or the gateway's address is too long");
    std::vector<Held> held;
    held.reserve(mappings.size());
    for (const MappingArguments &mapping : mappings) {
        Held &one = held.emplace_back(mapping, options);
        one.kept.protocol = mapping.protocol;
        one.kept.port = mapping.port;
        one.kept.internalPort = mapping.internalPort;
        one.kept.leaseSeconds = one.request.leaseSeconds;
        one.kept.ipv6 = options.ipv6;
        one.kept.via = settings.via;
        one.kept.hostAddress = hostAddress;
        one.kept.gateway = gateway;
    }
    StopSignals stop(StopSignals::Action::kRequestStop);
    QUVO_MAPPING_SERVICE service;
    if (!StartService(settings, service))
        return Fail("could not start the mapping service");
    Narrate("this host is " + hostAddress + "; the mapping service looks for " +
            (settings.via == QUVO_MAPPING_VIA_AUTO
                 ? std::string("UPnP, PCP and NAT-PMP")
                 : std::string(QUVOMappingViaName(settings.via))) +
            " at " + (gateway.empty() ? "the default gateway" : gateway));
    for (Held &one : held) {
        if (QUVOMappingStart(&one.request, &one.record, &service) != 0) {
            QUVOMappingServiceStop(&service);
            return Fail("could not start holding " +
                        (options.ipv6
                             ? PinholeName(one.kept.protocol, one.kept.port)
                             : PortName(one.kept.port, one.kept.protocol)));
        }
    }
    Keeper keeper(context, held);
    while (!keeper.Tell(queue.Take(kStopSlice)) && !stop.Requested()) {
    }
    // Every mapping ends with its STOPPED event before this returns.
    QUVOMappingServiceStop(&service);
    keeper.Tell(queue.Take(std::chrono::milliseconds(0)));
    return keeper.Status();
}

int Keep(const Context &context) {
    if (context.mappings != nullptr && !context.mappings->empty())
        return KeepMappings(context, *context.mappings);
    return KeepMappings(context, {context.mapping});
}

}  // namespace upnpclient::cli
