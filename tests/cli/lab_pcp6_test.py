#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-3-Clause
"""PCP over IPv6 through the library's IPv6 record, which finds the default
router and the host's global address. Against miniupnpd (PCP on [::]:5351,
as a firewall, no UPnP): the grant opens the host's own address in its
firewall chain, and a real TCP connection from the WAN peer then gets in;
upnpclient -6 takes PCP there, in auto mode and with --protocol pcp (also
where the router drops PCP over IPv4 and answers it over IPv6 alone), its
delete shuts the WAN peer out again, its keep holds the opening until
SIGTERM closes it, and its list says that only UPnP lists; beside a UPnP gateway without IPv6 firewall control (IGDv1), both
the tool in auto mode and the mapping service (the example keep_port -6)
take PCP over IPv6. Against the scripted PCP server on the router's IPv6 address: a
mapping is granted, renewed and deleted; forged answers end no exchange,
answers with another nonce are never believed, a refusal holds; and a
link-local default router is reached on its interface.

    tests/lab/lab.sh run --pcp-only --ipv6 tests/cli/lab_pcp6_test.py UPNPCLIENT PCP6_CLIENT KEEP_PORT
"""
import ipaddress
import json
import os
import signal
import subprocess
import sys
import time

from checks import check, finish
from keep_events import Events as KeepEvents, is_event
from lab_env import GATEWAY_IP, LAN_IF, lab_names
from lab_ipv6 import (BOUND, GATEWAY_IP6, HOST_IP6, opened, pinhole_rules,
                      scratch_with_state)
from lab_tool import ctl, json_out
from lab_wan import Listener, connects_from_wan, reached

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "integration"))
from lab_keep_port_events import Events, left_nothing  # noqa: E402

CLIENT = sys.argv[2]
KEEP_PORT = sys.argv[3]
scratch = scratch_with_state()
names = lab_names()


def scripted(scenario, address=None):
    path = os.path.join(scratch, f"scenario-{len(os.listdir(scratch))}.json")
    with open(path, "w") as f:
        json.dump(scenario, f)
    ctl("pcpgw", "start6", path, *([address] if address else []))


def run(port, lifetime=600, timeout_ms=5000, protocol="udp"):
    """The client's steps as {step: {field: value}}, its status, its time."""
    start = time.monotonic()
    done = subprocess.run([CLIENT, str(port), str(lifetime), str(timeout_ms)]
                          + (["tcp"] if protocol == "tcp" else []),
                          capture_output=True, text=True, timeout=BOUND)
    steps = {}
    for line in done.stdout.splitlines():
        step, *fields = line.split(" ")
        steps[step] = dict(field.split("=", 1) for field in fields)
    return steps, done.returncode, time.monotonic() - start


def maps():
    """The MAP requests that the server saw: (sender, client address, lifetime)."""
    seen = []
    for line in ctl("pcpgw", "requests").splitlines():
        request = json.loads(line)
        data = bytes.fromhex(request["bytes"])
        if data[:2] == b"\x02\x01":
            seen.append((request["from"].rsplit(":", 1)[0],
                         str(ipaddress.IPv6Address(data[8:24])),
                         int.from_bytes(data[4:8], "big")))
    return seen


def in_gateway(*command):
    return subprocess.run(["ip", "netns", "exec", names["NS_GW"], *command],
                          capture_output=True, text=True, timeout=BOUND).stdout


def service_holds(port, listener, where):
    """keep_port -6 (the service in AUTO) holds the port over PCP."""
    events = Events(KEEP_PORT, "-6", str(port), "tcp", "2")
    try:
        mapped = events.until("mapped ", BOUND)
        check(f"the service holds it over PCP {where}",
              mapped == f"mapped via PCP: [{HOST_IP6}]:{port} -> "
              f"[{HOST_IP6}]:{port}", repr(events.lines))
        check("the WAN peer's connection reaches the host",
              reached(listener, port), str(listener.peers))
    finally:
        stopped, _ = events.stop()
    check("its stop closes it: the WAN peer no longer gets in",
          left_nothing(stopped) and not connects_from_wan(port), repr(stopped))


# miniupnpd 2.3.1 deletes what its PCP opened only while the opening's
# description still names the nonce that made it ("PCP MAP <nonce>"). A
# renewal under that nonce replaces the firewall rule ("updating pinhole")
# and the rule that it writes no longer carries that description, so the
# delete of a renewed opening is refused with NOT_AUTHORIZED ("Unauthorized
# to remove PCP mapping"); one that was never renewed is deleted.

# The tool, in auto mode: no UPnP answers, the IPv4 gateway answers PCP,
# and -6 asks the IPv6 router by PCP.
tool_listener = Listener(5006)
check("before -6 add the WAN peer does not get in", not connects_from_wan(5006))
code, added, err = json_out("-6", "add", "5006", "tcp")
check("-6 add in auto mode takes PCP over IPv6 for the host's global address",
      code == 0 and added == {"protocol": "TCP", "port": 5006,
                              "internal_client": HOST_IP6, "unique_id": None,
                              "lease": 3600, "via": "PCP"},
      f"status {code}, {added!r}, stderr {err!r}")
check("miniupnpd's firewall opens the port", opened(5006))
check("the WAN peer's connection reaches the host",
      reached(tool_listener, 5006), str(tool_listener.peers))
code, deleted, err = json_out("-6", "delete", "5006", "tcp")
check("-6 delete of the opening that was never renewed -> 0",
      code == 0 and deleted is not None and deleted.get("deleted") is True
      and deleted.get("via") == "PCP", f"status {code}, {deleted!r}, {err!r}")
check("after -6 delete the rule is gone and the WAN peer does not get in",
      not opened(5006) and not connects_from_wan(5006))

# --protocol pcp, renewed by a second add under the same nonce.
pcp_listener = Listener(5007)
for attempt in ("made", "renewed"):
    code, added, err = json_out("-6", "--protocol", "pcp", "add", "5007", "tcp")
    check(f"-6 --protocol pcp add -> 0 ({attempt})",
          code == 0 and added is not None and added["via"] == "PCP"
          and added["internal_client"] == HOST_IP6,
          f"status {code}, {added!r}, stderr {err!r}")
check("the WAN peer's connection reaches the host",
      reached(pcp_listener, 5007), str(pcp_listener.peers))
code, refused, err = json_out("-6", "--protocol", "pcp", "delete", "5007", "tcp")
check("miniupnpd refuses the delete of the renewed opening, and the tool says so",
      code == 1 and refused is not None
      and refused["error"]["name"] == "NOT_AUTHORIZED"
      and "a renewal replaced the opening" in refused["error"]["advice"],
      f"status {code}, {err!r}")
check("the refused opening still lets the WAN peer in",
      opened(5007) and reached(pcp_listener, 5007))

# -6 keep holds the opening through the mapping service over PCP, in auto
# mode and with --protocol pcp. Its lease is an hour, so no renewal comes
# before the stop, and the opening that was never renewed is deleted.
def keep_holds(port, how, mode):
    keep_listener = Listener(port)
    keeper6 = KeepEvents(*how, "-6", str(port), "tcp")
    try:
        opened_event = keeper6.next(BOUND)
        check(f"-6 keep {mode} opens the host's global address over PCP",
              is_event(opened_event, "opened", protocol="TCP", port=port,
                       internal_client=HOST_IP6, unique_id=None, lease=3600,
                       via="PCP") and opened(port), repr(opened_event))
        check(f"while -6 keep {mode} runs the WAN peer's connection gets in",
              reached(keep_listener, port), str(keep_listener.peers))
        check(f"-6 keep {mode} over PCP writes no pinhole record",
              not os.path.exists(os.path.join(
                  os.environ["UPNPCLIENT_STATE_DIR"], f"pinhole-tcp-{port}")))
        last, status = keeper6.stop(signal.SIGTERM)
    finally:
        keeper6.kill()
    check(f"-6 keep {mode} closes its opening at SIGTERM and ends with 0",
          status == 0 and is_event(last, "deleted", port=port, via="PCP")
          and not opened(port) and not connects_from_wan(port),
          f"status {status}, {last!r}")


for port, how, mode in ((5009, [], "in auto mode"),
                        (5010, ["--protocol", "pcp"], "with --protocol pcp")):
    keep_holds(port, how, mode)

code, listed, err = json_out("-6", "list")
check("-6 list over PCP says that only UPnP lists, and fails",
      code == 1 and listed is not None
      and "only UPnP can list" in listed["error"]["message"],
      f"status {code}, {err!r}")

# A UPnP gateway without IPv6 firewall control wins the race, and IPv6
# goes to PCP all the same: the tool's add and delete, and the service.
ctl("gateway", "start", "igd1-pcp")
beside_listener = Listener(5008)
code, added, err = json_out("-6", "add", "5008", "tcp")
check("-6 add beside an IGDv1 gateway takes PCP over IPv6",
      code == 0 and added is not None and added["via"] == "PCP"
      and added["internal_client"] == HOST_IP6,
      f"status {code}, {added!r}, stderr {err!r}")
check("the WAN peer's connection reaches the host",
      reached(beside_listener, 5008), str(beside_listener.peers))
code, deleted, err = json_out("-6", "delete", "5008", "tcp")
check("-6 delete beside an IGDv1 gateway closes it over PCP",
      code == 0 and deleted is not None and deleted.get("deleted") is True
      and not opened(5008) and not connects_from_wan(5008),
      f"status {code}, {deleted!r}, stderr {err!r}")
service_holds(5008, beside_listener, "beside an IGDv1 gateway")
ctl("gateway", "start", "pcp-only")

# A router that answers PCP over IPv6 alone (no UPnP, PCP over IPv4
# dropped): -6 asks the IPv6 default router without a gateway over IPv4,
# with --protocol pcp at once and in auto mode once the search over IPv4
# found nothing; so do -6 keep and the service (keep_port -6, AUTO).
in_gateway("nft", "table inet upc_v4pcp { chain input { type filter hook "
           "input priority -10; policy accept; "
           "meta nfproto ipv4 udp dport 5351 drop; }; }")
check("the router drops PCP over IPv4",
      "udp dport 5351 drop" in in_gateway("nft", "list", "table", "inet",
                                          "upc_v4pcp"))
code, refused, err = json_out("--timeout", "2", "--protocol", "pcp", "add",
                              "5014", "tcp")
check("IPv4 over PCP finds no gateway there", code == 1, f"status {code}")
for port, how in ((5011, ["--protocol", "pcp"]), (5012, [])):
    mode = " ".join(how) or "in auto mode"
    direct_listener = Listener(port)
    code, added, err = json_out("--timeout", "3", *how, "-6", "add",
                                str(port), "tcp")
    check(f"-6 add {mode} with PCP over IPv6 alone takes PCP over IPv6",
          code == 0 and added is not None and added["via"] == "PCP"
          and added["internal_client"] == HOST_IP6,
          f"status {code}, {added!r}, stderr {err!r}")
    check("the WAN peer's connection reaches the host",
          reached(direct_listener, port), str(direct_listener.peers))
    code, deleted, err = json_out("--timeout", "3", *how, "-6", "delete",
                                  str(port), "tcp")
    check(f"-6 delete {mode} with PCP over IPv6 alone closes it",
          code == 0 and deleted is not None and deleted.get("deleted") is True
          and not opened(port) and not connects_from_wan(port),
          f"status {code}, {deleted!r}, stderr {err!r}")
keep_holds(5015, ["--protocol", "pcp"], "with PCP over IPv6 alone")
keep_holds(5016, ["--timeout", "3"], "in auto mode with PCP over IPv6 alone")
service_holds(5013, Listener(5013), "with PCP over IPv6 alone")
# Without an IPv4 default route at all, IPv6 is served all the same.
subprocess.run(["ip", "route", "del", "default"], check=True, timeout=BOUND)
try:
    routeless_listener = Listener(5017)
    code, added, err = json_out("-6", "add", "5017", "tcp")
    check("-6 add without an IPv4 route takes PCP over IPv6",
          code == 0 and added is not None and added["via"] == "PCP",
          f"status {code}, {added!r}, stderr {err!r}")
    check("the WAN peer's connection reaches the host",
          reached(routeless_listener, 5017), str(routeless_listener.peers))
    code, deleted, err = json_out("-6", "delete", "5017", "tcp")
    check("-6 delete without an IPv4 route closes it",
          code == 0 and not opened(5017) and not connects_from_wan(5017),
          f"status {code}, {deleted!r}, stderr {err!r}")
    service_holds(5019, Listener(5019), "without an IPv4 route")
finally:
    subprocess.run(["ip", "route", "add", "default", "via", GATEWAY_IP],
                   check=True, timeout=BOUND)
in_gateway("nft", "delete", "table", "inet", "upc_v4pcp")

# The library's own client, which renews before it deletes.
listener = Listener(5005)
check("before the MAP the WAN peer does not get in", not connects_from_wan(5005))
steps, status, _ = run(5005, protocol="tcp")
chain = pinhole_rules()
check("miniupnpd grants the host's own address over IPv6 and renews it",
      steps.get("add", {}).get("external") == HOST_IP6
      and steps.get("again", {}).get("ok") == "1"
      and "th dport 5005" in chain, f"{steps!r} {chain!r}")
check("miniupnpd refuses the delete after the renewal, and it is reported so",
      steps.get("delete", {}).get("result") == "NOT_AUTHORIZED" and status != 0,
      repr(steps))
check("what PCP opened lets the WAN peer's connection reach the host",
      reached(listener, 5005))

scripted({})
steps, status, _ = run(5000)
open_step = steps.get("open", {})
check("the record finds the IPv6 default router and the host's global address",
      open_step.get("gateway") == GATEWAY_IP6 and open_step.get("local") == HOST_IP6
      and open_step.get("scope") == "0", repr(steps))
check("a mapping is granted, renewed and deleted over IPv6",
      status == 0 and steps.get("add", {}).get("external") == HOST_IP6
      and steps["add"].get("lifetime") == "600"
      and steps.get("again", {}).get("ok") == "1"
      and steps.get("delete", {}).get("ok") == "1", repr(steps))
seen = maps()
check("every MAP leaves from the host's address and carries it; the delete asks 0 s",
      len(seen) == 3 and all(s[0] == HOST_IP6 and s[1] == HOST_IP6 for s in seen)
      and [s[2] for s in seen] == [600, 600, 0], repr(seen))

scripted({"forged_first": {"count": 50, "then_ms": 400}})
steps, status, _ = run(5001)
check("fifty forged answers end no exchange: the real one is taken",
      status == 0 and steps.get("add", {}).get("ok") == "1", repr(steps))

scripted({"wrong_nonce": True})
steps, status, took = run(5002, timeout_ms=2000)
check("answers with another nonce are never believed, within the caller's bound",
      status != 0 and steps.get("add", {}).get("result") == "NO_ANSWER"
      and took < BOUND, f"{steps!r} in {took:.1f} s")

scripted({"map_result": 2, "error_lifetime": 60})
steps, status, _ = run(5003)
check("a refusal is reported and holds: the same request is not sent again",
      status != 0 and steps.get("add", {}).get("result") == "NOT_AUTHORIZED"
      and steps.get("again", {}).get("result") == "NOT_AUTHORIZED"
      and len(maps()) == 1, f"{steps!r} {maps()!r}")

# A default route through the router's link-local address: the server is
# that address, on the host's LAN interface.
shown = in_gateway("ip", "-6", "-o", "addr", "show", "dev", names["GW_LAN_IF"],
                   "scope", "link").split()
link_local = shown[shown.index("inet6") + 1].split("/")[0] if "inet6" in shown else ""
subprocess.run(["ip", "-6", "route", "replace", "default", "via", link_local, "dev",
                LAN_IF], check=True, timeout=BOUND)
try:
    scripted({}, f"{link_local}%{names['GW_LAN_IF']}")
    steps, status, _ = run(5004)
finally:
    subprocess.run(["ip", "-6", "route", "replace", "default", "via", GATEWAY_IP6],
                   check=True, timeout=BOUND)
open_step = steps.get("open", {})
check("a link-local default router is asked on the route's interface",
      status == 0 and open_step.get("gateway") == link_local
      and open_step.get("scope", "0") != "0"
      and steps.get("add", {}).get("external") == HOST_IP6, repr(steps))
ctl("pcpgw", "stop")
finish()
