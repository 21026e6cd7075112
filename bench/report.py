#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-3-Clause
"""Turns the results of run_bench.py into BENCHMARKS.md and two plots.

    report.py --results results.json --markdown BENCHMARKS.md --plots DIR

Every figure is a median over the rounds with the smallest and largest
round beside it; a ratio is taken within each round first.
"""
import argparse
import json
import os
import platform
import statistics
import subprocess

ACTIONS = ("external-ip", "get", "find", "add", "delete")
ACTION_CLIENTS = ("library", "bare", "miniupnpc")
READY_CLIENTS = (("library", "library"),
                 ("library_multicast", "library, multicast search only"),
                 ("miniupnpc2000", "miniupnpc, delay 2000"),
                 ("miniupnpc100", "miniupnpc, delay 100"))
PLOT_LABELS = {"library": "library", "library_multicast": "library,\\nmulticast only",
               "miniupnpc2000": "miniupnpc 2000", "miniupnpc100": "miniupnpc 100"}
SCENARIOS = (("miniupnpd", "miniupnpd 2.3.1 (IGDv2) with the rogue IGD on the LAN"),
             ("fastgw", "the fast gateway alone"))
# The targets the ready time and the tool are held to.
READY_TARGET = 0.35
HANDOVER_TARGET_S = 0.020
CLI_TARGET = 0.35
# With the unicast search: the slowest round against miniupnpd, absolute and
# beside miniupnpc's median; the fast gateway's ready time after the search
# call has returned.
SLOWEST_READY_TARGET_S = 0.25
SLOWEST_READY_RATIO_TARGET = 0.12
FAST_AFTER_SEARCH_TARGET_MS = 5
# The whole `upnpclient external-ip` on miniupnpd: its median, and beside
# upnpc -s, which discovers too.
CLI_WALL_TARGET_S = 0.3
CLI_UPNPC_TARGET = 0.12
# PCP and NAT-PMP through the tool, beside natpmpc doing the same.
NATPMPC_TARGET = 1.2
# The tool's phases, in their order: (mark, what ends there).
PHASES = (("loaded", "the program loaded (the marks' library's constructor)"),
          ("stack_start_called", "`UpnpInit` called"),
          ("stack_started", "`UpnpInit` returned: the stack has started"),
          ("unicast_sent", "the unicast searches sent"),
          ("search_called", "`UpnpSearchAsync` called (\"ssdp:all\")"),
          ("unicast_answer", "the gateway's answer to the unicast search read"),
          ("handover", "its description read, the gateway handed over"),
          ("init_end", "initialisation returned"),
          ("action_sent", "GetExternalIPAddress sent"),
          ("action_answered", "its answer read"),
          ("cleanup_start", "`QUVOUpnpCleanup` called"),
          ("search_returned", "`UpnpSearchAsync` returned (its two 100 ms pauses)"),
          ("unregistered", "the search waited for, the client unregistered"),
          ("finish_returned", "`UpnpFinish` returned"),
          ("ended", "the program's end (the marks' destructor)"))
# The table of 31 entries on miniupnpd, listed, beside the walk by position.
TABLE_TARGET = 0.2
TABLE_TARGET_SIZE = "31"


def mmm(values, scale=1.0, digits=3):
    """'median [min–max]' of values times scale."""
    v = [x * scale for x in values]
    f = f"{{:.{digits}f}}"
    return f"{f.format(statistics.median(v))} [{f.format(min(v))}–{f.format(max(v))}]"


def ratios(a, b):
    return [x / y for x, y in zip(a, b)]


def sh(*args):
    try:
        return subprocess.run(args, capture_output=True, text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return "?"


def machine():
    model = "?"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    versions = {p: sh("dpkg-query", "-W", "-f=${Version}", p)
                for p in ("libupnp13", "libminiupnpc17", "miniupnpc", "miniupnpd-nftables")}
    return [
        ("cores", str(os.cpu_count())),
        ("CPU model", model),
        ("kernel", platform.release()),
        ("system", sh("sh", "-c", ". /etc/os-release && echo $PRETTY_NAME")),
        ("compiler", sh("c++", "--version").splitlines()[0] if sh("c++", "--version") != "?" else "?"),
        ("upnpclient", sh("git", "describe", "--always", "--dirty")),
        *((f"{p}", v) for p, v in versions.items()),
        ("run at", sh("date", "-u", "+%Y-%m-%d %H:%M UTC")),
    ]


def load(results):
    """The machine's load averages when the run began and ended."""
    def show(loads):
        return " / ".join(f"{x:.1f}" for x in loads) if loads else "?"
    return (f"{show(results.get('load_at_start'))} at the start, "
            f"{show(results.get('load_at_end'))} at the end (1, 5 and 15 minutes)")


def table(head, rows):
    out = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    out += ["| " + " | ".join(str(c) for c in row) + " |" for row in rows]
    return "\n".join(out)


class Report:
    def __init__(self, results):
        self.r = results
        self.targets = []

    def ready(self, scenario):
        rows = self.r[f"ready_{scenario}"]
        lib = [row["library"]["ready_s"] for row in rows]
        lines = []
        body = []
        for key, name in READY_CLIENTS:
            values = [row[key]["ready_s"] for row in rows]
            ratio = "1" if key == "library" else mmm(ratios(lib, values))
            extra = ""
            if key.startswith("miniupnpc"):
                rogue = sum(1 for row in rows if f"//{self.r['rogue_ip']}:" in row[key]["igd"])
                extra = f"took the rogue IGD in {rogue} of {len(rows)}"
            body.append((name, mmm(values), ratio, extra))
        lines.append(table(("client", "ready (s)", "library ÷ client, per round", "note"),
                           body))
        handover = [row["library"]["handover_s"] for row in rows]
        searched = [row["library"]["search_returned_s"] for row in rows]
        after = [x - y for x, y in zip(lib, handover)]
        after_search = [x - y for x, y in zip(lib, searched)]
        lines.append("")
        confirmed = [row["library"]["confirmed_s"] for row in rows]
        downloaded = [row["library"]["downloaded_s"] for row in rows]
        unicast = [row["library"]["unicast_answer_s"] for row in rows
                   if row["library"].get("unicast_answer_s", -1) >= 0]
        unicast_row = ([("the gateway's answer to the unicast search read, "
                         f"in {len(unicast)} of {len(rows)}", mmm(unicast, 1000, 1))]
                       if unicast else [("the gateway's answer to the unicast search read",
                                         f"in 0 of {len(rows)}")])
        lines.append(table(("library, times since the call (ms)", "median [min–max]"), [
            *unicast_row,
            ("search call returned", mmm(searched, 1000, 1)),
            ("the default gateway's answer confirmed", mmm(confirmed, 1000, 1)),
            ("its description downloaded", mmm(downloaded, 1000, 1)),
            ("gateway handed over", mmm(handover, 1000, 1)),
            ("ready (QUVOUpnpInit returned)", mmm(lib, 1000, 1)),
            ("ready − hand-over", mmm(after, 1000, 1)),
            ("ready − search call returned", mmm(after_search, 1000, 1)),
        ]))
        return "\n".join(lines), {
            "lib": lib, "mc2000": [row["miniupnpc2000"]["ready_s"] for row in rows],
            "multicast": [row["library_multicast"]["ready_s"] for row in rows],
            "unicast": unicast,
            "after": after, "after_search": after_search, "searched": searched,
            "handover": handover,
            "confirmed": confirmed,
            "download": [d - c for d, c in zip(downloaded, confirmed)]}

    def actions(self):
        rounds = self.r["actions"]
        ins = self.r["instructions"]
        wall_rows, ins_rows = [], []
        for action in ACTIONS:
            per = {c: [row[c][action]["median_us"] for row in rounds] for c in ACTION_CLIENTS}
            wall_rows.append((action, *(mmm(per[c], 1, 0) for c in ACTION_CLIENTS),
                              mmm(ratios(per["library"], per["bare"]), 1, 2),
                              mmm(ratios(per["library"], per["miniupnpc"]), 1, 2)))
            i = {c: ins.get(c, {}).get(action) for c in ACTION_CLIENTS}
            ins_rows.append((action, *(f"{i[c] / 1000:.0f}k" if i[c] else "?" for c in ACTION_CLIENTS),
                             f"{i['library'] / i['bare']:.3f}" if i["library"] and i["bare"] else "?"))
        return (table(("action", "library (µs)", "bare libupnp (µs)", "miniupnpc (µs)",
                       "library ÷ bare", "library ÷ miniupnpc"), wall_rows),
                table(("action", "library", "bare libupnp", "miniupnpc", "library ÷ bare"), ins_rows))

    def allocations(self):
        a = self.r["allocations"]
        rows = []
        for action in ACTIONS:
            lib = a["library"][action]
            rows.append((action, f"{lib['library']:.0f}", f"{lib['platform']:.0f}",
                         f"{lib['stack']:.0f}",
                         f"{a['bare'][action]['stack']:.0f}",
                         f"{a['miniupnpc'][action]['miniupnpc']:.0f}"))
        return table(("action", "library: its own", "library: platform", "library: stack",
                      "bare libupnp: stack", "miniupnpc"), rows)

    def process(self):
        rows = []
        for scenario, name in SCENARIOS:
            ready = self.r[f"ready_{scenario}"]
            for key, client in READY_CLIENTS:
                rss = [row[key]["rss_kb"] for row in ready]
                threads = [row[key]["threads"] for row in ready]
                rows.append((name, client, mmm(rss, 1 / 1024, 1), mmm(threads, 1, 0)))
        return table(("gateway", "client", "RSS after init (MiB)", "threads"), rows)

    def walk(self):
        rows = []
        for entries, runs in self.r["walk"].items():
            seconds = [w["seconds"] for w in runs]
            rows.append((entries, mmm([w["exchanges"] for w in runs], 1, 0),
                         mmm([w["ports"] for w in runs], 1, 0), mmm(seconds, 1000, 1),
                         mmm([s / int(entries) for s in seconds], 1e6, 0)))
        return table(("entries N", "exchanges", "ports found", "walk (ms)", "per entry (µs)"),
                     rows)

    def cli(self):
        rows = self.r["cli"]
        names = [n for n in rows[0] if n != "phases"]
        walls = {n: [row[n]["wall_s"] for row in rows] for n in names}
        out = []
        for n in names:
            exits = sorted({row[n]["exit"] for row in rows})
            rogue = sum(1 for row in rows if row[n]["rogue"])
            out.append((f"`{n}`", mmm(walls[n]), ",".join(map(str, exits)),
                        f"{rogue} of {len(rows)}"))
        pairs = [("upnpclient external-ip", "upnpc -s (unaimed)"),
                 ("upnpclient external-ip", "upnpc -s (aimed)"),
                 ("upnpclient list", "upnpc -l (unaimed)"),
                 ("upnpclient list", "upnpc -l (aimed)")]
        ratio_rows = [(f"`{a}` ÷ `{b}`", mmm(ratios(walls[a], walls[b]), 1, 2)) for a, b in pairs]
        return (table(("command", "wall (s)", "exit status", "output names the rogue"), out),
                table(("ratio, per round", "median [min–max]"), ratio_rows), walls)

    def phases(self):
        """The tool's external-ip, phase by phase, from the marks' runs."""
        rows = [row["phases"] for row in self.r["cli"] if "phases" in row]
        if not rows:
            return "Not measured in this run.\n"
        out = []
        for mark, what in PHASES:
            at = [row[mark] for row in rows if row.get(mark) is not None]
            if at:
                out.append((what, f"`{mark}`", mmm(at, 1000, 1)))
        out.append(("the process ended, as its parent saw it", "wall",
                    mmm([row["wall_s"] for row in rows], 1000, 1)))
        return table(("phase ends", "mark", "ms since the start, median [min–max]"), out)

    def phase_ms(self, mark):
        """The median of one phase mark over the rounds, in ms."""
        return statistics.median(row["phases"][mark] for row in self.r["cli"]) * 1000

    def phase_max(self, end, start):
        """The longest span between two marks over the rounds, in ms."""
        return max(row["phases"][end] - row["phases"][start] for row in self.r["cli"]) * 1000

    def slow_finishes(self):
        """Rounds whose UpnpFinish slept its second."""
        return sum(1 for row in self.r["cli"]
                   if row["phases"]["finish_returned"] - row["phases"]["finish_called"] > 0.5)

    def first_mapping(self):
        """A cold process's first mapping and external address per protocol."""
        rows = self.r.get("first_mapping")
        if not rows:
            return "Not measured in this run.\n", {}
        walls = {n: [row[n]["wall_s"] for row in rows]
                 for n in rows[0] if n not in ("service", "start")}
        out = [(f"`{n}`", mmm(w, 1000, 1),
                ",".join(map(str, sorted({row[n]["exit"] for row in rows}))))
               for n, w in walls.items()]
        return table(("command", "wall (ms)", "exit status"), out), walls

    def starts(self):
        """Each program's start and end alone, per round (s)."""
        rows = [row["start"] for row in self.r.get("first_mapping", []) if "start" in row]
        return {n: [row[n] for row in rows] for n in rows[0]} if rows else {}

    def start_md(self, walls):
        """The starts beside the whole runs: what is left for the work."""
        starts = self.starts()
        if not starts:
            return "Not measured in this run.\n"
        # The floors are programs of the benchmark's own, not commands.
        rows = [(n if n.startswith("a ") else f"`{n}`", mmm(w, 1000, 2))
                for n, w in starts.items()]
        work = []
        for name, start in (("upnpclient --protocol pcp external-ip", "upnpclient --version"),
                            ("upnpclient --protocol natpmp external-ip", "upnpclient --version"),
                            ("natpmpc", "natpmpc -h"),
                            ("upnpclient --protocol pcp add", "upnpclient --version"),
                            ("upnpclient --protocol natpmp add", "upnpclient --version"),
                            ("natpmpc -a", "natpmpc -h")):
            work.append((f"`{name}`", mmm(walls[name], 1000, 2),
                         mmm([w - s for w, s in zip(walls[name], starts[start])], 1000, 2)))
        return (table(("program, without an exchange", "start and end (ms)"), rows) +
                "\n\n" + table(("command", "whole (ms)", "less its program's start (ms)"),
                                 work) + "\n")

    def service(self, walls):
        """The mapping service's first event in a cold process, per protocol
        asked for, beside the tools' whole runs in the same rounds."""
        rounds = [row for row in self.r.get("first_mapping", []) if "service" in row]
        if not rounds:
            return "Not measured in this run.\n"
        peers = ("upnpc -a (unaimed)", "upnpc -a (aimed)", "natpmpc -a")
        out = []
        for via in rounds[0]["service"]:
            got = [(row["service"][via], i) for i, row in enumerate(rounds)]
            timed = [(g, i) for g, i in got if g.get("first_event_s", -1) >= 0]
            events = sorted({f"{g['event']} via {g.get('via', '?')}" for g, _ in got})
            if not timed:
                out.append((via, ", ".join(events), "–", "–", "–", *("–" for _ in peers)))
                continue
            first = [g["first_event_s"] for g, _ in timed]
            out.append((via, ", ".join(events) + f" ({len(timed)} of {len(got)} timed)",
                        mmm(first, 1000, 1),
                        mmm([g["since_main_s"] for g, _ in timed], 1000, 1),
                        mmm([g["wall_s"] for g, _ in timed], 1000, 1),
                        *(mmm(ratios(first, [walls[p][i] for _, i in timed]), 1, 3)
                          for p in peers)))
        return table(("asked for", "first event", "since the spawn (ms)",
                      "since main() (ms)", "whole program, with its stop (ms)",
                      *(f"÷ `{p}`" for p in peers)), out) + "\n"

    def floor_note(self, starts, walls):
        """What a C++ program costs before it does anything, against the
        1.2 × natpmpc target of a whole run."""
        if "a C++ program" not in starts:
            return ""

        def med(values):
            return statistics.median(values) * 1000

        c, cxx = med(starts["a C program"]), med(starts["a C++ program"])
        exchange = med([w - s for w, s in zip(walls["natpmpc"], starts["natpmpc -h"])])
        whole = med(walls["natpmpc"])
        floor = (cxx + exchange) / whole
        verdict = ("already above 1.2 before the tool does anything of its\n"
                   "  own: no program linked with the shared C++ runtime can meet\n"
                   "  the target in these rounds" if floor > 1.2 else "within 1.2")
        return f"""- The floor: a C program that prints one line (`bench/start_floor.c`)
  took {c:.2f} ms, the same program in C++ (`bench/start_floor.cpp`, the
  standard library linked as the tool links it) {cxx:.2f} ms. natpmpc's whole
  run for the external address less `natpmpc -h` (its one exchange, and
  what timing a whole run from this Python program costs) took
  {exchange:.2f} ms. A C++ program making that exchange as fast would take
  {cxx + exchange:.2f} ms, {floor:.2f} × natpmpc's whole run ({whole:.2f} ms):
  {verdict}."""

    def pcp_time_notes(self, walls):
        """Where the time of PCP's and NAT-PMP's commands goes."""
        starts = self.starts()
        if not starts or not walls:
            return ""

        def med(values):
            return statistics.median(values) * 1000

        def less_start(name, start):
            return med([w - s for w, s in zip(walls[name], starts[start])])

        tool, peer = med(starts["upnpclient --version"]), med(starts["natpmpc -h"])
        ours, theirs = "upnpclient --version", "natpmpc -h"
        return f"""
Where PCP's and NAT-PMP's time goes:

- The start: `upnpclient --version` took {tool:.2f} ms, `natpmpc -h`
  {peer:.2f} ms and `true` {med(starts['true']):.2f} ms, so the tool's start alone costs
  {tool - peer:.2f} ms more than natpmpc's. (`true` takes about 0.65 ms on this
  machine when it is quiet: a larger figure says how busy it was during
  these rounds, which lengthens every start in them and brings the
  ratios nearer to 1.) For a whole run within 1.2 × natpmpc's,
  with the same work, that difference may be a fifth of natpmpc's whole
  run at most: {0.2 * med(walls['natpmpc']):.2f} ms for the external address
  (natpmpc {med(walls['natpmpc']):.2f} ms), {0.2 * med(walls['natpmpc -a']):.2f} ms for a mapping
  (`natpmpc -a` {med(walls['natpmpc -a']):.2f} ms).
{self.floor_note(starts, walls)}
- Where the rest of the tool's start goes, by hand (2027-01-04, in
  `unshare -n`, 500 interleaved `posix_spawn` runs of each, load average
  about 3): 1.29 ms for the C++ program linked with libupnp and libixml
  as well, 1.36 ms with the platform library too, 1.53 ms with this
  library; `upnpclient --version` 1.52 ms, `natpmpc -h` 0.69 ms. The
  dynamic loader counts about 0.1 ms of its own (`LD_DEBUG=statistics`:
  332k cycles, 2215 relocations); the rest is the kernel mapping and
  faulting in ten shared objects (`perf stat`: 160 page faults against
  natpmpc's 65). Linking the
  tool with `-Wl,-O1 -Wl,--as-needed` changed nothing that could be
  measured (1.48 ms against 1.46 ms: every library it names is needed),
  and the build tree's run path costs about 80 failed `openat()` calls at
  each start (0.06 ms; the installed tool has no run path). The UPnP
  stack is loaded on the PCP path too, since one library holds both: its
  share is the 0.14 ms above, and it starts nothing until asked. One
  experiment, not this build: the tool and both libraries linked with
  `-static-libstdc++ -static-libgcc` (the libraries' copies hidden with
  `--exclude-libs`, only the same exported names left) started in 1.24 ms
  against 1.66 ms with the same run path, `natpmpc -h` 0.77 ms (600
  interleaved runs each, load average about 10). That would take half of
  the difference, at the price of a copy of the C++ runtime in each of
  the three, which the system's updates no longer reach and which the
  sanitizer builds cannot use.
- Less its program's start, the external address over PCP took
  {less_start('upnpclient --protocol pcp external-ip', ours):.2f} ms against natpmpc's {less_start('natpmpc', theirs):.2f} ms: PCP has no request for the
  address alone, so the tool makes three exchanges, the probe (ANNOUNCE),
  a MAP of 60 s whose answer names the address, and the delete of that
  mapping, where natpmpc makes one. Over NAT-PMP
  ({less_start('upnpclient --protocol natpmp external-ip', ours):.2f} ms) the probe is the address request, one exchange; the tool
  also asks the kernel for its route over netlink first and opens the
  socket that hears the gateway's announcements.
- A mapping makes two exchanges, as `natpmpc -a` does: the probe (over
  NAT-PMP the address request) and the mapping, which miniupnpd answers
  once its firewall rule is in, a few milliseconds. Less the start, the
  tool took {less_start('upnpclient --protocol pcp add', ours):.2f} ms over PCP and {less_start('upnpclient --protocol natpmp add', ours):.2f} ms over NAT-PMP, natpmpc
  {less_start('natpmpc -a', theirs):.2f} ms. The tool also keeps the mapping's nonce in a state file,
  which must reach the disk before it counts (`fsync()`); it is now
  written and flushed on a thread of its own while the gateway sets the
  mapping up, and named after the external port once the answer has
  come. By hand, before and after that change (2027-01-04, 40
  interleaved rounds in the lab, load average about 4): 8.08 → 7.35 ms
  over PCP and 7.97 → 7.40 ms over NAT-PMP, with `natpmpc -a` at 6.22 ms.
"""

    def service_notes(self, walls):
        """Where the mapping service's first mapping spends its time."""
        rounds = [row["service"] for row in self.r.get("first_mapping", []) if "service" in row]
        if not rounds or not walls:
            return ""

        def med(via, key):
            got = [row[via][key] for row in rounds if row[via].get(key, -1) >= 0]
            return statistics.median(got) * 1000 if got else float("nan")

        return f"""
Where the service's time goes:

- Over PCP and NAT-PMP the first mapping came {med('pcp', 'first_event_s'):.1f} and
  {med('natpmp', 'first_event_s'):.1f} ms after the spawn, {med('pcp', 'first_event_s') - med('pcp', 'since_main_s'):.1f} and {med('natpmp', 'first_event_s') - med('natpmp', 'since_main_s'):.1f} ms of them before `main()`
  (the program's start, and the spawn from this Python program); the
  service probes the server and maps, as the tool's `add` does, on a
  thread of its own, and keeps no file.
- Over UPnP the first mapping came {med('upnp', 'first_event_s'):.1f} ms after the spawn: the
  stack's start, miniupnpd's answer to the unicast search (held back 50 ms),
  the description, then the exchanges that make the mapping. The whole
  program took {med('upnp', 'wall_s'):.1f} ms with its stop, which waits for the stack's
  search call and its pauses (see the tool's phases) before the stack
  stops; `upnpc -a` as it comes waits for its whole discovery
  ({statistics.median(walls['upnpc -a (unaimed)']) * 1000:.0f} ms) before it maps.
- In auto the first mapping came {med('auto', 'first_event_s'):.1f} ms after the spawn, over the
  protocol named in the table: miniupnpd speaks all three, and UPnP wins
  when its gateway is handed over within 250 ms of the PCP probe's answer.
- With PCP answering, the race's deadline is near from the start, so
  the race still holds the multicast search back until UPnP's hand-over
  (see the tool's phases), and the search's pauses follow it: the tool's
  `--protocol auto add` took {statistics.median(walls['upnpclient --protocol auto add']) * 1000:.1f} ms against `--protocol upnp add`'s
  {statistics.median(walls['upnpclient --protocol upnp add']) * 1000:.1f} ms. Over UPnP alone the
  service's whole program is the stack's start (about 2 or 52 ms, see
  the tool's phases), the search's 200 ms and the stop: {med('upnp', 'wall_s'):.1f} ms, in auto
  {med('auto', 'wall_s'):.1f} ms. That hold spares a race that PCP wins the search and a slower
  stop of the stack that lost; sending the search at once would bring
  auto to UPnP's time here, and send "ssdp:all" in a lost race too.
"""

    def table_md(self):
        """The whole table on miniupnpd: the library's two ways, and the tools."""
        found = self.r.get("table")
        if not found:
            return "Not measured in this run.\n"
        rows, tools = [], []
        for size, runs in found.items():
            lib = [row["library"] for row in runs]
            listed = [x["listed_s"] for x in lib]
            walked = [x["walked_s"] for x in lib]
            agreeing = min(x["agreeing"] for x in lib)
            rows.append((size, mmm([x["listed"] for x in lib], 1, 0), mmm(listed, 1000, 1),
                         mmm(walked, 1000, 1), mmm(ratios(listed, walked), 1, 3),
                         f"{agreeing} of {lib[0]['walked']} (worst round)"))
            walls = {n: [row[n]["wall_s"] for row in runs]
                     for n in runs[0] if n != "library"}
            shown = min(row["upnpclient list"]["entries"] for row in runs)
            tools.append((size, *(mmm(w) for w in walls.values()),
                          mmm(ratios(walls["upnpclient list"], walls["upnpc -l (aimed)"]), 1, 2),
                          mmm(ratios(walls["upnpclient list"], walls["upnpc -L (aimed)"]), 1, 2),
                          shown))
        tool_names = [f"`{n}` (s)" for n in found[next(iter(found))][0] if n != "library"]
        return (table(("entries N", "listed", "listing (ms)", "walk (ms)",
                       "listing ÷ walk", "entries that agree"), rows) + "\n\n" +
                table(("entries N", *tool_names, "list ÷ `-l`", "list ÷ `-L`",
                       "entries `list` printed (fewest)"), tools) + "\n")

    def pcp(self):
        """One mapping's add and delete over each protocol, median of rounds."""
        rounds = self.r.get("pcp")
        if not rounds:
            return "Not measured in this run."
        rows = []
        for protocol in ("UPnP", "PCP", "NAT-PMP"):
            got = [row[protocol] for row in rounds if protocol in row]
            if not got:
                continue
            rows.append((protocol,
                         mmm([g["add_median_us"] for g in got], 1e-3, 2),
                         mmm([g["delete_median_us"] for g in got], 1e-3, 2),
                         sum(g["failed"] for g in got)))
        return table(("protocol", "add (ms)", "delete (ms)", "failed calls"), rows)

    def failures(self):
        failed = self.r.get("action_failures", [])
        if not failed:
            return "- No benchmark program failed in this run.\n"
        lines = ["- Runs that failed and were repeated once:"]
        lines += [f"  round {f['round']}, {f['client']}: exit {f['exit']}, "
                  f"{(f['stderr'].strip() or 'no message')[:200]}" for f in failed]
        return "\n".join(lines) + "\n"

    def target(self, what, values, limit, note=""):
        # Judged at the precision shown.
        m = statistics.median(values)
        verdict = "met" if round(m, 3) <= limit else "**not met**"
        self.targets.append((what, f"{m:.3f} [{min(values):.3f}–{max(values):.3f}]",
                             f"≤ {limit}", verdict, note))

    def target_slowest(self, what, values, limit, note=""):
        """A target that the slowest round must meet."""
        verdict = "met" if round(max(values), 3) <= limit else "**not met**"
        self.targets.append((what, f"{statistics.median(values):.3f} "
                             f"[{min(values):.3f}–**{max(values):.3f}**]",
                             f"slowest ≤ {limit}", verdict, note))

    def no_upnp(self):
        rows = self.r["no_upnp"]
        names = list(rows[0])
        walls = {n: [row[n]["wall_s"] for row in rows] for n in names}
        out = []
        for n in names:
            exits = sorted({row[n]["exit"] for row in rows})
            said = rows[0][n]["said"].replace("|", "\\|")
            out.append((f"`{n}`", mmm(walls[n], 1, 2), ",".join(map(str, exits)),
                        f"{said}" if said else ""))
        ours = [n for n in names if n.startswith("upnpclient") or n.startswith("QUVO")]
        return table(("client", "verdict after (s)", "exit status", "last line on stderr"),
                     out), walls, ours

    def markdown(self, plots_rel):
        r = self.r
        ready_md, ready = {}, {}
        for scenario, _ in SCENARIOS:
            ready_md[scenario], ready[scenario] = self.ready(scenario)
        mini, fast = ready["miniupnpd"], ready["fastgw"]
        n = r.get("ready_rounds", r["rounds"])
        self.target_slowest(f"ready, miniupnpd, {n} rounds (s)", mini["lib"],
                            SLOWEST_READY_TARGET_S, "with the unicast search")
        mc_median = statistics.median(mini["mc2000"])
        self.target_slowest("ready ÷ the median of miniupnpc discover(2000)+GetValidIGD, "
                            "miniupnpd", [x / mc_median for x in mini["lib"]],
                            SLOWEST_READY_RATIO_TARGET,
                            f"miniupnpc's median {mc_median:.3f} s in the same run")
        self.target_slowest("ready − search call returned, fast gateway (ms)",
                            [x * 1000 for x in fast["after_search"]],
                            FAST_AFTER_SEARCH_TARGET_MS,
                            "below 0: ready before the search call returned")
        no_upnp_md, no_upnp_walls, ours = self.no_upnp()
        bound = r["tool_timeout_s"]
        init_ex = next(name for name in ours if name.startswith("QUVOUpnpInitEx"))
        self.target_slowest(f"no UPnP: `{init_ex}` gives up, after the stack's start (s)",
                            [row[init_ex]["verdict_s"] for row in r["no_upnp"]], bound,
                            f"whole programs: upnpclient {mmm([w for n in ours for w in no_upnp_walls[n]], 1, 2)} s, "
                            f"upnpc -s {statistics.median(no_upnp_walls['upnpc -s']):.2f} s")
        self.target("ready ÷ miniupnpc discover(2000)+GetValidIGD, on miniupnpd",
                    ratios(mini["lib"], mini["mc2000"]), READY_TARGET,
                    "ratio per round")
        self.target("ready − hand-over, miniupnpd (s)", mini["after"], HANDOVER_TARGET_S)
        self.target("ready − hand-over, fast gateway (s)", fast["after"], HANDOVER_TARGET_S)
        cli_md, cli_ratio_md, walls = self.cli()
        self.target("`upnpclient external-ip` ÷ `upnpc -s`, both finding the gateway",
                    ratios(walls["upnpclient external-ip"], walls["upnpc -s (unaimed)"]),
                    CLI_TARGET, "ratio per round; upnpc takes the rogue IGD")
        self.target("`upnpclient external-ip` ÷ `upnpc -u URL -s`",
                    ratios(walls["upnpclient external-ip"], walls["upnpc -s (aimed)"]),
                    CLI_TARGET, "not the same job: aimed upnpc skips discovery")
        self.target(f"`upnpclient external-ip` on miniupnpd (s)",
                    walls["upnpclient external-ip"], CLI_WALL_TARGET_S, "whole program")
        self.target("`upnpclient external-ip` ÷ `upnpc -s`, for the tighter bound",
                    ratios(walls["upnpclient external-ip"], walls["upnpc -s (unaimed)"]),
                    CLI_UPNPC_TARGET, "ratio per round")
        first_md, first = self.first_mapping()
        for protocol, name, exchanges in (("pcp", "PCP", "three exchanges to natpmpc's one"),
                                          ("natpmp", "NAT-PMP", "one exchange each")):
            if not first:
                break
            self.target(f"`upnpclient --protocol {protocol} external-ip` ÷ `natpmpc`",
                        ratios(first[f"upnpclient --protocol {protocol} external-ip"],
                               first["natpmpc"]), NATPMPC_TARGET,
                        f"{name}; ratio per round; {exchanges}")
            self.target(f"`upnpclient --protocol {protocol} add` ÷ `natpmpc -a`",
                        ratios(first[f"upnpclient --protocol {protocol} add"],
                               first["natpmpc -a"]), NATPMPC_TARGET,
                        f"{name}; ratio per round; the tool probes the server first")
        wall_md, ins_md = self.actions()
        if TABLE_TARGET_SIZE in r.get("table", {}):
            lib = [row["library"] for row in r["table"][TABLE_TARGET_SIZE]]
            self.target("table of 31 on miniupnpd, listed ÷ walked by position",
                        ratios([x["listed_s"] for x in lib], [x["walked_s"] for x in lib]),
                        TABLE_TARGET, "ratio per round, same process; entries agree: "
                        f"{min(x['agreeing'] for x in lib)} of {lib[0]['walked']}")
        return f"""<!-- SPDX-License-Identifier: BSD-3-Clause -->
# Benchmarks

The library beside the bare UPnP stack it is built on (libupnp, with
`UpnpMakeAction` + `UpnpSendAction` and nothing read back) and beside the peer
client miniupnpc, in a namespace lab of this machine: the time until a program
can use the gateway, what each action costs, the walk of the port-mapping
table, and the command-line tools. Written by `scripts/bench` (as root), which
builds everything, brings a lab up (`tests/lab/lab.sh`), runs
`bench/run_bench.py` inside it and this report after it; nothing leaves the
lab's namespaces.

```sh
sudo scripts/bench                       # {r['rounds']} rounds ({n} for the ready time), {r['calls']} calls per action and round
sudo scripts/bench --rounds 9 --ready-rounds 15 --calls 500
```

Figures are medians over {r['rounds']} interleaved rounds ({n} for the ready time,
{len(r['no_upnp'])} without UPnP; in each round every client takes its turn), with the
smallest and largest round in brackets; a ratio is taken within each round,
then summarised the same way. A target marked "slowest" holds for every round.

## Machine

{table(("", ""), machine())}

Load averages of the machine: {load(r)}; other programs, other labs
among them, ran beside this one.

## Targets

{table(("measure", "median [min–max]", "target", "", "note"), self.targets)}

## Ready time

From the call until the program can use the gateway: `QUVOUpnpInit()` for the
library (a unicast search to the default gateway for each WAN connection
service type, the search "ssdp:all" with MX 30, then waiting for the hand-over
of the default gateway), `upnpDiscover(delay)` + `UPNP_GetValidIGD()` for
miniupnpc. "library, multicast search only" is the same library built
without its unicast search (`bench/no_unicast_socket.c`), as it was before.
The library's hand-over and search times are taken from its own log lines
(of the library with the unicast search).

### {SCENARIOS[0][1]}

{ready_md['miniupnpd']}

### {SCENARIOS[1][1]}

{ready_md['fastgw']}

Why the ready time is what it is:

- The default gateway answers the unicast search at once: its answer was read
  {statistics.median(mini['unicast']) * 1000 if mini['unicast'] else float('nan'):.0f} ms after the call on miniupnpd (median; miniupnpd holds every
  answer back 50 ms at least), where the answer to "ssdp:all" that names the
  WAN connection service comes anywhere in miniupnpd's spread: the library
  without the unicast search was ready in {mmm(mini['multicast'])} s.
- The multicast search goes out right after the unicast one, on a thread
  of the library's, because
  `UpnpSearchAsync` of libupnp 1.8.4 sends the search twice and pauses
  100 ms after each copy (`NUM_SSDP_COPY`, `SSDP_PAUSE`) before it returns
  ({statistics.median(fast['searched']) * 1000:.0f} ms after the call on the fast gateway), while its outcome is settled
  before the first copy. `QUVOUpnpInit()` waits for the hand-over or the
  call's return, whichever comes first: with the gateway handed over it
  returns without waiting for those pauses, which run beside the gateway's
  answer; clean-up waits for the call before the stack stops. A failed
  search without a hand-over ends the initialisation, as before. The search
  itself ("ssdp:all", MX 30, one per initialisation) stays as it is. (It
  used to wait for the hand-over, up to 250 ms: miniupnpd seemed busy for
  a third of a second after "ssdp:all", which was the lab's doing, see
  the tool's phases below.)
- The wait ends as soon as the gateway is handed over: ready − hand-over is
  {statistics.median(mini['after']) * 1000:.2f} ms on miniupnpd and {statistics.median(fast['after']) * 1000:.2f} ms on the fast gateway (medians).
- On the fast gateway a round is ready either in about 3 ms or in about
  53 ms ({mmm(fast['lib'], 1000, 1)} ms): libupnp 1.8.4's start waits for its HTTP
  server's thread in steps of 50 ms (`StartMiniServer`), and that thread is
  now and then not running yet at the first look.
- The download of miniupnpd's description took {statistics.median(mini['download']) * 1000:.1f} ms after the answer
  was confirmed as the default gateway's (the same download from the fast
  gateway: {statistics.median(fast['download']) * 1000:.1f} ms). The gateway's 50 ms, not the library, sets the
  ready time against miniupnpd.
- miniupnpc waits for answers until its delay has passed, and raises a delay
  below one second to one second, hence about 1 s for a delay of 100.

![ready times]({plots_rel}/ready-times.png)

## Without UPnP

The gateway's UPnP off ({r['no_upnp_gateway']}), no rogue IGD on the LAN:
how long each client takes to say that there is no gateway. The tool's
`--timeout` is {r['tool_timeout_s']} s by default, counted from the start of the
UPnP stack; `QUVOUpnpInitEx()` is called with the same bound. miniupnpc's
tools wait out their own discovery. A verdict comes the bound after the
stack started; the program's start, the stack's start and its shut-down
after the verdict make up the rest of a wall time, now and then a second
more in the shut-down.

{no_upnp_md}

## Per action, on the fast gateway

Wall time of one call (the median of {r['calls']} calls in a round, after 3
untimed calls), for reading the external address, reading table entry 0
(Get), looking a port up (Find), adding a free port with the ownership test
before it, and deleting it again with its ownership test. Bare libupnp and
miniupnpc make the same exchanges: one each, two for adding and deleting.

{wall_md}

Instructions per call (callgrind, 20 calls; every thread of the process
counts, so the stack's own threads are in):

{ins_md}

Heap allocations per call, on the calling thread, by the first caller outside
the C and C++ runtime (an `LD_PRELOAD` counter, `bench/alloc_count.c`):

{self.allocations()}

![per-action costs]({plots_rel}/action-costs.png)

## Memory and threads after initialisation

{self.process()}

## The other devices' ports: a walk of the table

`QUVOUpnpGetOtherDeviceUsedPorts()` against the fast gateway with N entries,
all of another device; the walk reads entries by index until the gateway
answers 713 (exchanges counted by the gateway). Timed after one exchange with
the gateway.

{self.walk()}

## Command-line tools, against miniupnpd with the rogue IGD

Wall time of the whole program. `upnpclient` finds the default gateway by
itself; `upnpc` is run as it comes (it discovers, and takes the first IGD
that looks valid to it, which may be the rogue) and aimed at the gateway's
description with `-u`.

{cli_md}

{cli_ratio_md}

### `upnpclient external-ip`, phase by phase

One more run of `upnpclient external-ip` in each round, with
`bench/phase_marks.c` preloaded: it notes when the stack's start, search,
action and stop calls are made and return, and when the library logs its
steps; times since the program was started.

{self.phases()}

Where the time goes:

- Start: the program is loaded in {self.phase_ms('loaded'):.1f} ms (median);
  `UpnpInit` returns {self.phase_ms('stack_started') - self.phase_ms('stack_start_called'):.1f} ms after its call. On a quiet machine
  that is either about 2 ms or about 52 ms (libupnp's `StartMiniServer`
  looks for its server thread in steps of 50 ms); on a busy one libupnp's
  thread pools add tens of milliseconds, as each of the threads that it
  starts must run before it starts the next.
- The unicast search and the multicast search go out together once the
  stack runs. miniupnpd holds its answer to the unicast search back 50 ms
  (read {self.phase_ms('unicast_answer') - self.phase_ms('unicast_sent'):.1f} ms after the searches went out);
  the description took {self.phase_ms('handover') - self.phase_ms('unicast_answer'):.1f} ms, GetExternalIPAddress {self.phase_ms('action_answered') - self.phase_ms('action_sent'):.1f} ms.
- Clean-up then waits for `UpnpSearchAsync` to return: libupnp 1.8.4
  pauses 100 ms after each of its two copies of the search, and the stack
  must not stop while that call still uses its socket: clean-up waited
  {self.phase_ms('unregistered') - self.phase_ms('cleanup_start'):.1f} ms for it. These 200 ms from the stack's start are the
  floor of the whole program, with the stack's start before them; they
  used to begin after the hand-over, and run beside the gateway's answer
  now.
- `UpnpFinish` took {self.phase_ms('finish_returned') - self.phase_ms('finish_called'):.1f} ms (slowest round {self.phase_max('finish_returned', 'finish_called'):.1f} ms). libupnp's
  `StopMiniServer` sleeps a whole second when its server thread has not
  seen the stop datagram within 1 ms: here in {self.slow_finishes()} of {len(self.r['cli'])} rounds (by hand it was
  seen under `strace`).
- The tool looks for the gateway in a race, UPnP beside PCP and NAT-PMP,
  and the race used to hold the multicast search back until the gateway
  was handed over (up to 250 ms), so that a race already lost to PCP
  would need no search. Only a deadline that another protocol's answer
  has brought near can pass in that time, though: with a far one the
  search went out all the same, its pauses only later. It now waits for
  a near deadline alone. In this branch's run before that change
  (2027-01-04 17:42 UTC, the same lab and rounds, load average 4–16)
  `UpnpSearchAsync` was called 57.2 ms after the start, after the
  hand-over at 56.8 ms, and the tool took 261.0 ms, 0.126 of `upnpc -s`;
  here it is called {self.phase_ms('search_called') - self.phase_ms('stack_started'):.1f} ms after the stack's start, {self.phase_ms('handover') - self.phase_ms('search_called'):.1f} ms before the
  hand-over.
- When the multicast search first went out beside the unicast one (by
  hand, 2027-01-04, 15 interleaved rounds, load average about 30), the
  tool went from 0.336 [0.265–0.440] s, 0.163 [0.129–0.214] of
  `upnpc -s`, to 0.284 [0.226–0.298] s, 0.138 [0.110–0.145].
- The lab used to slow miniupnpd itself: without a syslog daemon its
  `syslog()` fell back to the machine's console, a 9600-baud line that
  every lab on the machine shares, and each of its answers to "ssdp:all"
  logged a few lines there, which held miniupnpd up for 0.3–1.3 s after
  each search: GetExternalIPAddress, sent just after the search, was
  answered that much later, and so was any description download still
  under way, which clean-up waits for. The lab now gives miniupnpd a
  console of its own (`/dev/null` in a mount namespace of its own); its
  lines still go to its log file.

## A cold process's first mapping, on each protocol

miniupnpd with NAT-PMP and PCP on (`lab.sh`'s `pcp` profile), the rogue IGD
on the LAN: the wall time of the whole program for one TCP mapping,
`upnpclient add` in each `--protocol` and in auto, beside `upnpc -a` (aimed
at the gateway's description, and as it comes) and `natpmpc -a`; then the
external address the same ways. Each mapping is deleted again, untimed,
before the next program runs. Over UPnP the tool's `add` also asks who
holds the port first and reads the mapping back after adding it; over
PCP and NAT-PMP it probes the server first, as natpmpc asks for the
external address first.

{first_md}

The programs' start and end alone, in the lab host's namespace: each run
50 times a round with `posix_spawn`, the median of those runs taken per
round; `--version` and `-h` make no exchange; beside them the
whole runs above less the start of their program, round by round:

{self.start_md(first)}
{self.pcp_time_notes(first)}

### The mapping service's first mapping

`bench/mapping_bench` starts the mapping service (`QUVOMappingServiceStart()`)
over each protocol and in auto in a process of its own, asks it for the same
TCP port (`QUVOMappingStart()`) and waits for the mapping's first event; then
it stops the mapping, which deletes it, and the service. The first event is
timed from just before the program was spawned, so that the process's start
counts, and divided by the tools' whole `add` of the same round.

{self.service(first)}
{self.service_notes(first)}

## The whole table on miniupnpd: listed and walked

miniupnpd offers WANIPConnection:2, so `QUVOUpnpPortMappingTableGet()` lists
its table with GetListOfPortMappings (TCP, then UDP, up to 250 entries to an
exchange); the walk reads it by position with `QUVOUpnpPortMappingGet()`,
as `upnpclient list` did before. Both in one program after one
initialisation (`bench/action_bench table`), with N entries of the peer's,
one in three UDP; the entries agree when every field does (leases may
differ by the seconds that the reading took). Below, the whole programs:
`upnpclient list` finds the gateway itself, `upnpc` is aimed at its
description and walks (`-l`) or lists (`-L`). The table of 100 is read in
at most 3 rounds: its walk takes about half a minute.

{self.table_md()}
## One mapping over UPnP, PCP and NAT-PMP

miniupnpd with NAT-PMP and PCP on (`lab.sh`'s `pcp` profile): `bench/pcp_bench`
adds a UDP mapping and deletes it again, 20 times a round over each protocol, in one process: UPnP with
`QUVOUpnpPortMappingAdd()` (its ownership test and the add, two SOAP
exchanges) and `QUVOUpnpPortMappingDelete()` (the test and the delete), PCP
and NAT-PMP with `QUVOPcpPortMappingAdd()` and `QUVOPcpPortMappingDelete()`
(one datagram each way). Median of the rounds' medians [fastest–slowest
round].

{self.pcp()}
## Notes

- libupnp 1.8.4, given port 0, puts its HTTP server on port 49152 every
  time; the library therefore starts it on a port that is free at that
  moment, and moves on when another program takes it first. The benchmark
  still keeps the lab host's ephemeral ports off 49152–49200 and lets it
  reuse TIME-WAIT ports, so that tens of thousands of exchanges never run
  out of ports.
- The stack's incremental HTTP client (`UpnpOpenHttpGet`) sends a HOST
  header that it reads from memory it has already released; the fast
  gateway, which reads requests as text, took the stray bytes for the end
  of the request and never answered. The library sends a HOST line of its
  own since.
- The lab's gateway no longer writes its log lines to the machine's
  console (see the tool's phases): every action on miniupnpd is much
  faster than in earlier runs (the walk of 31 entries took
  3.8 s before, tens of milliseconds now), so the listing's edge over the
  walk is smaller, and each figure is nearer to what the clients cost.
{self.failures()}
## Syslog without a listener

The lab has no syslog daemon. One initialisation against miniupnpd logged
{statistics.median(row['library']['log_lines'] for row in r['ready_miniupnpd']):.0f} lines (median); the stand-in platform's old
way, the C library's `syslog()`, made one failed `connect()` to `/dev/log`
for each of them. Now it made {r['syslog_connects_per_init']}: the stand-in asks the socket at most
once every five seconds whether anyone listens, and drops the lines while
nobody does.
"""


def plots(results, directory):
    os.makedirs(directory, exist_ok=True)
    data = os.path.join(directory, "ready.dat")
    medians = os.path.join(directory, "ready-medians.dat")
    labels = []
    with open(data, "w") as f, open(medians, "w") as m:
        x = 0
        for scenario, _ in SCENARIOS:
            for key, name in READY_CLIENTS:
                x += 1
                labels.append(f'"{PLOT_LABELS[key]}\\n{scenario}" {x}')
                values = [row[key]["ready_s"] for row in results[f"ready_{scenario}"]]
                f.writelines(f"{x} {v}\n" for v in values)
                m.write(f"{x} {statistics.median(values)}\n")
    actions = os.path.join(directory, "actions.dat")
    with open(actions, "w") as f:
        for action in ACTIONS:
            wall = [statistics.median(row[c][action]["median_us"] for row in results["actions"])
                    for c in ACTION_CLIENTS]
            ins = [results["instructions"].get(c, {}).get(action, 0) / 1000 for c in ACTION_CLIENTS]
            f.write(f"{action} " + " ".join(f"{v:.2f}" for v in wall + ins) + "\n")
    script = f"""
set terminal pngcairo size 1100,540 font ",10"
set bmargin 4
set output "{directory}/ready-times.png"
set title "Ready time, {results.get('ready_rounds', results['rounds'])} rounds each (dots: rounds, bar: median)"
set ylabel "seconds until usable"
set logscale y
set yrange [0.001:10]
set xrange [0.3:{len(labels) + 0.7}]
set xtics ({", ".join(labels)})
set grid ytics
set key off
plot "{medians}" using 1:2:(0.25) with xerrorbars pt -1 lw 3 lc rgb "#c03030", \\
     "{data}" using 1:2 with points pt 7 ps 1.0 lc rgb "#3060a0"
set output "{directory}/action-costs.png"
set terminal pngcairo size 1100,460 font ",10"
unset logscale y
set multiplot layout 1,2
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.8 border -1
set key top left
set xtics auto
set xrange [*:*]
set yrange [0:*]
set title "Wall time per call (median of rounds)"
set ylabel "µs"
plot "{actions}" using 2:xtic(1) title "library", "" using 3 title "bare libupnp", "" using 4 title "miniupnpc"
set title "Instructions per call (callgrind)"
set ylabel "thousands"
plot "{actions}" using 5:xtic(1) title "library", "" using 6 title "bare libupnp", "" using 7 title "miniupnpc"
unset multiplot
"""
    subprocess.run(["gnuplot"], input=script, text=True, check=True)
    for path in (data, medians, actions):
        os.remove(path)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--results", required=True)
    p.add_argument("--markdown", required=True)
    p.add_argument("--plots", required=True)
    a = p.parse_args()
    with open(a.results) as f:
        results = json.load(f)
    plots(results, a.plots)
    rel = os.path.relpath(a.plots, os.path.dirname(os.path.abspath(a.markdown)))
    with open(a.markdown, "w") as f:
        f.write(Report(results).markdown(rel))


if __name__ == "__main__":
    main()
