// SPDX-License-Identifier: BSD-3-Clause
// The decisions of one held mapping, apart from the I/O: what the gateway
// said, and when, goes in; the next step and the events come out. The
// service's thread talks to the gateway and waits; this file never does,
// so a table of answers over a stand-in clock reaches every decision. It
// is the same for every protocol: the adapters (upnp_gateway.h,
// pcp_gateway.h) say what each exchange found in the machine's words.
#ifndef UPNPCLIENT_SERVICE_MAPPING_MACHINE_H
#define UPNPCLIENT_SERVICE_MAPPING_MACHINE_H

#include <cstddef>
#include <cstdint>

#include "upnpclient-mapping.h"

namespace upnpclient::service {

// A point in time, twice: a monotonic clock for the waits, the wall clock
// for what the events tell. Both in milliseconds.
struct Moment {
    std::int64_t atMs;
    std::int64_t wallMs;
};

// What the machine asks the gateway to do.
enum class Exchange {
    kAdd,        // map the port to this host, with the lease of the step
    kFind,       // the check: the port's entry (UPnP), the server's epoch
    kRenew,      // renew this host's mapping in place, with the step's lease
    kDelete,     // delete this host's mapping
    kDeleteOld,  // delete it where it stood before a move of host or gateway
    kConnect,    // start over: find the gateway again
};

// Where the mapping has to move.
enum class Move { kNone, kHostAddress, kGateway };

// What the gateway said to one exchange.
struct Answer {
    enum class Kind {
        kDone,       // added, renewed, deleted, or connected
        kOccupied,   // add or delete refused: someone holds the port
        kMine,       // check: this host's, at the internal port asked for
        kOtherPort,  // check: this host's, but at another internal port
        kOther,      // check: another device's
        kGone,       // check: no mapping (or a disabled one, or a server
                     // that lost its mappings); delete: none
        kFailed,     // no answer, or a refusal
    };
    Kind kind = Kind::kFailed;
    // kFailed: the gateway answered and refused, so nothing changed; false
    // when no answer came and anything may have happened.
    bool refused = false;
    // kFailed: nothing went out (no gateway to talk to, a local failure),
    // so nothing changed on the router, but the gateway must be found
    // again.
    bool unsent = false;
    std::int32_t code = QUVO_MAPPING_ERROR_NO_ANSWER;  // kFailed
    std::int32_t detail = 0;  // the protocol's own code, or 0
    // kFailed and refused: for how long the gateway says the refusal holds
    // (PCP's lifetime of an error); nothing of this mapping is sent again
    // before it has passed.
    std::uint32_t retryAfterSeconds = 0;
    // kDone of an add or a renewal: the lease granted, or the one that the
    // exchange carried when the grant could not be read back; 0 for a
    // mapping without a time limit.
    std::uint32_t leaseSeconds = 0;
    // Held without a time limit although a lease was asked for; detail
    // then gives the gateway's refusal of the lease, if it gave one.
    bool unlimited = false;
    // kDone of an add or a renewal, and kMine: the external port and
    // address held (0 and empty when not told).
    std::int32_t externalPort = 0;
    char externalIP[QUVO_MAPPING_ADDRESS_SIZE] = {};
    // kOther and kOtherPort: who holds the port.
    char holder[QUVO_MAPPING_ADDRESS_SIZE] = {};
    std::int32_t holderPort = 0;
    // kDone of kConnect: whether the check can look the entry up (UPnP);
    // without (PCP, NAT-PMP) it asks after the server's state, and a
    // mapping that is not held is made again rather than looked for.
    bool canLookUp = true;
    // kDone of kConnect: the server found again is the one of the last
    // connection, and its epoch says that it lost its mappings meanwhile.
    bool restarted = false;
};

struct Step {
    enum class Kind { kExchange, kWait, kEnd };
    Kind kind = Kind::kEnd;
    Exchange exchange = Exchange::kFind;  // for kExchange
    // For kAdd and kRenew: asked for; 0 without a time limit.
    std::uint32_t leaseSeconds = 0;
    std::int64_t waitMs = 0;  // for kWait
};

// At most this many events come of one decision.
inline constexpr std::size_t kMaxEvents = 4;

// The events of a decision carry what the machine knows; the service adds
// the record, the protocol in use, this host's and the gateway's address.
struct Decision {
    QUVO_MAPPING_EVENT events[kMaxEvents];
    std::size_t eventCount = 0;
    Step next;
};

struct MachineSettings {
    std::int32_t protocol;          // QUVO_MAPPING_PROTOCOL_*
    std::int32_t internalPort;      // for the events
    std::int32_t externalPort;      // asked for, for the events until mapped
    std::uint32_t leaseSeconds;     // asked for, more than 0
    std::uint32_t intervalSeconds;  // between checks, more than 0
    // A number from 0 to 2^32 - 1, for the point of each renewal in its
    // range, so that the hosts of a network that started together spread.
    std::uint32_t (*draw)(void *cookie);
    void *drawCookie;
    // No time limit asked for: only where the check looks the entry up
    // (UPnP) can a mapping without a lease be held, so there every add
    // and renewal asks for none; elsewhere for leaseSeconds.
    bool unlimited = false;
};

class MappingMachine {
public:
    explicit MappingMachine(const MachineSettings &settings);

    // The first step: add the mapping. canLookUp: whether the check can
    // look the entry up (UPnP), as the connection's answer tells it.
    Decision Start(bool canLookUp, const Moment &now);
    // The gateway's answer to the exchange last asked for.
    Decision Answered(const Answer &answer, const Moment &now);
    // The wait last asked for has ended.
    Decision Waited(const Moment &now);
    // From now on no exchange but the one delete; asked once, after the
    // answer to the exchange in flight. The last decision's events end
    // with STOPPED.
    Decision StopRequested(const Moment &now);
    // During a wait, the gateway let this host know of a change: an
    // announcement, or an epoch that says that it lost its mappings
    // (restarted).
    Decision News(bool restarted, const Moment &now);
    // Instead of the step last asked for: this host's address or its
    // default gateway is another than the one the mapping was made with
    // (previous: the address before).
    Decision Moved(Move move, const char *previous, const Moment &now);

    // A failure keeps being told "still failing" after these times: the
    // first gap, doubled each time up to the last.
    static constexpr std::int64_t kFirstReminderMs = 60 * 1000;
    static constexpr std::int64_t kLastReminderMs = 3600 * 1000;
    // Starting over waits this long first, doubled up to the interval.
    static constexpr std::int64_t kFirstBackOffMs = 2000;
    // News within this time of the last remap that news caused waits for
    // its end: a flood of announcements costs one remap per window.
    static constexpr std::int64_t kNewsWindowMs = 5000;
    // A lease is renewed at a random point between 1/2 and 5/8 of it, and
    // a renewal that fails is tried again at 3/4 and 7/8 (in 1/8ths).
    static constexpr std::int64_t kRenewFromEighths = 4;
    static constexpr std::int64_t kRenewRetryEighths[] = {6, 7};

private:
    enum class Held { kYes, kGone, kTaken };
    // What the exchange in flight was for.
    enum class Purpose {
        kStartAdd,
        kStartFind,
        kStartRenew,
        kCheck,
        kReAdd,
        kRenewal,
        kReconnect,
        kDeleteOld,
        kFinalDelete
    };

    Decision Ask(Exchange exchange, Purpose purpose);
    // The lease that adds and renewals ask for now; 0 without a limit.
    std::uint32_t AskedSeconds() const;
    Decision WaitInterval(const Moment &now);
    Decision WaitNext(const Moment &now);
    Decision Granted(const Answer &answer, const Moment &now, int type,
                     bool newCheck);
    void RenewalFailed(const Moment &now);
    Decision StartOver(const Answer &answer, const Moment &now);
    Decision Gone(const Moment &now);
    Decision Stopped(bool left, const Answer *failure, const Moment &now);
    void Trouble(const Answer &answer, const Moment &now, Decision &decision);
    // A refusal, which changed nothing: tried again after the next check's
    // wait (newCheck: a whole interval from now), and not before the time
    // that the refusal says it holds.
    Decision Refused(const Answer &answer, const Moment &now, bool newCheck);
    void Mended();
    // The news of a success: the one asked for, or what a move, a loss or
    // a first mapping makes of it.
    int SuccessType(int type) const;
    // Adds an event of the mapping as the machine knows it.
    QUVO_MAPPING_EVENT &Tell(Decision &decision, int type) const;
    void TellHolder(Decision &decision, const Answer &answer);
    // What an answer tells of the external port and address, told when
    // they changed.
    void NoteExternal(const Answer &answer, Decision &decision);
    std::uint32_t LeaseLeftSeconds(const Moment &now) const;

    Decision AnsweredAtStart(const Answer &answer, const Moment &now);
    Decision AnsweredCheck(const Answer &answer, const Moment &now);
    Decision AnsweredReAdd(const Answer &answer, const Moment &now);
    Decision AnsweredRenewal(const Answer &answer, const Moment &now);
    Decision AnsweredReconnect(const Answer &answer, const Moment &now);
    Decision AnsweredDeleteOld(const Answer &answer, const Moment &now);
    Decision AnsweredFinalDelete(const Answer &answer, const Moment &now);

    MachineSettings settings_;
    Purpose purpose_ = Purpose::kStartAdd;
    Exchange afterWait_ = Exchange::kFind;
    bool started_ = false;
    Held held_ = Held::kGone;
    bool everMapped_ = false;
    bool lookUp_ = true;
    char holder_[QUVO_MAPPING_ADDRESS_SIZE] = {};
    std::int32_t holderPort_ = 0;
    // Whether the gateway may map the port to this host: false only when
    // an answer showed that it does not.
    bool mayBeMapped_ = true;
    // Whether the gateway can be asked: false from a failure without an
    // answer until the gateway was found again.
    bool connected_ = true;
    std::int64_t backOffMs_ = 0;
    // The spell of failures, while one lasts.
    bool failing_ = false;
    std::int64_t failingSinceWallMs_ = 0;
    std::int32_t lastCode_ = QUVO_MAPPING_ERROR_NONE;
    std::int32_t lastDetail_ = 0;
    std::int64_t nextReminderMs_ = 0;
    std::int64_t reminderGapMs_ = kFirstReminderMs;
    std::int64_t nextCheckMs_ = 0;
    // The end of the wait last asked for.
    std::int64_t waitUntilMs_ = 0;
    // Nothing is sent before this time: a refusal's own lifetime.
    std::int64_t holdOffUntilMs_ = 0;
    // The remap that news asks for within the window of the last one.
    bool newsDue_ = false;
    // A restart that news told while the gateway was being found again.
    bool lostWhileAway_ = false;
    bool newsRestarted_ = false;
    bool hasNewsRemap_ = false;
    std::int64_t lastNewsRemapMs_ = 0;
    // The lease that holds, while there is one to renew.
    bool leased_ = false;
    std::int64_t leaseSinceMs_ = 0;
    std::int64_t leaseLengthMs_ = 0;
    std::int64_t renewAtMs_ = 0;
    std::size_t retriesUsed_ = 0;
    bool unlimitedTold_ = false;
    // What the mapping holds on the router, as last told.
    std::int32_t externalPort_ = 0;
    char externalIP_[QUVO_MAPPING_ADDRESS_SIZE] = {};
    // A move under way: told once the mapping stands at its new place.
    Move move_ = Move::kNone;
    char movedFrom_[QUVO_MAPPING_ADDRESS_SIZE] = {};
    bool oldLeft_ = false;
    std::uint32_t oldLeftSeconds_ = 0;
};

}  // namespace upnpclient::service

#endif  // UPNPCLIENT_SERVICE_MAPPING_MACHINE_H
