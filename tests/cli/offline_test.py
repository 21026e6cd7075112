#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-3-Clause
"""The command-line tool without a gateway: help, version, usage errors and
argument checks, the local facts, the log lines and the progress indicator.

Every run happens inside `unshare -n`, a fresh network namespace without
interfaces, so that not even a bug could send anything.

    offline_test.py UPNPCLIENT VERSION REPORT_SERVER_HOST        (as root)
"""
import json
import re
import os
import pty
import select
import signal
import subprocess
import sys
import time

from checks import check, finish
from json_shapes import check_shape

TOOL, VERSION, REPORT_SERVER_HOST = sys.argv[1:4]
COMMANDS = ["gateway", "external-ip", "list", "find", "holder", "add",
            "add-random", "disable", "enable", "delete", "other-ports", "keep", "doctor",
            "local-ip", "report-server"]
# Bad input is refused at once, discovery would take 100 s; the margin is
# for a machine that runs the sanitizer builds' lab tests meanwhile.
QUICK = 20
NO_ROUTE = "no default route"



# The tool in an empty namespace whose loopback is up, so that this host
# has an address to give with --host-ip: 127.0.0.1.
LOOPBACK_UP = ["unshare", "-n", "sh", "-c", 'ip link set lo up && exec "$@"', "sh"]


def run(args, env=None, loopback=False):
    """The tool's status, stdout and stderr, and how long it took."""
    start = time.monotonic()
    namespace = LOOPBACK_UP if loopback else ["unshare", "-n"]
    result = subprocess.run([*namespace, TOOL, *args], capture_output=True,
                            text=True, timeout=QUICK, env=env)
    return result.returncode, result.stdout, result.stderr, time.monotonic() - start


def json_or_none(text):
    try:
        return json.loads(text)
    except ValueError:
        return None


def expect(args, status, stderr_has="", stdout_has="", env=None, loopback=False):
    """One run: its status, and on failure nothing on stdout and the tool's
    message last on stderr (a usage error adds a pointer to the help)."""
    code, out, err, _ = run(args, env, loopback)
    name = " ".join(args) or "(no arguments)"
    detail = f"status {code}, stdout {out!r}, stderr {err!r}"
    ok = code == status and stderr_has in err and stdout_has in out
    lines = err.splitlines()
    if status == 2:
        ok = ok and out == "" and len(lines) == 2 and \
            lines[0].startswith("upnpclient: ") and \
            lines[1].startswith("Try 'upnpclient ") and lines[1].endswith("--help'.")
    elif status == 1 and "--json" in args:
        ok = ok and out == "" and lines[-1:] != [] and \
            set(json_or_none(lines[-1]) or {}) == {"error"} and \
            set(json.loads(lines[-1])["error"]) == {"code", "name", "message", "advice"}
    elif status == 1:
        ok = ok and out == "" and lines[-1:] != [] and lines[-1].startswith("upnpclient: ")
    check(f"{name} -> {status}", ok, detail)
    return out, err


# --- help and version ----------------------------------------------------
out, _ = expect(["--help"], 0, stdout_has="usage: upnpclient [OPTIONS] COMMAND")
check("--help lists every command",
      all(f"\n  {c} " in out for c in COMMANDS), out)
expect(["-h"], 0, stdout_has="usage: upnpclient [OPTIONS] COMMAND")
own = out[out.find("Options of one command:"):]
check("--help lists each command's own options under the command",
      all(re.search(rf"\n  {c}:\n(  --.*\n|   .*\n)*  {o}", own) for c, o in (
          ("add", "--lease SECONDS"), ("add", "--replace"), ("keep", "--interval SECONDS"),
          ("keep", "--lease SECONDS"), ("doctor", "--write"))), own)
check("--help: every option's text starts in one column",
      all(len(line) - len(line.lstrip()) == 21 for line in out.splitlines()
          if line.startswith("   ")), out)
expect(["--version"], 0, stdout_has=f"upnpclient {VERSION}\n")
expect(["-V"], 0, stdout_has=f"upnpclient {VERSION}\n")
for command in COMMANDS:
    expect([command, "--help"], 0,
           stdout_has=f"usage: upnpclient [OPTIONS] {command}")
expect(["help"], 0, stdout_has="usage: upnpclient [OPTIONS] COMMAND")
expect(["help", "add"], 0, stdout_has="usage: upnpclient [OPTIONS] add PORT PROTOCOL")
expect(["--json", "help", "doctor"], 0, stdout_has="usage: upnpclient [OPTIONS] doctor")
# Help wins over missing arguments, wherever it stands.
expect(["-h", "add"], 0, stdout_has="usage: upnpclient [OPTIONS] add PORT PROTOCOL")

# --- usage errors: status 2, a message, nothing sent ---------------------
USAGE_ERRORS = [
    ([], "no command given"),
    (["frobnicate"], "unknown command 'frobnicate'"),
    (["frobnicate", "--help"], "unknown command 'frobnicate'"),
    (["help", "frobnicate"], "unknown command 'frobnicate'"),
    (["help", "add", "80"], "help: unexpected argument '80'"),
    (["--frob", "list"], "unknown option '--frob'"),
    (["-x", "list"], "unknown option '-x'"),
    (["--frob=1", "list"], "unknown option '--frob'"),
    (["--json=yes", "list"], "option '--json' takes no value"),
    (["list", "--host-ip"], "option '--host-ip' needs a value"),
    (["list", "--host-port"], "option '--host-port' needs a value"),
    (["add"], "add: missing PORT"),
    (["add", "8080"], "add: missing PROTOCOL"),
    (["find", "80", "tcp", "90"], "find: unexpected argument '90'"),
    (["add", "80", "tcp", "90", "100"], "add: unexpected argument '100'"),
    (["list", "now"], "list: unexpected argument 'now'"),
    (["local-ip", "eth0"], "local-ip: unexpected argument 'eth0'"),
    (["list", "--write"], "option '--write' is for the doctor command only"),
    (["add", "80", "tcp", "--interval", "5"],
     "option '--interval' is for the keep command only"),
    (["keep", "80"], "keep: missing PROTOCOL"),
    (["keep", "80", "tcp", "--interval"], "option '--interval' needs a value"),
    (["doctor", "now"], "doctor: unexpected argument 'now'"),
    (["doctor", "--lease", "60"],
     "option '--lease' is for the add and keep commands only"),
    (["keep", "80", "tcp", "--replace"],
     "option '--replace' is for the add command only"),
    (["add-random", "80", "tcp", "--replace"],
     "option '--replace' is for the add command only"),
    # Each of a command's own options is checked, not only the last one.
    (["add", "80", "tcp", "--write", "--lease", "60"],
     "option '--write' is for the doctor command only"),
    (["keep", "80", "tcp", "--write", "--interval", "5"],
     "option '--write' is for the doctor command only"),
    (["add", "80", "tcp", "--lease"], "option '--lease' needs a value"),
    (["add", "80", "tcp", "--replace=yes"], "option '--replace' takes no value"),
    # PCP and NAT-PMP serve only some commands, and none of the local ones.
    (["--protocol", "pcp", "list"],
     "list needs UPnP: PCP and NAT-PMP serve only external-ip, add, add-random, "
     "delete and keep"),
    (["find", "80", "tcp", "--protocol=natpmp"], "find needs UPnP"),
    (["--protocol=quic", "add", "80", "tcp"],
     "--protocol: 'quic' is not a protocol: give auto, upnp, pcp or natpmp"),
    (["--protocol", "PCP", "add", "80", "tcp"], "'PCP' is not a protocol"),
    (["--protocol", "natpmp", "local-ip"],
     "option '--protocol' is for the commands that reach the gateway"),
    (["doctor", "--protocol", "upnp"],
     "option '--protocol' is for the commands that reach the gateway"),
    (["add", "80", "tcp", "--protocol"], "option '--protocol' needs a value"),
    # -6 takes UPnP's pinholes or PCP over IPv6; NAT-PMP has no IPv6, and
    # only UPnP lists.
    (["-6", "--protocol", "natpmp", "add", "80", "tcp"],
     "-6: NAT-PMP maps IPv4 only; give -6 with auto, upnp or pcp"),
    (["-6", "--protocol", "pcp", "list"], "list needs UPnP"),
    (["-6", "--protocol", "pcp", "add", "80", "tcp", "90"],
     "add -6: no INTERNAL_PORT: a pinhole opens the port itself"),
]
for args, message in USAGE_ERRORS:
    expect(args, 2, stderr_has=message)
# Without an IPv6 default route PCP over IPv6 has no router to ask.
expect(["-6", "--protocol", "pcp", "add", "80", "tcp"], 1,
       stderr_has="PCP over IPv6 needs an IPv6 default route")

for port in ["65536", "-1", "80a", "", " 80", "+80", "123456", "0x50", "8.0"]:
    expect(["add", port, "tcp"], 2, stderr_has=f"'{port}' is not a port")
    expect(["add", "80", "tcp", port], 2, stderr_has=f"'{port}' is not a port")
    expect(["--host-port", port, "list"], 2, stderr_has=f"'{port}' is not a port")
# A mapping's ports start at 1; the stack's port 0 means any free one.
for args, word in ((["add", "0", "tcp"], "0"), (["add", "80", "tcp", "0"], "0"),
                   (["disable", "00", "udp"], "00"), (["keep", "0", "tcp"], "0"),
                   (["add-random", "0", "udp"], "0")):
    expect(args, 2, stderr_has=f"'{word}' is not a port: give a number from 1 to 65535")
for seconds in ["0", "86401", "-5", "1.5", "", "60s", "123456"]:
    expect(["keep", "80", "tcp", f"--interval={seconds}"], 2,
           stderr_has=f"--interval: '{seconds}' is not a number of seconds from 1 to 86400")
for seconds in ["0", "3601", "-5", "1.5", "", "6s", "123456"]:
    expect(["--timeout", seconds, "list"], 2,
           stderr_has=f"--timeout: '{seconds}' is not a number of seconds from 1 to 3600")
for seconds in ["604801", "-1", "1.5", "", "60s", "1000000", "0x10"]:
    for command in ("add", "keep"):
        expect([command, "80", "tcp", f"--lease={seconds}"], 2,
               stderr_has=f"--lease: '{seconds}' is not a number of seconds from 0 to 604800")
for protocol in ["icmp", "tc", "tcpx", "", "t cp", "udp6"]:
    expect(["holder", "80", protocol], 2,
           stderr_has=f"'{protocol}' is not a protocol: give tcp or udp")
for address in ["1.2.3", "256.1.1.1", "01.2.3.4", "1.2.3.4.5", "a.b.c.d",
                "1.2.3.4 ", "", "::1", "0x7f.0.0.1"]:
    expect(["--host-ip", address, "list"], 2,
           stderr_has=f"--host-ip: '{address}' is not an IPv4 address")
    expect([f"--host-ip={address}", "add", "80", "tcp"], 2,
           stderr_has=f"--host-ip: '{address}' is not an IPv4 address")

# An address that is none of this host's is refused before the UPnP stack
# would spend its 40 s of start attempts on it; the loopback's address is
# one of this host's once the loopback is up.
for address, loopback in (("10.90.0.20", False), ("10.90.0.20", True),
                          ("127.0.0.2", True)):
    for command in (["list"], ["add", "80", "tcp"], ["local-ip"]):
        code, out, err, took = run(["--host-ip", address, *command],
                                   loopback=loopback)
        check(f"--host-ip {address} {' '.join(command)}"
              f"{' (loopback up)' if loopback else ''} -> 2 at once",
              code == 2 and out == "" and took < QUICK and err.startswith(
                  f"upnpclient: --host-ip: '{address}' is not an address of "
                  "this host\nTry 'upnpclient "),
              f"status {code}, stdout {out!r}, stderr {err!r}")
expect(["--host-ip", "127.0.0.1", "--host-port", "80", "local-ip"], 1,
       stderr_has=NO_ROUTE, loopback=True)

# --- good input gets past the checks -------------------------------------
# Without --host-ip the tool next needs the default route, which an empty
# namespace lacks: status 1, so the parser accepted the line.
for args in (["add", "1", "tcp"], ["add", "65535", "UDP", "00080"],
             ["--host-port", "0", "list"],
             ["holder", "80", "TcP"], ["delete", "80", "uDp"],
             ["--json", "list"], ["add-random", "1", "udp", "65535"],
             ["--host-port", "65535", "gateway"], ["--", "find", "80", "tcp"],
             ["keep", "80", "udp", "8080", "--interval", "86400"],
             ["--interval=1", "keep", "80", "tcp"], ["--timeout", "1", "list"],
             ["external-ip", "--timeout=3600"],
             ["add", "80", "tcp", "--lease", "0", "--replace"],
             ["--lease=604800", "add", "80", "tcp", "81"],
             ["keep", "80", "tcp", "--lease", "0"],
             ["keep", "80", "tcp", "--lease=604800", "--interval", "5"]):
    expect(args, 1, stderr_has=NO_ROUTE)

# doctor reports on stdout and names the step that fails, here the first,
# with a hint on stderr.
ROUTE_HINT = (", and only the default gateway is taken for the UPnP gateway: "
              "connect this host to the router's network, or add a default route "
              "through the router (ip route add default via ROUTER)\n")
NO_ROUTE_HINT = "upnpclient: host failed: this host has no default route" + ROUTE_HINT
code, out, err, _ = run(["doctor"])
check("doctor -> 1: the failed step in the report, the hint on stderr",
      code == 1 and out == "FAIL  host: no default route\n" and err == NO_ROUTE_HINT,
      f"{code} {out!r} {err!r}")
code, out, err, _ = run(["--json", "doctor", "--write"])
check("doctor --json -> 1: the report names the failed step",
      code == 1 and json.loads(out or "{}").get("failed_step") == "host"
      and json_or_none(err) == {"error": {
          "code": None, "name": None, "advice": None,
          "message": NO_ROUTE_HINT[len("upnpclient: "):-1]}},
      f"{code} {out!r} {err!r}")
check_shape("doctor without a route", "doctor", json_or_none(out))
code, out, err, _ = run(["--host-ip", "127.0.0.1", "doctor"], loopback=True)
check("doctor --host-ip without a default gateway -> 1: host failed",
      code == 1 and err == "upnpclient: host failed: this host has no default gateway"
      + ROUTE_HINT, f"{code} {out!r} {err!r}")

check("other commands give the same advice without a default route",
      run(["gateway"])[2] == "upnpclient: this host has no default route" + ROUTE_HINT)

# --- local facts: no discovery --------------------------------------------
_, err = expect(["local-ip"], 1, stderr_has=NO_ROUTE)
check("without -v the library's lines stay off the terminal",
      err.count("\n") == 1, err)
_, err = expect(["--json", "local-ip"], 1, stderr_has=NO_ROUTE)
_, err = expect(["-v", "local-ip"], 1, stderr_has=NO_ROUTE)
check("-v alone keeps the library's lines off the terminal", "libupnpclient:" not in err, err)
for flags in (["-vv"], ["-v", "--verbose"]):
    _, err = expect([*flags, "local-ip"], 1, stderr_has=NO_ROUTE)
    check(f"{' '.join(flags)} shows the library's lines on stderr",
          "libupnpclient:" in err and "failed to get default gateway interface" in err, err)
env = dict(os.environ, UPNPCLIENT_LOG="stderr")
_, err = expect(["local-ip"], 1, stderr_has="libupnpclient:", env=env)

if os.path.exists("/etc.defaults/quvoinfo.conf"):
    print("skip report-server: this host has its own setting")
else:
    default = f"http://{REPORT_SERVER_HOST}/upload.php"
    expect(["report-server"], 0, stdout_has=default + "\n")
    out, _ = expect(["--json", "report-server"], 0)
    check("report-server --json parses",
          json.loads(out) == {"report_server": default}, out)


# --- the progress indicator --------------------------------------------------
def watch(args, on_tty, seconds, until=None):
    """Starts a discovery that cannot succeed (an empty namespace with only
    its loopback up), reads its standard error for a few seconds (or, with
    until, up to QUICK seconds until that text has come), stops it with
    SIGTERM, and returns what it wrote there and how it ended."""
    if on_tty:
        reader, writer = pty.openpty()
    else:
        reader, writer = os.pipe()
    process = subprocess.Popen([*LOOPBACK_UP, TOOL, "--host-ip", "127.0.0.1", *args],
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=writer)
    os.close(writer)
    output = b""
    deadline = time.monotonic() + (QUICK if until else seconds)
    try:
        while time.monotonic() < deadline and not (until and until.encode() in output):
            ready, _, _ = select.select([reader], [], [], 0.1)
            if ready:
                output += os.read(reader, 4096)
        process.send_signal(signal.SIGTERM)
        process.wait(timeout=QUICK)
        while select.select([reader], [], [], 0.2)[0]:
            chunk = os.read(reader, 4096)
            if not chunk:
                break
            output += chunk
    except OSError:
        pass  # the pty reports EIO once the tool has closed its side
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
        os.close(reader)
        process.stdout.close()
    return output.decode(errors="replace"), process.returncode


ERASE = "\r\x1b[K"
err, code = watch(["gateway"], on_tty=True, seconds=None,
                  until="upnpclient: looking for the gateway from 127.0.0.1... 3 s")
check("on a terminal the indicator counts the seconds",
      f"{ERASE}upnpclient: looking for the gateway from 127.0.0.1... 1 s" in err
      and f"{ERASE}upnpclient: looking for the gateway from 127.0.0.1... 3 s" in err, repr(err))
check("the indicator's line is erased when the tool is stopped",
      err.endswith(ERASE) and code == -signal.SIGTERM, f"{err!r} status {code}")
err, code = watch(["gateway"], on_tty=False, seconds=2.5)
check("without a terminal the wait writes nothing",
      err == "" and code == -signal.SIGTERM, f"{err!r} status {code}")
err, code = watch(["-vv", "gateway"], on_tty=True, seconds=None, until="libupnpclient:")
check("with -vv the log lines come instead of the indicator",
      "libupnpclient:" in err and "looking for the gateway from" not in err, repr(err))

finish()
