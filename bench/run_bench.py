#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-3-Clause
"""Runs the lab benchmarks; scripts/bench starts it inside a namespace lab.

    run_bench.py --build DIR --out DIR [--rounds N] [--ready-rounds N] [--calls N]

It runs in the lab's host namespace (LAB_* variables from tests/lab/lab.sh)
and talks only to the lab's gateways. Every measurement is taken in rounds;
within a round the clients take turns, so that a slow spell of the machine
hits them alike. It writes results.json and the plots' data into --out.
"""
import argparse
import glob
import json
import os
import re
import select
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request

ENV = os.environ
HOST = ENV["LAB_HOST_IP"]
GATEWAY = ENV["LAB_GATEWAY_IP"]
CTL = ENV["LAB_CTL"]
DESC_URL = ENV["LAB_GATEWAY_DESC_URL"]
CONTROL_URL = f"http://{GATEWAY}:5000/ctl/IPConn"
WALK_SIZES = (10, 100, 1000)
# Table sizes on miniupnpd, which takes 0.2-1 s for each mapping added and
# 0.35 s per entry for a walk of 100; the largest is read in fewer rounds.
TABLE_SIZES = (10, 31, 100)
TABLE_ROUNDS_LIMIT = {100: 3}
TABLE_FIRST_PORT = 30000
# Mappings per protocol and round of the PCP bench; miniupnpd takes about
# 0.2 s for each UPnP add or delete.
PCP_CALLS = 20
# Every program run here ends within this, or the run fails.
RUN_LIMIT_S = 150
# The tool's default bound on the search for the gateway.
TOOL_TIMEOUT_S = 6
NO_UPNP_ROUNDS = 3
# Runs of a program, in each round, for the cost of its start alone.
START_SPAWNS = 50


def log(*args):
    print("bench:", *args, file=sys.stderr, flush=True)


def run(args, env=None, check=True):
    """Output lines of a program, and its wall time."""
    start = time.monotonic()
    done = subprocess.run(args, capture_output=True, text=True, env=env,
                          timeout=RUN_LIMIT_S)
    wall = time.monotonic() - start
    if check and done.returncode != 0:
        raise RuntimeError(f"{args} exited {done.returncode}:\n{done.stdout[-3000:]}\n"
                           f"{done.stderr[-2000:]}")
    return done, wall


def spawn_median(args, count):
    """The median wall time of count runs of a program that makes no
    exchange, started with posix_spawn (no copy of this interpreter), its
    output dropped: what starting and ending it costs."""
    devnull = os.open(os.devnull, os.O_WRONLY)
    actions = [(os.POSIX_SPAWN_DUP2, devnull, 1), (os.POSIX_SPAWN_DUP2, devnull, 2)]
    walls = []
    try:
        for _ in range(count):
            start = time.monotonic()
            pid = os.posix_spawnp(args[0], args, ENV, file_actions=actions)
            ended = os.pidfd_open(pid)
            try:
                in_time = select.select([ended], [], [], RUN_LIMIT_S)[0]
            finally:
                os.close(ended)
            if not in_time:
                os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            if not in_time:
                raise RuntimeError(f"{args} ran past {RUN_LIMIT_S} s")
            walls.append(time.monotonic() - start)
    finally:
        os.close(devnull)
    walls.sort()
    return walls[len(walls) // 2]


def json_lines(text):
    return [json.loads(line) for line in text.splitlines() if line.startswith("{")]


def ctl(*args):
    run([CTL, *args])


class Bench:
    def __init__(self, build, out, rounds, ready_rounds, calls):
        self.bench = os.path.join(build, "bench")
        self.cli = os.path.join(build, "cli", "upnpclient")
        self.out = out
        self.rounds = rounds
        self.ready_count = ready_rounds
        self.calls = calls
        self.results = {"rounds": rounds, "ready_rounds": ready_rounds, "calls": calls,
                        "gateway_ip": GATEWAY, "rogue_ip": ENV["LAB_ROGUE_IP"],
                        "tool_timeout_s": TOOL_TIMEOUT_S}

    def prog(self, name):
        return os.path.join(self.bench, name)

    def fastgw(self, entries):
        ctl("fastgw", "start", self.prog("fastgw"), "--entries", str(entries))

    # -- ready time --------------------------------------------------------

    def ready_rounds(self, scenario):
        rows = []
        for r in range(self.ready_count):
            row = {}
            # With the unicast search, and the same library without it.
            for key, program in (("library", "ready_bench"),
                                 ("library_multicast", "ready_bench_multicast")):
                done, _ = run([self.prog(program), HOST])
                row[key] = json_lines(done.stdout)[0]
            for delay in (2000, 100):
                done, _ = run([self.prog("miniupnpc_bench"), "ready", str(delay)],
                              check=False)
                row[f"miniupnpc{delay}"] = json_lines(done.stdout)[0]
            rows.append(row)
            log(scenario, "ready round", r + 1, {k: round(v["ready_s"], 3) for k, v in row.items()})
        self.results[f"ready_{scenario}"] = rows

    # -- per action --------------------------------------------------------

    def action_commands(self, calls):
        return {
            "library": [self.prog("action_bench"), "library", HOST, str(calls)],
            "bare": [self.prog("action_bench"), "bare", HOST, CONTROL_URL, str(calls)],
            "miniupnpc": [self.prog("miniupnpc_bench"), "actions", DESC_URL, HOST,
                          str(calls)],
        }

    def action_rounds(self):
        rows = []
        for r in range(self.rounds):
            row = {}
            for client, command in self.action_commands(self.calls).items():
                done, _ = run(command, check=False)
                if done.returncode != 0:
                    # Kept in the results: a failed call is a finding.
                    log("action round", r + 1, client, "exited", done.returncode,
                        done.stderr.strip()[-500:], done.stdout.strip()[-1500:])
                    self.results.setdefault("action_failures", []).append(
                        {"round": r + 1, "client": client, "exit": done.returncode,
                         "stderr": done.stderr[-500:], "stdout": done.stdout[-1500:]})
                    done, _ = run(command)
                row[client] = {a["action"]: a for a in json_lines(done.stdout)}
            rows.append(row)
            log("action round", r + 1, "done")
        self.results["actions"] = rows

    def allocations(self):
        env = dict(ENV, LD_PRELOAD=self.prog("libupc_alloc_count.so"))
        found = {}
        for client, command in self.action_commands(50).items():
            done, _ = run(command, env=env)
            found[client] = {a["action"]: a["allocs_per_call"] for a in json_lines(done.stdout)}
        self.results["allocations"] = found
        log("allocations", found)

    def instructions(self):
        """Instructions per call, all threads, from one callgrind dump per batch."""
        calls = 20
        found = {}
        for client, command in self.action_commands(calls).items():
            with tempfile.TemporaryDirectory() as scratch:
                # One file per thread and dump: cg.PID.DUMP-THREAD.
                run(["valgrind", "--tool=callgrind", "--separate-threads=yes",
                     f"--callgrind-out-file={scratch}/cg.%p", *command])
                names, totals = {}, {}
                for path in glob.glob(f"{scratch}/cg.*.*-*"):
                    dump = path.rsplit(".", 1)[1].split("-")[0]
                    with open(path) as f:
                        text = f.read()
                    trigger = re.search(r"^desc: Trigger: Client Request: (\S+)", text, re.M)
                    total = re.search(r"^summary: (\d+)", text, re.M)
                    if trigger and "/" in trigger.group(1):
                        names[dump] = trigger.group(1).split("/", 1)[1]
                    if total:
                        totals[dump] = totals.get(dump, 0) + int(total.group(1))
                found[client] = {names[d]: totals.get(d, 0) / calls for d in names}
        self.results["instructions"] = found
        log("instructions", found)

    # -- the walk of other devices' ports ----------------------------------

    def stats(self):
        with urllib.request.urlopen(f"http://{GATEWAY}:5000/stats", timeout=5) as answer:
            lines = answer.read().decode().split("\n")
        return {k: int(v) for k, v in (l.split() for l in lines if l)}

    def walk(self):
        rows = {}
        for entries in WALK_SIZES:
            self.fastgw(entries)
            rows[entries] = []
            for _ in range(self.rounds):
                before = self.stats()
                done, _ = run([self.prog("action_bench"), "walk", HOST])
                after = self.stats()
                walk = json_lines(done.stdout)[0]
                walk["exchanges"] = (after["GetGenericPortMappingEntry"]
                                     - before["GetGenericPortMappingEntry"])
                rows[entries].append(walk)
            log("walk", entries, [round(w["seconds"], 4) for w in rows[entries]])
        self.results["walk"] = rows

    # -- the command-line tools --------------------------------------------

    def phases(self, command):
        """One run of the tool with the phase marks preloaded
        (bench/phase_marks.c): each mark in seconds since the program was
        started, and the wall time."""
        with tempfile.TemporaryDirectory() as scratch:
            marks = os.path.join(scratch, "marks")
            env = dict(ENV, LD_PRELOAD=self.prog("libupc_phase_marks.so"),
                       UPC_PHASE_MARKS=marks)
            start = time.monotonic()
            done, wall = run(command, env=env, check=False)
            with open(marks) as f:
                found = json.loads(f.read())
        row = {k: (v - start if v else None) for k, v in found.items()}
        row.update(wall_s=wall, exit=done.returncode)
        return row

    def cli_rounds(self):
        commands = {
            "upnpclient external-ip": [self.cli, "external-ip"],
            "upnpc -s (aimed)": ["upnpc", "-u", DESC_URL, "-s"],
            "upnpc -s (unaimed)": ["upnpc", "-s"],
            "upnpclient list": [self.cli, "list"],
            "upnpc -l (aimed)": ["upnpc", "-u", DESC_URL, "-l"],
            "upnpc -l (unaimed)": ["upnpc", "-l"],
        }
        rows = []
        for r in range(self.rounds):
            row = {}
            for name, command in commands.items():
                done, wall = run(command, check=False)
                row[name] = {"wall_s": wall, "exit": done.returncode,
                             "rogue": ENV["LAB_ROGUE_IP"] in done.stdout}
            row["phases"] = self.phases([self.cli, "external-ip"])
            rows.append(row)
            log("cli round", r + 1, {k: round(v["wall_s"], 3) for k, v in row.items()})
        self.results["cli"] = rows

    # -- no UPnP on the gateway --------------------------------------------

    def no_upnp(self):
        """How soon each client says that no gateway answers: miniupnpd with
        UPnP off where the lab has that mode (else no gateway daemon), no
        rogue IGD."""
        mode = "pcp-only"
        done, _ = run([CTL, "gateway", "start", mode], check=False)
        if done.returncode != 0:
            mode = "no gateway daemon"
            ctl("gateway", "stop")
        self.results["no_upnp_gateway"] = (
            "miniupnpd with enable_upnp=no (NAT-PMP and PCP on)"
            if mode == "pcp-only" else mode)
        commands = {
            "upnpclient external-ip": [self.cli, "external-ip"],
            "upnpclient list": [self.cli, "list"],
            "upnpclient doctor": [self.cli, "doctor"],
            f"QUVOUpnpInitEx({TOOL_TIMEOUT_S * 1000})":
                [self.prog("ready_bench"), HOST, str(TOOL_TIMEOUT_S * 1000)],
            "upnpc -s": ["upnpc", "-s"],
            "upnpc -l": ["upnpc", "-l"],
        }
        rows = []
        for r in range(NO_UPNP_ROUNDS):
            row = {}
            for name, command in commands.items():
                done, wall = run(command, check=False)
                row[name] = {"wall_s": wall, "exit": done.returncode,
                             "said": (done.stderr.strip().splitlines() or [""])[-1][:200]}
                if name.startswith("QUVOUpnpInitEx"):
                    # The bound counts from the stack's start.
                    init = json_lines(done.stdout)[0]
                    row[name]["verdict_s"] = init["no_gateway_s"] - init["stack_started_s"]
            rows.append(row)
            log("no-UPnP round", r + 1, {k: round(v["wall_s"], 2) for k, v in row.items()})
        self.results["no_upnp"] = rows

    # -- the whole table on miniupnpd: listed and walked ----------------------

    def fill_table(self, have, want):
        """The peer maps ports until miniupnpd holds want of them, one in
        three UDP, in batches of one upnpc run each."""
        ports = [(TABLE_FIRST_PORT + i, "UDP" if i % 3 == 2 else "TCP")
                 for i in range(have, want)]
        for at in range(0, len(ports), 20):
            args = []
            for port, protocol in ports[at:at + 20]:
                args += [str(port), protocol]
            ctl("peer", "upnpc", "-r", *args)

    def table_rounds(self):
        commands = {
            "upnpclient list": [self.cli, "list"],
            "upnpc -l (aimed)": ["upnpc", "-u", DESC_URL, "-l"],
            "upnpc -L (aimed)": ["upnpc", "-u", DESC_URL, "-L"],
        }
        found, have = {}, 0
        for size in TABLE_SIZES:
            started = time.monotonic()
            self.fill_table(have, size)
            have = size
            log("table", size, "filled in", round(time.monotonic() - started, 1), "s")
            rows = []
            for r in range(min(self.rounds, TABLE_ROUNDS_LIMIT.get(size, self.rounds))):
                done, _ = run([self.prog("action_bench"), "table", HOST])
                row = {"library": json_lines(done.stdout)[0]}
                for name, command in commands.items():
                    done, wall = run(command, check=False)
                    row[name] = {"wall_s": wall, "exit": done.returncode}
                    if name == "upnpclient list":
                        row[name]["entries"] = len(done.stdout.splitlines()) - 1
                rows.append(row)
                lib = row["library"]
                log("table", size, "round", r + 1, "listed", round(lib["listed_s"], 4),
                    "walked", round(lib["walked_s"], 4), "agreeing", lib["agreeing"],
                    {k: round(v["wall_s"], 3) for k, v in row.items() if k != "library"})
            found[size] = rows
        self.results["table"] = found

    # -- one mapping's round trip over UPnP, PCP and NAT-PMP -------------------

    def pcp_rounds(self):
        """miniupnpd with NAT-PMP and PCP on: an add and its delete over each."""
        ctl("gateway", "start", "pcp")
        rows = []
        for r in range(self.rounds):
            done, _ = run([self.prog("pcp_bench"), HOST, str(PCP_CALLS)])
            row = {line["protocol"]: line for line in json_lines(done.stdout)}
            rows.append(row)
            log("pcp round", r + 1, {p: round(v["add_median_us"] / 1000, 2)
                                     for p, v in row.items()})
        self.results["pcp"] = rows
        ctl("gateway", "start")

    def first_mapping_rounds(self):
        """miniupnpd with NAT-PMP and PCP on: a cold process's first mapping
        and its external address over each protocol and in auto, beside
        upnpc and natpmpc. Each mapping is deleted again, untimed."""
        ctl("gateway", "start", "pcp")
        port = str(TABLE_FIRST_PORT - 1)
        tool = {p: [self.cli, "--protocol", p] for p in ("upnp", "pcp", "natpmp", "auto")}
        adds = {f"upnpclient --protocol {p} add": (t + ["add", port, "TCP"],
                                                   t + ["delete", port, "TCP"])
                for p, t in tool.items()}
        adds.update({
            "upnpc -a (aimed)": (["upnpc", "-u", DESC_URL, "-a", HOST, port, port, "TCP"],
                                 ["upnpc", "-u", DESC_URL, "-d", port, "TCP"]),
            "upnpc -a (unaimed)": (["upnpc", "-a", HOST, port, port, "TCP"],
                                   ["upnpc", "-d", port, "TCP"]),
            "natpmpc -a": (["natpmpc", "-g", GATEWAY, "-a", port, port, "tcp", "3600"],
                           ["natpmpc", "-g", GATEWAY, "-a", port, port, "tcp", "0"]),
        })
        reads = {f"upnpclient --protocol {p} external-ip": t + ["external-ip"]
                 for p, t in tool.items()}
        reads["natpmpc"] = ["natpmpc", "-g", GATEWAY]
        rows = []
        for r in range(self.rounds):
            row = {}
            for name, (add, delete) in adds.items():
                done, wall = run(add, check=False)
                row[name] = {"wall_s": wall, "exit": done.returncode}
                run(delete, check=False)
                # The unaimed upnpc may have mapped on the rogue IGD.
                run(["upnpc", "-u", DESC_URL, "-d", port, "TCP"], check=False)
            for name, command in reads.items():
                done, wall = run(command, check=False)
                row[name] = {"wall_s": wall, "exit": done.returncode}
            # The programs' start and end alone, beside the whole runs.
            row["start"] = {name: spawn_median(command, START_SPAWNS)
                            for name, command in (
                                ("upnpclient --version", [self.cli, "--version"]),
                                ("natpmpc -h", ["natpmpc", "-h"]),
                                ("true", ["true"]),
                                ("a C program", [self.prog("start_floor_c")]),
                                ("a C++ program", [self.prog("start_floor_cxx")]))}
            # The mapping service in a program of its own, which deletes its
            # mapping when it stops: its first event, counted from the spawn.
            row["service"] = {}
            for via in tool:
                done, wall = run([self.prog("mapping_bench"), via, port,
                                  repr(time.monotonic())], check=False)
                found = json_lines(done.stdout)
                row["service"][via] = dict(found[0] if found else {"event": "none"},
                                           wall_s=wall, exit=done.returncode)
            rows.append(row)
            log("first mapping round", r + 1,
                {k: round(v["wall_s"], 3) for k, v in row.items()
                 if k not in ("service", "start")},
                {k: (v["event"], round(v.get("first_event_s", -1), 3))
                 for k, v in row["service"].items()})
        self.results["first_mapping"] = rows
        ctl("gateway", "start")

    def syslog_connects(self):
        """connect() calls to the syslog socket during one initialisation."""
        with tempfile.TemporaryDirectory() as scratch:
            trace = os.path.join(scratch, "trace")
            run(["strace", "-f", "-e", "trace=connect", "-o", trace,
                 self.prog("ready_bench"), HOST])
            with open(trace) as f:
                lines = [l for l in f if "/dev/log" in l]
        self.results["syslog_connects_per_init"] = len(lines)
        log("syslog connects per init", len(lines))

    def main(self):
        # Only ever inside the lab: its host namespace is not the machine's.
        here = subprocess.run(["ip", "netns", "identify", str(os.getpid())],
                              capture_output=True, text=True).stdout.strip()
        if not here.startswith("upc-") or not here.endswith("-host"):
            raise SystemExit("run_bench.py: not inside a lab's host namespace")
        # Tens of thousands of exchanges leave as many connections in
        # TIME-WAIT: let the lab host reuse them, so that the rounds never run
        # out of ephemeral ports, and keep those off the ports where the stack
        # starts its server (these settings belong to the lab's namespace).
        for setting, value in (("ip_local_reserved_ports", "49152-49200"),
                               ("tcp_tw_reuse", "1")):
            with open(f"/proc/sys/net/ipv4/{setting}", "w") as f:
                f.write(value + "\n")
        self.results["load_at_start"] = os.getloadavg()
        # miniupnpd as the default gateway, with the rogue IGD on the LAN.
        ctl("gateway", "start")
        self.ready_rounds("miniupnpd")
        self.cli_rounds()
        self.syslog_connects()
        self.table_rounds()
        self.pcp_rounds()
        self.first_mapping_rounds()
        # The fast gateway alone: the rogue would only slow the peer down.
        ctl("rogue", "stop")
        self.no_upnp()
        self.fastgw(10)
        self.ready_rounds("fastgw")
        self.action_rounds()
        self.allocations()
        self.instructions()
        self.walk()
        self.results["load_at_end"] = os.getloadavg()
        with open(os.path.join(self.out, "results.json"), "w") as f:
            json.dump(self.results, f, indent=1)


def parse():
    p = argparse.ArgumentParser()
    p.add_argument("--build", required=True)
    p.add_argument("--out", required=True)
    p.add_argument("--rounds", type=int, default=5)
    p.add_argument("--ready-rounds", type=int, default=9)
    p.add_argument("--calls", type=int, default=200)
    return p.parse_args()


if __name__ == "__main__":
    a = parse()
    os.makedirs(a.out, exist_ok=True)
    Bench(a.build, a.out, a.rounds, a.ready_rounds, a.calls).main()
