// SPDX-License-Identifier: BSD-3-Clause
// The mapping machine's decisions, driven over a stand-in gateway and
// clock: each case is the script of what the machine asks and waits for,
// what the gateway answers (in the adapters' own translation where the
// protocol's answer decides), and when news, a move or the stop come; the
// machine must ask exactly that, for the lease given, and tell those
// events.
#include "service/mapping_machine.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "machine_terms.h"
#include "service/pcp_gateway.h"
#include "service/upnp_gateway.h"

namespace {

using namespace machine_terms;
using Kind = Answer::Kind;

// This host's address in every case. It is the client that kTarget names, so an enabled entry for
// kHost and port 80 reads as this host's own. Run() also hands it to the machine as the old
// address when the host moves, which the events then show as previous=10.0.0.2.
constexpr const char kHost[] = "10.0.0.2";
constexpr const char kWan[] = "1.2.3.4";
// Every case starts at 2026-12-23T12:00:00Z on the wall clock.
constexpr std::int64_t kStartWallMs = 1798027200000LL;
// The largest value that 32 bits hold. Granted against a lease of 3600 it must count as 3600, so
// the renewal still comes after 2025 seconds. Used as the lease and the interval as well, it
// pushes the waits far beyond 32 bits of milliseconds: 9/16 of 4294967295000 is 2415919103437,
// rounded down.
constexpr std::uint32_t kMaxLifetime = 4294967295U;

// One thing that the machine does next: an exchange and its answer, or a
// wait of a given length; the stop comes while it runs when stop is set.
// A wait can end early (after ms) in news from the server or in a move.
struct Happening {
    // The machine itself knows only waits and exchanges. kWait, kNews and kMove all answer a wait
    // that it asked for and differ in how that wait ends, so Run() takes any of the three where
    // the machine waits.
    enum class What { kExchange, kWait, kNews, kMove };
    What what = What::kWait;
    Exchange exchange = Exchange::kFind;
    Answer answer;
    // For kNews and kMove this is still the full wait that the machine must ask for; the clock
    // then moves on by afterMs instead.
    std::int64_t ms = 0;  // the wait asked for, or how long the exchange took
    // Read for kWait and kExchange only. A stop on a wait reaches the machine in place of the
    // wait's end; a stop on an exchange reaches it after the answer has been taken in.
    bool stop = false;
    // For kAdd and kRenew: the lease asked for (0: none), when checked.
    std::optional<std::uint32_t> lease;
    // Counted from the start of the wait, so it should not exceed ms. Run() moves the clock by
    // this much before it tells the machine, so left at 0 the news or move would come at the
    // moment the wait began.
    std::int64_t afterMs = 0;  // kNews, kMove: when the wait ends
    // Passed to News(). True must be told as a loss and mapped anew with kAdd; false is answered
    // with kRenew and told as a renewal.
    bool restarted = false;    // kNews
    Move move = Move::kNone;   // kMove
};

// took is in seconds and is the time the exchange keeps the machine busy. With the default of 0
// the clock stands still, so several exchanges in a row share one event time. A look-up begun at
// 60 with took 30 has its answer, and the events from it, at 90.
Happening Ask(Exchange exchange, Answer answer, bool stop = false,
              std::int64_t took = 0) {
    Happening h;
    h.what = Happening::What::kExchange;
    h.exchange = exchange;
    h.answer = std::move(answer);
    h.ms = took * S;
    // The stop is not seen while the exchange runs: Run() delivers the answer first, and the
    // machine hears of the stop on the next pass.
    h.stop = stop;
    return h;
}
// An add or a renewal, which must ask for lease.
Happening AskLease(Exchange exchange, std::uint32_t lease, Answer answer) {
    // Neither a stop nor a duration can be given here; an exchange that needs one goes through
    // Ask(), which leaves the lease unchecked.
    Happening h = Ask(exchange, std::move(answer));
    // Setting the optional is what turns the check on. A lease of 0 is a real expectation, that no
    // time limit is asked for, and differs from an empty optional.
    h.lease = lease;
    return h;
}
// For lengths that are not whole seconds, such as the 2415919103437 ms before the renewal of the
// longest lease. Wait() covers the rest.
Happening WaitMs(std::int64_t ms, bool stop = false) {
    Happening h;
    h.what = Happening::What::kWait;
    h.ms = ms;
    h.stop = stop;
    return h;
}
Happening Wait(std::int64_t seconds, bool stop = false) {
    return WaitMs(seconds * S, stop);
}
// A wait of so many seconds ended after some by news from the server.
Happening WaitEndedByNews(std::int64_t seconds, std::int64_t after,
                          bool restarted) {
    Happening h;
    h.what = Happening::What::kNews;
    // The machine must ask for the whole wait even though the news cuts it short. In
    // WaitEndedByNews(600, 100, false) it asks for 600 seconds and hears the news at 100; the 500
    // that it asks for after the renewal shows that its check at 600 stayed in place.
    h.ms = seconds * S;
    h.afterMs = after * S;
    h.restarted = restarted;
    return h;
}
// A wait ended at its end: this host's address or gateway is another.
Happening WaitEndedByMove(std::int64_t seconds, Move move) {
    Happening h;
    h.what = Happening::What::kMove;
    h.ms = seconds * S;
    // Run() moves the clock by afterMs for a move, so the full length has to stand here too.
    // Without it the move would be told at the time the wait began.
    h.afterMs = seconds * S;
    h.move = move;
    return h;
}

// Only the kind is set; every other field keeps the default that Answer gives it. That is enough
// where a case does not depend on leases, ports or details.
Answer Of(Kind kind) {
    Answer answer;
    answer.kind = kind;
    return answer;
}
// No answer: the exchange may have done anything.
Answer Unanswered(int detail = -204) {
    // Kind, code and refused stay at their defaults, and these already mean that no answer came:
    // the events expected from this read "code=no answer". Only the detail tells one such failure
    // from another.
    Answer answer;
    answer.detail = detail;
    return answer;
}
// The gateway answered with a refusal, so nothing changed.
Answer Refused(int detail, std::uint32_t retryAfter = 0) {
    Answer answer;
    // This sets a refusal apart from silence. After a refusal the machine stays with the gateway
    // and tries again at a later check or renewal point; after silence it backs off and connects
    // anew.
    answer.refused = true;
    answer.code = QUVO_MAPPING_ERROR_REFUSED;
    answer.detail = detail;
    answer.retryAfterSeconds = retryAfter;
    return answer;
}
// The answer of a kConnect that found nothing. The detail stays 0, so Text() leaves it out and the
// event reads "code=no gateway since=60".
Answer NoGateway() {
    Answer answer;
    answer.code = QUVO_MAPPING_ERROR_NO_GATEWAY;
    return answer;
}
Answer Connected(bool canLookUp, bool restarted = false) {
    Answer answer = Of(Kind::kDone);
    // Decides what follows the connection. With true the machine first looks up who holds the port
    // (kFind); with false it has nothing to look up and goes straight to kAdd. It can change
    // within a run: a case that starts with true and reconnects with false asks for lease 0 before
    // and 3600 after.
    answer.canLookUp = canLookUp;
    // True means that the server lost its mappings in the meantime. The add that follows is then
    // told as lost and restored (1204 in the PCP silence case), whereas without it the same add is
    // told as renewed (602).
    answer.restarted = restarted;
    return answer;
}

// UPnP's answers, through its adapter's translation.
const upnpclient::service::UpnpTarget kTarget{kHost, 8080, 80,
                                              QUVO_MAPPING_PROTOCOL_TCP};
// granted is the lease read back, with -1 for one that could not be read; sent is the lease that
// the request carried. With -1 and sent 3600 the machine must count on 3600 and renew after 2025
// seconds.
Answer UpnpLeased(std::int32_t granted, int holds = QUVO_UPNP_LEASE_LIMITED,
                  std::int32_t fallback = 0, std::int32_t sent = 3600) {
    QUVO_UPNP_LEASE lease{};
    // Takes the same figure as sent, also where the machine asked for more. In the case that asks
    // for 1000000 with 604800 sent, the event shows lease=604800 and the renewal comes after
    // 340200 seconds, 9/16 of that.
    lease.requested = sent;
    // A fallback error such as 725 means that the limited lease was turned down and the entry was
    // made without one, so the lease that was sent in the end is 0.
    lease.sent = fallback != 0 ? 0 : sent;
    lease.granted = granted;
    lease.holds = holds;
    // A fallback that is not 0 is what brings out the "unlimited" event with its detail, once per
    // run. A permanent mapping that was asked for has fallback 0 and must not cause that event.
    lease.fallback = fallback;
    return upnpclient::service::UpnpLeaseAnswer(0, lease, 0);
}
// Another device holds the port: nothing was sent.
Answer UpnpLeaseTaken() {
    // The lease record stays zeroed because no mapping came about. The machine must not tell this
    // as a failure; it waits for the next check, whose look-up names the holder.
    return upnpclient::service::UpnpLeaseAnswer(QUVO_UPNP_PORT_OCCUPIED,
                                                QUVO_UPNP_LEASE{}, 0);
}
Answer UpnpEntry(const char *client, int internalPort, int enabled = 1) {
    QUVO_UPNP_PORTMAP entry{};
    // The external port and protocol match kTarget in each entry made here, so the cases differ
    // only in the client, the internal port and whether the entry is enabled.
    entry.externalPort = 8080;
    std::snprintf(entry.protocol, sizeof entry.protocol, "TCP");
    std::snprintf(entry.internalClient, sizeof entry.internalClient, "%s",
                  client);
    entry.internalPort = internalPort;
    entry.enabled = enabled;
    return upnpclient::service::UpnpFindAnswer(0, entry, 0, kTarget);
}
Answer UpnpNoEntry() {
    // The call failed, but with 714, the gateway's word that there is no such entry. That must
    // come out as a definite "gone", which lets the machine add the mapping at once, and not as a
    // missing answer, which would start the back-off.
    return upnpclient::service::UpnpFindAnswer(-1, QUVO_UPNP_PORTMAP{}, 714,
                                               kTarget);
}
// The cases use four pairs. 0 with 0 and -1 with 714 both end as deleted; QUVO_UPNP_PORT_OCCUPIED
// means that another device's mapping was met and left alone; -1 with -204 is no answer, so the
// mapping counts as left on the router.
Answer UpnpDeleted(int result, int upnpError) {
    return upnpclient::service::UpnpDeleteAnswer(result, upnpError);
}

// PCP's answers, through its adapter's translation.
Answer PcpGranted(std::uint32_t lifetime, int port = 8080,
                  const char *address = kWan) {
    // Also the answer to a delete: PCP deletes a mapping by asking for lifetime 0, so
    // PcpGranted(0) is a delete that worked. The port is the one the server assigned, which need
    // not be the one asked for; 9000 for 8080 is told as "mapped 9000" with was=8080.
    QUVO_PCP_MAPPING mapping{};
    mapping.externalPort = port;
    mapping.lifetime = lifetime;
    std::snprintf(mapping.szExternalIP, sizeof mapping.szExternalIP, "%s",
                  address);
    return upnpclient::service::PcpMapAnswer(0, mapping, 0);
}
// retryAfter is the time in seconds for which the refusal holds. With 300 at second 10 the machine
// must stay quiet until 310: news at 50 only makes it ask for the remaining 260. With 0 it tries
// again at its usual times.
Answer PcpRefused(int result, int retryAfter = 0) {
    QUVO_PCP_MAPPING mapping{};
    // The server's result code becomes the detail of the event (detail=8 for
    // QUVO_PCP_RESULT_NO_RESOURCES), while the -1 passed below only says that the call failed.
    mapping.resultCode = result;
    return upnpclient::service::PcpMapAnswer(-1, mapping, retryAfter);
}
// A check over PCP does not look up the mapping. What counts is whether the server restarted: true
// makes the machine tell a loss and add again at once, false leaves the mapping and its renewal
// time as they are.
Answer PcpChecked(bool restarted) {
    QUVO_PCP_MAPPING mapping{};
    mapping.externalPort = 8080;
    // The external address comes from the connection's record here and not from the mapping; both
    // have to agree with the earlier grant for the check to pass without news.
    QUVO_PCP record{};
    std::snprintf(record.szExternalIP, sizeof record.szExternalIP, "%s", kWan);
    return upnpclient::service::PcpCheckAnswer(0, restarted, mapping, record);
}

// A PCP server found again at the gateway of the last connection, two
// seconds after that one's last answer (epoch 600), as the service's
// adapter judges it: its epoch runs on in step, or ran back (it restarted
// meanwhile), or runs on from an announcement of a restart that the last
// connection had read during the back-off and not yet told.
enum class Found { kInStep, kRanBack, kHeard };
Answer PcpFoundAgain(Found found) {
    QUVO_PCP before{};
    before.version = QUVO_PCP_VERSION_PCP;
    before.hasEpoch = 1;
    // A PCP server's epoch counts the seconds since it last lost its state. For kHeard it starts
    // at 0, as it does after the announced restart, so that the epoch seen later runs on from it
    // without a jump.
    before.serverEpoch = found == Found::kHeard ? 0 : 600;
    before.clientEpochMs = 600 * S;
    // The old connection read the announcement but had not passed it on. This flag is the only
    // trace of the restart in the kHeard case, since its epochs are in step.
    if (found == Found::kHeard) before.pendingEvents = QUVO_PCP_EVENT_RESTART;
    QUVO_PCP now = before;
    // The new connection has heard nothing itself. Clearing the copied flag makes sure that the
    // restart can only be learned from the old record.
    now.pendingEvents = 0;
    // Two seconds on, kInStep gives 602 after 600 and kHeard 2 after 0, both in step with the
    // client's clock. kRanBack gives 1 after 600, which only a restart explains.
    now.serverEpoch = found == Found::kRanBack ? 1 : before.serverEpoch + 2;
    // Matches the back-off of 2 seconds in the script. The client's and the server's clocks have
    // to advance alike, or kInStep would look like a jump of the epoch.
    now.clientEpochMs = before.clientEpochMs + 2 * S;
    // The gateway address is the same before and after, so this is the same server and the two
    // epochs can be compared. PCP has no look-up of a port, hence the false.
    return Connected(false, upnpclient::service::PcpRestartedMeanwhile(
                                before, "10.0.0.1", now, "10.0.0.1"));
}

const Answer kDone = Of(Kind::kDone);  // held without a lease
// The look-up's answer that the mapping is this host's. It is quiet while the mapping is held, is
// told as "present" after an outage, and leads to a kRenew where the machine has not made the
// mapping itself.
const Answer kMine = Of(Kind::kMine);
// The look-up's definite answer that nothing holds the port. The machine follows it with kAdd in
// the same moment unless the stop has come.
const Answer kGone = Of(Kind::kGone);
// The add's answer that the port is already mapped, without saying for whom. The machine must ask
// with kFind at once, and only that answer decides between taking over and telling "taken".
const Answer kOccupied = Of(Kind::kOccupied);

// "90 failed code=no answer detail=-204 since=60": the seconds since the
// start, the event, and its fields that are set.
std::string Text(const QUVO_MAPPING_EVENT &event, std::int64_t atMs) {
    char text[400];
    // The division drops the part below a second, so a renewal at 2415919103437 ms is written as
    // 2415919103. Event name and port stand in every line; the fields after them only when set.
    int n = std::snprintf(text, sizeof text, "%" PRId64 " %s %d", atMs / S,
                          QUVOMappingEventName(event.type), event.externalPort);
    // Appends one field at the end of the text so far. The calls below fix the order of the
    // fields, and the expected strings of the table have to follow it exactly.
    auto add = [&](const char *format, auto... values) {
        n += std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n),
                           format, values...);
    };
    if (event.szExternalIP[0] != '\0') add(" ip=%s", event.szExternalIP);
    // A mapping without a time limit has lease 0 and so shows no lease field; "0 mapped 8080" is
    // how a permanent one reads.
    if (event.leaseSeconds != 0) add(" lease=%u", event.leaseSeconds);
    if (event.previousExternalPort != 0)
        add(" was=%d", event.previousExternalPort);
    if (event.szPrevious[0] != '\0') add(" previous=%s", event.szPrevious);
    if (event.holderPort != 0) add(":%d", event.holderPort);
    if (event.code != 0) add(" code=%s", QUVOMappingErrorName(event.code));
    if (event.detail != 0) add(" detail=%d", event.detail);
    // Tests the flag and not the seconds, since left=0 has a meaning of its own: the mapping stays
    // on the router and no lease will end it.
    if (event.isLeftOnRouter != 0) add(" left=%u", event.leftSeconds);
    // failingSinceMs is wall-clock time, where 0 means that nothing is failing. Subtracting the
    // start gives the same scale as the event's own time, so a failure from the very first moment
    // still shows, as since=0.
    if (event.failingSinceMs != 0)
        add(" since=%" PRId64, (event.failingSinceMs - kStartWallMs) / S);
    return text;
}

// Plays the script against the machine; the events as Text() gives them.
class Script {
public:
    // Takes the script by value, so a Case stays as it was and the played copy belongs to this
    // object. One Script serves one run: its clock, position and events are not reset.
    explicit Script(std::vector<Happening> happenings)
        : happenings_(std::move(happenings)) {}

    // Plays one run. Each pass records the events of the latest decision, then meets its next step
    // with the next happening: it checks that the two agree, moves the clock on and gives the
    // machine the outcome, which yields the next decision. Mismatches are recorded without ending
    // the run, so the first failure reported is the one to read; later ones may only follow from
    // it.
    std::vector<std::string> Run(MappingMachine &machine, bool canLookUp) {
        // Start() already gives a full decision. In the cases its step is the first kAdd.
        Decision decision = machine.Start(canLookUp, Now());
        // Keeps StopRequested() to one call per run. stop_ stays true once raised, while the
        // delete and its answer still have to be played after the stop was told.
        bool stopTold = false;
        // A pass returns, tells the stop or uses up one happening. The stop is told once, so a run
        // takes at most two passes more than its script has entries, far below this limit for the
        // scripts here.
        for (int steps = 0; steps < 200; ++steps) {
            // Comes before the test for the end because the last decision carries the "stopped"
            // event together with kEnd.
            for (std::size_t i = 0; i < decision.eventCount; ++i)
                events_.push_back(Text(decision.events[i], elapsedMs_));
            const Step step = decision.next;
            // The end is accepted wherever it comes. Whether the script was used up is for
            // played() to say.
            if (step.kind == Step::Kind::kEnd) return events_;
            // The answer to the exchange in flight is heard out; then the
            // machine decides with the stop in mind.
            if (!stopTold && stop_) {
                stopTold = true;
                // The step just decided is dropped in favour of the one that the machine chooses
                // now. If a look-up during which the stop came finds the mapping gone, its "lost"
                // event has been recorded above, but the add that would follow is not made: the
                // run ends with "90 lost 8080" and "90 stopped 8080".
                decision = machine.StopRequested(Now());
                continue;
            }
            const Happening *next =
                Next(step.kind == Step::Kind::kWait ? "a wait" : "an exchange");
            // Next() has recorded the failure. The events so far are returned so that the
            // comparison in the test can still show how far the run came.
            if (next == nullptr) return events_;
            if (step.kind == Step::Kind::kWait) {
                // Any happening but an exchange can end a wait. played_ has already moved past
                // this entry, so the step numbers in the messages count from 1. The enums are cast
                // to int so that a failure prints plain numbers.
                EXPECT_NE(static_cast<int>(next->what),
                          static_cast<int>(Happening::What::kExchange))
                    << "step " << played_;
                // Compared to the millisecond, and also for a wait that news or a move will cut
                // short. This is where renewal points, back-off and check intervals are verified.
                EXPECT_EQ(step.waitMs, next->ms) << "wait at step " << played_;
                if (next->what == Happening::What::kNews) {
                    // The clock has to move before the call, since the machine reckons its next
                    // wait from the Now() that it is given.
                    elapsedMs_ += next->afterMs;
                    decision = machine.News(next->restarted, Now());
                    continue;
                }
                if (next->what == Happening::What::kMove) {
                    elapsedMs_ += next->afterMs;
                    // The address passed is the one that was valid before the move; the machine
                    // puts it into the event as previous. While the gateway answered, the next
                    // step must be kDeleteOld; if it was already away, the machine goes straight
                    // to kConnect and tells the old mapping as left.
                    decision = machine.Moved(
                        next->move,
                        next->move == Move::kGateway ? "10.0.0.1" : kHost,
                        Now());
                    continue;
                }
                elapsedMs_ += next->ms;
                // Once raised, the stop holds for the rest of the run, whatever later entries say.
                stop_ = stop_ || next->stop;
                if (stop_ && !stopTold) {
                    stopTold = true;
                    // Takes the place of Waited(), so whatever was due at this moment is not done.
                    // With an interval of 60, Wait(60, true) is followed by the delete and not by
                    // the check at 60.
                    decision = machine.StopRequested(Now());
                } else {
                    decision = machine.Waited(Now());
                }
                continue;
            }
            // The other half of the match: an exchange can only be met by an exchange, since no
            // other happening carries an answer.
            EXPECT_EQ(static_cast<int>(next->what),
                      static_cast<int>(Happening::What::kExchange))
                << "step " << played_;
            // The answer is played even if the exchange is a different one, so a wrong step here
            // can make the steps after it disagree too.
            EXPECT_EQ(static_cast<int>(step.exchange),
                      static_cast<int>(next->exchange))
                << "exchange at step " << played_;
            // Set by AskLease() only. Other adds and renewals leave open what lease was asked for,
            // and for finds, connects and deletes it has no part in the case.
            if (next->lease) {
                EXPECT_EQ(step.leaseSeconds, *next->lease)
                    << "lease at step " << played_;
            }
            // The exchange's time passes before the answer is given, so a mapping's lease and a
            // failure's start count from the answer. A delete begun at 60 that takes 30 leaves
            // 3510 of a lease of 3600 made at 0.
            elapsedMs_ += next->ms;
            // Only noted here. The machine takes in the answer without knowing of the stop, and
            // the next pass tells it.
            stop_ = stop_ || next->stop;
            decision = machine.Answered(next->answer, Now());
        }
        // Reached only after 200 passes without an end; it fails the case and lets the remaining
        // ones run.
        ADD_FAILURE() << "the machine does not end";
        return events_;
    }

    // Catches a machine that ends too early with the right events, for example one that says
    // "stopped" without having sent the delete that the script still holds.
    bool played() const { return played_ == happenings_.size(); }

private:
    // Both clocks are driven by elapsedMs_ and so never drift apart: the first starts at 0, the
    // second at kStartWallMs.
    Moment Now() const { return {elapsedMs_, kStartWallMs + elapsedMs_}; }

    // Hands out each entry once, in order. what only words the failure for a machine that goes on
    // after the script has run out.
    const Happening *Next(const char *what) {
        if (played_ == happenings_.size()) {
            ADD_FAILURE() << what << " after the script's end";
            return nullptr;
        }
        // The pointer stays valid for the whole run because happenings_ is const and its elements
        // never move.
        return &happenings_[played_++];
    }

    const std::vector<Happening> happenings_;
    // Index of the next entry, and so also the number of entries handed out.
    std::size_t played_ = 0;
    // Milliseconds since the start, moved on only by Run(), so a case of many years takes no real
    // time.
    std::int64_t elapsedMs_ = 0;
    bool stop_ = false;
    // Gathers the events of all decisions in order. Events of the same decision share one time, as
    // with "100 renewed", "100 moved" and "100 external address changed".
    std::vector<std::string> events_;
};

// The cases fill this by position. The two flags stand last so that a plain UPnP case can leave
// them out; to set unlimited, a case has to write canLookUp before it.
struct Case {
    const char *name;
    // Seconds between checks, which stay on their own beat when a renewal falls between them: with
    // 1000 and a lease of 3600 the checks come at 1000 and 2000, the renewal at 2025, and the next
    // wait is 975. It also caps the back-off: with 5 the waits are 2, 4, 5, 5.
    std::uint32_t interval;
    // In seconds, and an upper bound for what the machine counts on. A grant of 800 is renewed
    // after 450, while a grant of 7200 counts as 3600 and is renewed after 2025. It must be given
    // even with unlimited set, because over PCP that setting still asks for this lease.
    std::uint32_t lease;  // asked for
    // An outage shows the back-off: waits of 2, 4, 8, 16 and 32 seconds, then the interval of 60
    // each time. An answer from the gateway ends the outage, and the next one starts from 2 again.
    std::vector<Happening> script;
    // In the form of Text(), compared whole and in order. Failures are thinned out: in the long
    // outage that starts at 60 the connects fail at 62, 66, 74, 90, 122, 182 and 242, but only 122
    // and 242 are told after the first event, each still with since=60.
    std::vector<std::string> events;
    // Only the protocol at the start. Each Connected() in the script says anew whether the gateway
    // can look up a port.
    bool canLookUp = true;   // false: PCP or NAT-PMP
    // Over UPnP this makes adds and renewals ask for lease 0. If the gateway grants a limit all
    // the same, such as 604800, the mapping is renewed after 340200 seconds, again with 0.
    bool unlimited = false;  // no time limit asked for
};

// Runs each case of the table on a machine of its own. Times in the table can be worked out by
// hand: a lease of 1600 has its renewal points at 9/16, 3/4 and 7/8, that is at 900, 1200 and
// 1400. If all three are refused, the waits are 900, 300 and 200, and with an interval of 10000
// one more of 8600 leads to the check.
TEST(MappingMachine, DecidesFromWhatTheGatewaySaid) {
    using E = Exchange;
    // An event's time is the sum of what passed before it, so changing one wait shifts the events
    // after it and often the next wait too. In the flood case the remap at 100 is followed by news
    // at 101 and 102; the waits then asked for, 4 and 3, both end at 105, where a single add
    // answers both. An exchange adds to the time only if it is given a duration.
    const Case kCases[] = {
        // UPnP: a look-up at every check.
        {"held quietly, deleted at the stop",
         60,
         3600,
         {Ask(E::kAdd, kDone), Wait(60), Ask(E::kFind, kMine), Wait(60, true),
          Ask(E::kDelete, kDone)},
         {"0 mapped 8080", "120 stopped 8080"}},
        {"this host's own mapping of the port is taken over with a lease of "
         "its own",
         60,
         3600,
         {Ask(E::kAdd, kOccupied), Ask(E::kFind, UpnpEntry(kHost, 80)),
          AskLease(E::kRenew, 3600, UpnpLeased(3600)), Wait(60, true),
          Ask(E::kDelete, kDone)},
         {"0 present 8080 lease=3600", "60 stopped 8080"}},
        {"this host's own mapping, taken by another device before the take "
         "over: the next check tells by whom",
         60,
         3600,
         {Ask(E::kAdd, kOccupied), Ask(E::kFind, kMine),
          Ask(E::kRenew, UpnpLeaseTaken()), Wait(60),
          Ask(E::kFind, UpnpEntry("10.0.0.9", 4000)), Wait(60, true)},
         {"60 taken 8080 previous=10.0.0.9:4000 code=taken",
          "120 stopped 8080"}},
        {"this host's mapping of the port to another internal port is not "
         "adopted, nor deleted at the stop",
         60,
         3600,
         {Ask(E::kAdd, kOccupied), Ask(E::kFind, UpnpEntry(kHost, 81)),
          Wait(60, true)},
         {"0 taken 8080 previous=10.0.0.2:81 code=taken", "60 stopped 8080"}},
        {"another device's mapping is told once per holder, and the port "
         "mapped once it is free",
         60,
         3600,
         {Ask(E::kAdd, kOccupied), Ask(E::kFind, UpnpEntry("10.0.0.9", 4000)),
          Wait(60), Ask(E::kFind, UpnpEntry("10.0.0.9", 4000)), Wait(60),
          Ask(E::kFind, UpnpEntry("10.0.0.7", 4000)), Wait(60),
          Ask(E::kFind, UpnpNoEntry()), Ask(E::kAdd, kDone), Wait(60, true),
          Ask(E::kDelete, kDone)},
         {"0 taken 8080 previous=10.0.0.9:4000 code=taken",
          "120 taken 8080 previous=10.0.0.7:4000 code=taken", "180 mapped 8080",
          "240 stopped 8080"}},
        {"a port that another device takes meanwhile is told again for each "
         "new holder, and left alone at the stop",
         60,
         3600,
         {Ask(E::kAdd, kDone), Wait(60),
          Ask(E::kFind, UpnpEntry("10.0.0.9", 4000)), Wait(60),
          Ask(E::kFind, UpnpEntry("10.0.0.9", 4000)), Wait(60),
          Ask(E::kFind, UpnpEntry("10.0.0.7", 4000)), Wait(60, true)},
         {"0 mapped 8080", "60 taken 8080 previous=10.0.0.9:4000 code=taken",
          "180 taken 8080 previous=10.0.0.7:4000 code=taken",
          "240 stopped 8080"}},
        {"this host's mapping of the port to another internal port, made "
         "meanwhile, is someone else's; once it is gone the port is mapped "
         "again",
         60,
         3600,
         {Ask(E::kAdd, kDone), Wait(60), Ask(E::kFind, UpnpEntry(kHost, 81)),
          Wait(60), Ask(E::kFind, UpnpNoEntry()), Ask(E::kAdd, kDone),
          Wait(60, true), Ask(E::kDelete, kDone)},
         {"0 mapped 8080", "60 taken 8080 previous=10.0.0.2:81 code=taken",
          "120 restored 8080", "180 stopped 8080"}},
        {"the first look-up without an answer starts over; the gateway found "
         "again is asked who holds the port",
         60,
         3600,
         {Ask(E::kAdd, kOccupied), Ask(E::kFind, Unanswered()), Wait(2),
          Ask(E::kConnect, Connected(true)),
          Ask(E::kFind, UpnpEntry("10.0.0.9", 4000)), Wait(60, true)},
         {"0 failed 8080 code=no answer detail=-204 since=0",
          "2 taken 8080 previous=10.0.0.9:4000 code=taken", "62 stopped 8080"}},
        {"the first add without an answer starts over; what it made, found "
         "then, is taken over with a lease of its own",
         60,
         3600,
         {Ask(E::kAdd, Unanswered()), Wait(2),
          Ask(E::kConnect, Connected(true)), Ask(E::kFind, kMine),
          AskLease(E::kRenew, 3600, UpnpLeased(3600)), Wait(60, true),
          Ask(E::kDelete, kDone)},
         {"0 failed 8080 code=no answer detail=-204 since=0",
          "2 mapped 8080 lease=3600", "62 stopped 8080"}},
        {"an entry held disabled, or without an internal client, counts as "
         "gone and is added again",
         60,
         3600,
         {Ask(E::kAdd, kDone), Wait(60), Ask(E::kFind, UpnpEntry(kHost, 80, 0)),
          Ask(E::kAdd, kDone), Wait(60), Ask(E::kFind, UpnpEntry("", 80)),
          Ask(E::kAdd, kDone), Wait(60, true), Ask(E::kDelete, kDone)},
         {"0 mapped 8080", "60 lost 8080", "60 restored 8080", "120 lost 8080",
          "120 restored 8080", "180 stopped 8080"}},
        {"a refused first add is told and tried again at the next check",
         60,
         3600,
         {Ask(E::kAdd, Refused(718)), Wait(60), Ask(E::kFind, UpnpNoEntry()),
          Ask(E::kAdd, kDone), Wait(60, true), Ask(E::kDelete, kDone)},
         {"0 failed 8080 code=refused detail=718 since=0", "60 mapped 8080",
          "120 stopped 8080"}},
        {"lost and failed are told once while the re-add keeps failing",
         20,
         3600,
         {Ask(E::kAdd, kDone), Wait(20), Ask(E::kFind, kGone),
          Ask(E::kAdd, Refused(718)), Wait(20), Ask(E::kFind, kGone),
          Ask(E::kAdd, Refused(718)), Wait(20), Ask(E::kFind, kGone),
          Ask(E::kAdd, Refused(718)), Wait(20), Ask(E::kFind, kGone),
          Ask(E::kAdd, Refused(718)), Wait(20), Ask(E::kFind, kGone),
          Ask(E::kAdd, kDone), Wait(20, true), Ask(E::kDelete, kDone)},
         {"0 mapped 8080", "20 lost 8080",
          "20 failed 8080 code=refused detail=718 since=20",
          "80 failed 8080 code=refused detail=718 since=20",
          "100 restored 8080", "120 stopped 8080"}},
        {"a stop while the mapping is gone needs no word to the gateway",
         60,
         3600,
         {Ask(E::kAdd, kDone), Wait(60), Ask(E::kFind, kGone),
          Ask(E::kAdd, Refused(718)), Wait(60, true)},
         {"0 mapped 8080", "60 lost 8080",
          "60 failed 8080 code=refused detail=718 since=60",
          "120 stopped 8080"}},
        {"a stop whose delete meets no such entry ends as deleted",
         60,
         3600,
         {Ask(E::kAdd, kDone), Wait(60, true),
          Ask(E::kDelete, UpnpDeleted(-1, 714))},
         {"0 mapped 8080", "60 stopped 8080"}},
        {"a stop whose delete another device's mapping stops leaves that one "
         "alone",
         60,
         3600,
         {Ask(E::kAdd, kDone), Wait(60, true),
          Ask(E::kDelete, UpnpDeleted(QUVO_UPNP_PORT_OCCUPIED, 0))},
         {"0 mapped 8080", "60 stopped 8080"}},
        {"a delete without an answer leaves the mapping, with its lease",
         60,
         3600,
         {AskLease(E::kAdd, 3600, UpnpLeased(3600)), Wait(60, true),
          Ask(E::kDelete, UpnpDeleted(-1, -204), false, 30)},
         {"0 mapped 8080 lease=3600",
          "90 stopped 8080 code=no answer detail=-204 left=3510"}},
        {"a router that comes back elsewhere is found again, with growing "
         "waits up to the interval",
         5,
         3600,
         {Ask(E::kAdd, kDone), Wait(5), Ask(E::kFind, Unanswered()), Wait(2),
          Ask(E::kConnect, NoGateway()), Wait(4), Ask(E::kConnect, NoGateway()),
          Wait(5), Ask(E::kConnect, NoGateway()), Wait(5),
          Ask(E::kConnect, Connected(true)), Ask(E::kFind, kGone),
          Ask(E::kAdd, kDone), Wait(5, true), Ask(E::kDelete, kDone)},
         {"0 mapped 8080", "5 failed 8080 code=no answer detail=-204 since=5",
          "21 lost 8080", "21 restored 8080", "26 stopped 8080"}},
        {"after a recovery the next outage's back-off starts from its first "
         "step",
         60,
         3600,
         {Ask(E::kAdd, kDone), Wait(60), Ask(E::kFind, Unanswered()), Wait(2),
          Ask(E::kConnect, NoGateway()), Wait(4),
          Ask(E::kConnect, Connected(true)), Ask(E::kFind, kMine), Wait(60),
          Ask(E::kFind, Unanswered()), Wait(2),
          Ask(E::kConnect, Connected(true)), Ask(E::kFind, kMine),
          Wait(60, true), Ask(E::kDelete, kDone)},
         {"0 mapped 8080", "60 failed 8080 code=no answer detail=-204 since=60",
          "66 present 8080",
          "126 failed 8080 code=no answer detail=-204 since=126",
          "128 present 8080", "188 stopped 8080"}},
        {"a long outage is told once, then now and then; the stop leaves the "
         "mapping with its lease",
         60,
         3600,
         {AskLease(E::kAdd, 3600, UpnpLeased(3600)), Wait(60),
          Ask(E::kFind, Unanswered()), Wait(2), Ask(E::kConnect, NoGateway()),
          Wait(4), Ask(E::kConnect, NoGateway()), Wait(8),
          Ask(E::kConnect, NoGateway()), Wait(16),
          Ask(E::kConnect, NoGateway()), Wait(32),
          Ask(E::kConnect, NoGateway()), Wait(60),
          Ask(E::kConnect, NoGateway()), Wait(60),
          Ask(E::kConnect, NoGateway()), Wait(60, true)},
         {"0 mapped 8080 lease=3600",
          "60 failed 8080 code=no answer detail=-204 since=60",
          "122 failed 8080 code=no gateway since=60",
          "242 failed 8080 code=no gateway since=60",
          "302 stopped 8080 code=no gateway left=3298"}},
        {"a stop during a check that hangs: no exchange after it",
         60,
         3600,
         {Ask(E::kAdd, kDone), Wait(60), Ask(E::kFind, Unanswered(), true, 30)},
         {"0 mapped 8080", "90 failed 8080 code=no answer detail=-204 since=90",
          "90 stopped 8080 code=no answer detail=-204 left=0"}},
        {"a stop during a check that finds it gone: no re-add",
         60,
         3600,
         {Ask(E::kAdd, kDone), Wait(60), Ask(E::kFind, kGone, true, 30)},
         {"0 mapped 8080", "90 lost 8080", "90 stopped 8080"}},
        {"a stop during a re-add that hangs: the mapping may stand",
         60,
         3600,
         {Ask(E::kAdd, kDone), Wait(60), Ask(E::kFind, kGone),
          Ask(E::kAdd, Unanswered(), true, 30)},
         {"0 mapped 8080", "60 lost 8080",
          "90 failed 8080 code=no answer detail=-204 since=90",
          "90 stopped 8080 code=no answer detail=-204 left=0"}},
        {"a stop during the first add: the one delete after it",
         60,
         3600,
         {Ask(E::kAdd, kDone, true, 30), Ask(E::kDelete, kDone)},
         {"30 mapped 8080", "30 stopped 8080"}},
        {"a stop while the gateway is found again: the one delete",
         60,
         3600,
         {Ask(E::kAdd, kDone), Wait(60), Ask(E::kFind, Unanswered()), Wait(2),
          Ask(E::kConnect, Connected(true), true, 5),
          Ask(E::kDelete, Unanswered(), false, 30)},
         {"0 mapped 8080", "60 failed 8080 code=no answer detail=-204 since=60",
          "97 stopped 8080 code=no answer detail=-204 left=0"}},
        // Leases: each renewal at 9/16 of the lease.
        {"a lease is renewed between a half and five eighths of it, between "
         "checks",
         1000,
         3600,
         {AskLease(E::kAdd, 3600, UpnpLeased(3600)), Wait(1000),
          Ask(E::kFind, kMine), Wait(1000), Ask(E::kFind, kMine), Wait(25),
          AskLease(E::kRenew, 3600, UpnpLeased(3600)), Wait(975),
          Ask(E::kFind, kMine), Wait(1000, true), Ask(E::kDelete, kDone)},
         {"0 mapped 8080 lease=3600", "2025 renewed 8080 lease=3600",
          "4000 stopped 8080"}},
        {"a refused renewal is tried again at 3/4 and 7/8, then the lease "
         "runs out and the mapping is added anew",
         10000,
         1600,
         {Ask(E::kAdd, UpnpLeased(1600)), Wait(900),
          Ask(E::kRenew, Refused(718)), Wait(300), Ask(E::kRenew, Refused(718)),
          Wait(200), Ask(E::kRenew, Refused(718)), Wait(8600),
          Ask(E::kFind, kGone), Ask(E::kAdd, UpnpLeased(1600)), Wait(900, true),
          Ask(E::kDelete, kDone)},
         {"0 mapped 8080 lease=1600",
          "900 failed 8080 code=refused detail=718 since=900",
          "1200 failed 8080 code=refused detail=718 since=900",
          "1400 failed 8080 code=refused detail=718 since=900",
          "10000 lost 8080", "10000 restored 8080 lease=1600",
          "10900 stopped 8080"}},
        {"where only a permanent mapping works, that is told once, also when "
         "it is made again",
         60,
         3600,
         {Ask(E::kAdd, UpnpLeased(0, QUVO_UPNP_LEASE_PERMANENT, 725)), Wait(60),
          Ask(E::kFind, kMine), Wait(60), Ask(E::kFind, kGone),
          Ask(E::kAdd, UpnpLeased(0, QUVO_UPNP_LEASE_PERMANENT, 725)),
          Wait(60, true), Ask(E::kDelete, kDone)},
         {"0 mapped 8080", "0 unlimited 8080 detail=725", "120 lost 8080",
          "120 restored 8080", "180 stopped 8080"}},
        {"no time limit asked: added with lease 0, never renewed, looked up "
         "every interval and put back with lease 0, told no unlimited",
         3000,
         3600,
         {AskLease(E::kAdd, 0, UpnpLeased(0, QUVO_UPNP_LEASE_PERMANENT, 0, 0)),
          Wait(3000), Ask(E::kFind, kMine), Wait(3000),
          Ask(E::kFind, UpnpNoEntry()),
          AskLease(E::kAdd, 0, UpnpLeased(0, QUVO_UPNP_LEASE_PERMANENT, 0, 0)),
          Wait(3000, true), Ask(E::kDelete, kDone)},
         {"0 mapped 8080", "6000 lost 8080", "6000 restored 8080",
          "9000 stopped 8080"},
         true,
         true},
        {"no time limit asked: this host's own mapping is taken over with "
         "lease 0",
         60,
         3600,
         {Ask(E::kAdd, kOccupied), Ask(E::kFind, UpnpEntry(kHost, 80)),
          AskLease(E::kRenew, 0,
                   UpnpLeased(0, QUVO_UPNP_LEASE_PERMANENT, 0, 0)),
          Wait(60, true), Ask(E::kDelete, kDone)},
         {"0 present 8080", "60 stopped 8080"},
         true,
         true},
        {"no time limit asked, and the gateway grants its own (IGDv2's week): "
         "that is renewed, again with lease 0",
         1000000,
         3600,
         {AskLease(E::kAdd, 0,
                   UpnpLeased(604800, QUVO_UPNP_LEASE_LIMITED, 0, 0)),
          Wait(340200),
          AskLease(E::kRenew, 0,
                   UpnpLeased(604800, QUVO_UPNP_LEASE_LIMITED, 0, 0)),
          Wait(340200, true), Ask(E::kDelete, kDone)},
         {"0 mapped 8080 lease=604800", "340200 renewed 8080 lease=604800",
          "680400 stopped 8080"},
         true,
         true},
        {"a renewal or a re-add that finds the port taken tells no failure: "
         "the next check tells by whom",
         1000,
         1600,
         {Ask(E::kAdd, UpnpLeased(1600)), Wait(900),
          Ask(E::kRenew, UpnpLeaseTaken()), Wait(100),
          Ask(E::kFind, UpnpNoEntry()), Ask(E::kAdd, UpnpLeaseTaken()),
          Wait(1000), Ask(E::kFind, UpnpEntry("10.0.0.9", 4000)),
          Wait(1000, true)},
         {"0 mapped 8080 lease=1600", "1000 lost 8080",
          "2000 taken 8080 previous=10.0.0.9:4000 code=taken",
          "3000 stopped 8080"}},
        {"a lease that cannot be read back is renewed by the lease asked for",
         10000,
         3600,
         {Ask(E::kAdd, UpnpLeased(-1, QUVO_UPNP_LEASE_UNKNOWN)), Wait(2025),
          AskLease(E::kRenew, 3600, UpnpLeased(-1, QUVO_UPNP_LEASE_UNKNOWN)),
          Wait(2025, true), Ask(E::kDelete, kDone)},
         {"0 mapped 8080 lease=3600", "2025 renewed 8080 lease=3600",
          "4050 stopped 8080"}},
        {"beyond the longest lease that UPnP carries, one that cannot be read "
         "back is renewed by the lease that the add carried",
         1000000,
         1000000,
         {AskLease(E::kAdd, 1000000,
                   UpnpLeased(-1, QUVO_UPNP_LEASE_UNKNOWN, 0, 604800)),
          Wait(340200),
          AskLease(E::kRenew, 1000000,
                   UpnpLeased(-1, QUVO_UPNP_LEASE_UNKNOWN, 0, 604800)),
          Wait(340200, true), Ask(E::kDelete, kDone)},
         {"0 mapped 8080 lease=604800", "340200 renewed 8080 lease=604800",
          "680400 stopped 8080"}},
        {"a shorter grant is renewed by its length, a longer one by the lease "
         "asked for",
         1000,
         3600,
         {Ask(E::kAdd, UpnpLeased(800)), Wait(450),
          AskLease(E::kRenew, 3600, UpnpLeased(7200)), Wait(550),
          Ask(E::kFind, kMine), Wait(1000), Ask(E::kFind, kMine), Wait(475),
          AskLease(E::kRenew, 3600, UpnpLeased(3600)), Wait(525, true),
          Ask(E::kDelete, kDone)},
         {"0 mapped 8080 lease=800", "450 renewed 8080 lease=3600",
          "2475 renewed 8080 lease=3600", "3000 stopped 8080"}},
        {"a renewal without an answer starts over; the gateway found again "
         "gets the renewal at its next point",
         400,
         1600,
         {Ask(E::kAdd, UpnpLeased(1600)), Wait(400), Ask(E::kFind, kMine),
          Wait(400), Ask(E::kFind, kMine), Wait(100),
          Ask(E::kRenew, Unanswered()), Wait(2),
          Ask(E::kConnect, Connected(true)), Ask(E::kFind, kMine), Wait(298),
          Ask(E::kRenew, UpnpLeased(1600)), Wait(102, true),
          Ask(E::kDelete, kDone)},
         {"0 mapped 8080 lease=1600",
          "900 failed 8080 code=no answer detail=-204 since=900",
          "902 present 8080", "1200 renewed 8080 lease=1600",
          "1302 stopped 8080"}},
        {"this host's new address is mapped and the old mapping deleted",
         60,
         3600,
         {Ask(E::kAdd, kDone), WaitEndedByMove(60, Move::kHostAddress),
          Ask(E::kDeleteOld, kDone), Ask(E::kConnect, Connected(true)),
          Ask(E::kFind, kGone), Ask(E::kAdd, kDone), Wait(60, true),
          Ask(E::kDelete, kDone)},
         {"0 mapped 8080", "60 host address changed 8080 previous=10.0.0.2",
          "120 stopped 8080"}},
        {"on a new gateway the port is mapped there, and the old one's "
         "mapping deleted while it answers",
         60,
         3600,
         {Ask(E::kAdd, kDone), WaitEndedByMove(60, Move::kGateway),
          Ask(E::kDeleteOld, UpnpDeleted(0, 0)),
          Ask(E::kConnect, Connected(true)), Ask(E::kFind, UpnpNoEntry()),
          Ask(E::kAdd, kDone), Wait(60, true), Ask(E::kDelete, kDone)},
         {"0 mapped 8080", "60 gateway changed 8080 previous=10.0.0.1",
          "120 stopped 8080"}},
        {"a new host address seen while the gateway is away: the old mapping "
         "is told left, the new one made once the gateway answers",
         60,
         3600,
         {Ask(E::kAdd, kDone), Wait(60), Ask(E::kFind, Unanswered()),
          WaitEndedByMove(2, Move::kHostAddress),
          Ask(E::kConnect, Connected(true)), Ask(E::kFind, UpnpNoEntry()),
          Ask(E::kAdd, kDone), Wait(60, true), Ask(E::kDelete, kDone)},
         {"0 mapped 8080", "60 failed 8080 code=no answer detail=-204 since=60",
          "62 host address changed 8080 previous=10.0.0.2 left=0",
          "122 stopped 8080"}},
        // PCP and NAT-PMP: the check asks after the server's epoch.
        {"over PCP: a port assigned instead of the one asked for is told "
         "with the mapping",
         600,
         1600,
         {AskLease(E::kAdd, 1600, PcpGranted(1600, 9000)), Wait(600, true),
          Ask(E::kDelete, PcpGranted(0))},
         {"0 mapped 9000 ip=1.2.3.4 lease=1600 was=8080",
          "600 stopped 9000 ip=1.2.3.4"},
         false},
        {"over PCP: on a new gateway, the old one silent, the port is mapped "
         "there (another port, another address) and the old mapping told "
         "left",
         60,
         1600,
         {Ask(E::kAdd, PcpGranted(1600)), WaitEndedByMove(60, Move::kGateway),
          Ask(E::kDeleteOld, Unanswered(QUVO_PCP_RESULT_NO_ANSWER)),
          Ask(E::kConnect, Connected(false)),
          AskLease(E::kAdd, 1600, PcpGranted(1600, 9001, "5.6.7.8")),
          Wait(60, true), Ask(E::kDelete, PcpGranted(0))},
         {"0 mapped 8080 ip=1.2.3.4 lease=1600",
          "60 gateway changed 9001 ip=5.6.7.8 lease=1600 was=8080 "
          "previous=10.0.0.1 left=1540",
          "120 stopped 9001 ip=5.6.7.8"},
         false},
        {"over PCP: a check every interval; each renewal asks for the "
         "lifetime given, not the one granted last",
         600,
         1600,
         {AskLease(E::kAdd, 1600, PcpGranted(1200)), Wait(600),
          Ask(E::kFind, PcpChecked(false)), Wait(75),
          AskLease(E::kRenew, 1600, PcpGranted(1600)), Wait(525, true),
          Ask(E::kDelete, PcpGranted(0))},
         {"0 mapped 8080 ip=1.2.3.4 lease=1200",
          "675 renewed 8080 ip=1.2.3.4 lease=1600",
          "1200 stopped 8080 ip=1.2.3.4"},
         false},
        {"over PCP: a restart that the check's epoch shows remaps at once",
         600,
         1600,
         {Ask(E::kAdd, PcpGranted(1600)), Wait(600),
          Ask(E::kFind, PcpChecked(true)),
          AskLease(E::kAdd, 1600, PcpGranted(1600)), Wait(600, true),
          Ask(E::kDelete, PcpGranted(0))},
         {"0 mapped 8080 ip=1.2.3.4 lease=1600", "600 lost 8080 ip=1.2.3.4",
          "600 restored 8080 ip=1.2.3.4 lease=1600",
          "1200 stopped 8080 ip=1.2.3.4"},
         false},
        {"over PCP: an announcement without a restart still remaps, as a "
         "renewal; one with a restart as a loss",
         600,
         1600,
         {Ask(E::kAdd, PcpGranted(1600)), WaitEndedByNews(600, 100, false),
          AskLease(E::kRenew, 1600, PcpGranted(1600)),
          WaitEndedByNews(500, 100, true),
          AskLease(E::kAdd, 1600, PcpGranted(1600)), Wait(600, true),
          Ask(E::kDelete, PcpGranted(0))},
         {"0 mapped 8080 ip=1.2.3.4 lease=1600",
          "100 renewed 8080 ip=1.2.3.4 lease=1600", "200 lost 8080 ip=1.2.3.4",
          "200 restored 8080 ip=1.2.3.4 lease=1600",
          "800 stopped 8080 ip=1.2.3.4"},
         false},
        {"over PCP: a flood of announcements costs one remap per window",
         600,
         1600,
         {Ask(E::kAdd, PcpGranted(1600)), WaitEndedByNews(600, 100, true),
          Ask(E::kAdd, PcpGranted(1600)), WaitEndedByNews(600, 1, true),
          WaitEndedByNews(4, 1, true), Wait(3), Ask(E::kAdd, PcpGranted(1600)),
          Wait(600, true), Ask(E::kDelete, PcpGranted(0))},
         {"0 mapped 8080 ip=1.2.3.4 lease=1600", "100 lost 8080 ip=1.2.3.4",
          "100 restored 8080 ip=1.2.3.4 lease=1600", "105 lost 8080 ip=1.2.3.4",
          "105 restored 8080 ip=1.2.3.4 lease=1600",
          "705 stopped 8080 ip=1.2.3.4"},
         false},
        {"over PCP: silence starts over (the server found again, then the "
         "map) instead of waiting an interval; a server found again whose "
         "epoch says that it restarted meanwhile, or whose restart was "
         "announced during the back-off (told then, or heard by the last "
         "connection and not yet told), had lost the mapping",
         600,
         1600,
         {Ask(E::kAdd, PcpGranted(1600)),
          Wait(600),
          Ask(E::kFind, Unanswered(QUVO_PCP_RESULT_NO_ANSWER)),
          Wait(2),
          Ask(E::kConnect, PcpFoundAgain(Found::kInStep)),
          AskLease(E::kAdd, 1600, PcpGranted(1600)),
          Wait(600),
          Ask(E::kFind, Unanswered(QUVO_PCP_RESULT_NO_SERVER)),
          Wait(2),
          Ask(E::kConnect, PcpFoundAgain(Found::kRanBack)),
          AskLease(E::kAdd, 1600, PcpGranted(1600)),
          Wait(600),
          Ask(E::kFind, Unanswered(QUVO_PCP_RESULT_NO_SERVER)),
          WaitEndedByNews(2, 1, true),
          Wait(1),
          Ask(E::kConnect, Connected(false)),
          AskLease(E::kAdd, 1600, PcpGranted(1600)),
          Wait(600),
          Ask(E::kFind, Unanswered(QUVO_PCP_RESULT_NO_SERVER)),
          Wait(2),
          Ask(E::kConnect, PcpFoundAgain(Found::kHeard)),
          AskLease(E::kAdd, 1600, PcpGranted(1600)),
          Wait(600, true),
          Ask(E::kDelete, PcpGranted(0))},
         {"0 mapped 8080 ip=1.2.3.4 lease=1600",
          "600 failed 8080 ip=1.2.3.4 code=no answer detail=-1 since=600",
          "602 renewed 8080 ip=1.2.3.4 lease=1600",
          "1202 failed 8080 ip=1.2.3.4 code=no answer detail=-2 since=1202",
          "1204 lost 8080 ip=1.2.3.4",
          "1204 restored 8080 ip=1.2.3.4 lease=1600",
          "1804 failed 8080 ip=1.2.3.4 code=no answer detail=-2 since=1804",
          "1806 lost 8080 ip=1.2.3.4",
          "1806 restored 8080 ip=1.2.3.4 lease=1600",
          "2406 failed 8080 ip=1.2.3.4 code=no answer detail=-2 since=2406",
          "2408 lost 8080 ip=1.2.3.4",
          "2408 restored 8080 ip=1.2.3.4 lease=1600",
          "3008 stopped 8080 ip=1.2.3.4"},
         false},
        {"over PCP: a remap without an answer starts over and maps again",
         60,
         1600,
         {Ask(E::kAdd, PcpGranted(1600)), WaitEndedByNews(60, 10, true),
          Ask(E::kAdd, Unanswered(QUVO_PCP_RESULT_NO_ANSWER)), Wait(2),
          Ask(E::kConnect, Connected(false)),
          AskLease(E::kAdd, 1600, PcpGranted(1600)), Wait(60, true),
          Ask(E::kDelete, PcpGranted(0))},
         {"0 mapped 8080 ip=1.2.3.4 lease=1600", "10 lost 8080 ip=1.2.3.4",
          "10 failed 8080 ip=1.2.3.4 code=no answer detail=-1 since=10",
          "12 restored 8080 ip=1.2.3.4 lease=1600",
          "72 stopped 8080 ip=1.2.3.4"},
         false},
        {"over PCP: the largest lifetime granted is held and renewed as the "
         "lease asked for",
         3600,
         3600,
         {AskLease(E::kAdd, 3600, PcpGranted(kMaxLifetime)), Wait(2025),
          AskLease(E::kRenew, 3600, PcpGranted(kMaxLifetime)), Wait(1575, true),
          Ask(E::kDelete, PcpGranted(0))},
         {"0 mapped 8080 ip=1.2.3.4 lease=3600",
          "2025 renewed 8080 ip=1.2.3.4 lease=3600",
          "3600 stopped 8080 ip=1.2.3.4"},
         false},
        {"over PCP: a check that finds the server well ends an outage whose "
         "remap was refused: the next one's back-off starts from its first "
         "step",
         60,
         1600,
         {Ask(E::kAdd, PcpGranted(1600)), Wait(60),
          Ask(E::kFind, Unanswered(QUVO_PCP_RESULT_NO_ANSWER)), Wait(2),
          Ask(E::kConnect, Connected(false)),
          Ask(E::kAdd, PcpRefused(QUVO_PCP_RESULT_NO_RESOURCES)), Wait(60),
          Ask(E::kFind, PcpChecked(false)), Wait(60),
          Ask(E::kFind, Unanswered(QUVO_PCP_RESULT_NO_ANSWER)), Wait(2),
          Ask(E::kConnect, Connected(false)), Ask(E::kAdd, PcpGranted(1600)),
          Wait(60, true), Ask(E::kDelete, PcpGranted(0))},
         {"0 mapped 8080 ip=1.2.3.4 lease=1600",
          "60 failed 8080 ip=1.2.3.4 code=no answer detail=-1 since=60",
          "182 failed 8080 ip=1.2.3.4 code=no answer detail=-1 since=60",
          "184 renewed 8080 ip=1.2.3.4 lease=1600",
          "244 stopped 8080 ip=1.2.3.4"},
         false},
        {"over PCP: a refused remap is tried again each interval",
         60,
         1600,
         {Ask(E::kAdd, PcpGranted(1600)), WaitEndedByNews(60, 10, true),
          Ask(E::kAdd, PcpRefused(QUVO_PCP_RESULT_NO_RESOURCES)), Wait(60),
          Ask(E::kAdd, PcpRefused(QUVO_PCP_RESULT_NO_RESOURCES)), Wait(60),
          Ask(E::kAdd, PcpGranted(1600)), Wait(60, true),
          Ask(E::kDelete, PcpGranted(0))},
         {"0 mapped 8080 ip=1.2.3.4 lease=1600", "10 lost 8080 ip=1.2.3.4",
          "10 failed 8080 ip=1.2.3.4 code=refused detail=8 since=10",
          "70 failed 8080 ip=1.2.3.4 code=refused detail=8 since=10",
          "130 restored 8080 ip=1.2.3.4 lease=1600",
          "190 stopped 8080 ip=1.2.3.4"},
         false},
        {"over PCP: nothing is sent again within a refusal's lifetime, not "
         "even for news of a restart",
         60,
         1600,
         {Ask(E::kAdd, PcpGranted(1600)), WaitEndedByNews(60, 10, true),
          Ask(E::kAdd, PcpRefused(QUVO_PCP_RESULT_NO_RESOURCES, 300)),
          WaitEndedByNews(300, 40, true), Wait(260),
          Ask(E::kAdd, PcpGranted(1600)), Wait(60, true),
          Ask(E::kDelete, PcpGranted(0))},
         {"0 mapped 8080 ip=1.2.3.4 lease=1600", "10 lost 8080 ip=1.2.3.4",
          "10 failed 8080 ip=1.2.3.4 code=refused detail=8 since=10",
          "310 restored 8080 ip=1.2.3.4 lease=1600",
          "370 stopped 8080 ip=1.2.3.4"},
         false},
        {"over PCP: after refusals at the late renewal points the next tries "
         "come an interval apart",
         1000,
         1600,
         {Ask(E::kAdd, PcpGranted(1600)), Wait(900),
          Ask(E::kRenew, PcpRefused(QUVO_PCP_RESULT_NO_RESOURCES)), Wait(100),
          Ask(E::kFind, PcpChecked(false)), Wait(200),
          Ask(E::kRenew, PcpRefused(QUVO_PCP_RESULT_NO_RESOURCES)), Wait(200),
          Ask(E::kRenew, PcpRefused(QUVO_PCP_RESULT_NO_RESOURCES)), Wait(600),
          Ask(E::kRenew, PcpRefused(QUVO_PCP_RESULT_NO_RESOURCES)), Wait(1000),
          AskLease(E::kRenew, 1600, PcpGranted(1600)), Wait(900, true),
          Ask(E::kDelete, PcpGranted(0))},
         {"0 mapped 8080 ip=1.2.3.4 lease=1600",
          "900 failed 8080 ip=1.2.3.4 code=refused detail=8 since=900",
          "1200 failed 8080 ip=1.2.3.4 code=refused detail=8 since=900",
          "1400 failed 8080 ip=1.2.3.4 code=refused detail=8 since=900",
          "2000 failed 8080 ip=1.2.3.4 code=refused detail=8 since=900",
          "3000 renewed 8080 ip=1.2.3.4 lease=1600",
          "3900 stopped 8080 ip=1.2.3.4"},
         false},
        {"over PCP: another external port or address is told",
         600,
         1600,
         {Ask(E::kAdd, PcpGranted(1600)), WaitEndedByNews(600, 100, false),
          Ask(E::kRenew, PcpGranted(1600, 9000, "5.6.7.8")), Wait(500, true),
          Ask(E::kDelete, PcpGranted(0))},
         {"0 mapped 8080 ip=1.2.3.4 lease=1600",
          "100 renewed 9000 ip=5.6.7.8 lease=1600",
          "100 moved 9000 ip=5.6.7.8 was=8080",
          "100 external address changed 9000 ip=5.6.7.8 previous=1.2.3.4",
          "600 stopped 9000 ip=5.6.7.8"},
         false},
        {"over PCP: a new host address, where the old mapping cannot be "
         "deleted: told left, with its lifetime",
         60,
         1600,
         {Ask(E::kAdd, PcpGranted(1600)),
          WaitEndedByMove(60, Move::kHostAddress),
          Ask(E::kDeleteOld, Unanswered(QUVO_PCP_RESULT_NO_ANSWER)),
          Ask(E::kConnect, Connected(false)), Ask(E::kAdd, PcpGranted(1600)),
          Wait(60, true), Ask(E::kDelete, PcpGranted(0))},
         {"0 mapped 8080 ip=1.2.3.4 lease=1600",
          "60 host address changed 8080 ip=1.2.3.4 lease=1600 "
          "previous=10.0.0.2 left=1540",
          "120 stopped 8080 ip=1.2.3.4"},
         false},
        {"over PCP, no time limit asked: the lifetime asked is the lease",
         10000,
         3600,
         {AskLease(E::kAdd, 3600, PcpGranted(3600)), Wait(2025),
          AskLease(E::kRenew, 3600, PcpGranted(3600)), Wait(2025, true),
          Ask(E::kDelete, PcpGranted(0))},
         {"0 mapped 8080 ip=1.2.3.4 lease=3600",
          "2025 renewed 8080 ip=1.2.3.4 lease=3600",
          "4050 stopped 8080 ip=1.2.3.4"},
         false,
         true},
        {"no time limit asked, the gateway found again speaks PCP: from then "
         "on the lease is asked for",
         10000,
         3600,
         {AskLease(E::kAdd, 0, Unanswered()), Wait(2),
          Ask(E::kConnect, Connected(false)),
          AskLease(E::kAdd, 3600, PcpGranted(3600)), Wait(2025, true),
          Ask(E::kDelete, PcpGranted(0))},
         {"0 failed 8080 code=no answer detail=-204 since=0",
          "2 mapped 8080 ip=1.2.3.4 lease=3600",
          "2027 stopped 8080 ip=1.2.3.4"},
         true,
         true},
        {"lifetimes and intervals near 2^32 - 1 seconds: renewed at 9/16, "
         "checked at the interval, what is left told without overflow",
         kMaxLifetime,
         kMaxLifetime,
         {AskLease(E::kAdd, kMaxLifetime, PcpGranted(kMaxLifetime)),
          WaitMs(2415919103437LL),
          AskLease(E::kRenew, kMaxLifetime, PcpGranted(kMaxLifetime)),
          WaitMs(1879048191563LL, true),
          Ask(E::kDelete, Unanswered(QUVO_PCP_RESULT_NO_ANSWER))},
         {"0 mapped 8080 ip=1.2.3.4 lease=4294967295",
          "2415919103 renewed 8080 ip=1.2.3.4 lease=4294967295",
          "4294967295 stopped 8080 ip=1.2.3.4 code=no answer detail=-1 "
          "left=2415919103"},
         false},
    };
    for (const Case &c : kCases) {
        // Puts the case's name on each failure inside this pass, including those that Run()
        // records, whose own messages give only the step.
        SCOPED_TRACE(c.name);
        // Copies the script, since the table is const and the Script wants its own.
        Script script(c.script);
        // Internal port 80 and external port 8080 have to agree with kTarget, or UpnpEntry() would
        // judge entries by another mapping than the machine's. DrawMiddle fixes the machine's
        // draw: a renewal may fall between a half and five eighths of the lease, and the middle of
        // that is the 9/16 that the scripts count on.
        MappingMachine machine(
            MachineSettings{QUVO_MAPPING_PROTOCOL_TCP, 80, 8080, c.lease,
                            c.interval, DrawMiddle, nullptr, c.unlimited});
        // Only the events are compared here; waits, exchanges and leases were checked step by step
        // during the run.
        EXPECT_EQ(script.Run(machine, c.canLookUp), c.events);
        // Has to come after Run(), which is what moves through the script. It fails when the
        // machine ended with entries left over.
        EXPECT_TRUE(script.played());
    }
}

}  // namespace
