#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-3-Clause
"""The tool over PCP and NAT-PMP: against miniupnpd with UPnP switched off
(add, external-ip and delete in both versions and in auto mode, each naming
the protocol it used; list saying that it needs UPnP; natpmpc as a peer
that sees the tool's NAT-PMP mapping), then against the scripted PCP server
(tests/lab/pcpgw.py) for the faults that a real one does not show.

    tests/lab/lab.sh run --pcp-only tests/cli/lab_pcp_test.py UPNPCLIENT
"""
import json
import os
import shutil
import subprocess
import tempfile

from checks import check, finish
from lab_tool import ctl, fails, text_fields, tool

WAN_IP = os.environ["LAB_WAN_IP"]
HOST_IP = os.environ["LAB_HOST_IP"]
GATEWAY_IP = os.environ["LAB_GATEWAY_IP"]
os.environ["UPNPCLIENT_STATE_DIR"] = tempfile.mkdtemp(dir=os.environ["LAB_DIR"])


def json_of(*args):
    code, out, err = tool("--json", *args)
    check(f"{' '.join(args)} -> 0", code == 0 and err == "",
          f"status {code}, stdout {out!r}, stderr {err!r}")
    try:
        return json.loads(out)
    except ValueError:
        return None


def forwarded(port):
    """Whether the gateway forwards the port, as its own rules say."""
    return f"dport {port} " in ctl("gateway", "rules")


# --- miniupnpd, NAT-PMP and PCP without UPnP ---------------------------------
for via, flag in (("PCP", "pcp"), ("NAT-PMP", "natpmp")):
    shown = json_of("--protocol", flag, "external-ip")
    check(f"{via}: external-ip is the gateway's WAN address, named {via}",
          shown == {"external_ip": WAN_IP, "via": via}, repr(shown))
    port = 40100 if flag == "pcp" else 40200
    added = json_of("--protocol", flag, "add", str(port), "tcp", "4100")
    check(f"{via}: add maps the port to this host, for the default lifetime",
          added == {"protocol": "TCP", "external_port": port,
                    "internal_client": HOST_IP, "internal_port": 4100,
                    "lease": 7200, "external_ip": WAN_IP, "via": via},
          repr(added))
    check(f"{via}: the gateway forwards it", forwarded(port))
    again = json_of("--protocol", flag, "add", str(port), "tcp", "4100",
                    "--lease", "600")
    check(f"{via}: a second add of this host's own mapping renews it",
          again is not None and again.get("lease") == 600, repr(again))
    code, out, err = tool("--protocol", flag, "delete", str(port), "tcp")
    check(f"{via}: delete removes it and names {via}",
          code == 0 and text_fields(out) == {"protocol": "TCP",
                                             "external_port": str(port),
                                             "via": via}
          and not forwarded(port), f"{code} {out!r} {err!r}")

if shutil.which("natpmpc"):
    # natpmpc asks the same server and sees the tool's NAT-PMP mapping
    # as this host's own (it gets the same external port back).
    tool("--protocol", "natpmp", "add", "40400", "udp")
    peer = subprocess.run(["natpmpc", "-g", GATEWAY_IP, "-a", "40400", "40400",
                           "udp", "60"], capture_output=True, text=True, timeout=30)
    check("natpmpc: the gateway answers it with the tool's mapping",
          "Mapped public port 40400 protocol UDP to local port 40400" in peer.stdout,
          peer.stdout + peer.stderr)
    tool("--protocol", "natpmp", "delete", "40400", "udp")

# auto: the UPnP IGD does not answer (that is the long wait), PCP does.
auto = json_of("add", "40500", "udp")
check("auto: with UPnP off, add goes over PCP and says so",
      auto is not None and auto.get("via") == "PCP" and forwarded(40500),
      repr(auto))
code, out, err = tool("--protocol", "pcp", "list")
check("list needs UPnP and says so", code == 2 and
      "list needs UPnP: PCP and NAT-PMP serve only" in err, f"{code} {err!r}")

# --- the scripted PCP server --------------------------------------------------
scratch = tempfile.mkdtemp(dir=os.environ["LAB_DIR"])


def scripted(scenario):
    path = os.path.join(scratch, f"scenario-{len(os.listdir(scratch))}.json")
    with open(path, "w") as f:
        json.dump(scenario, f)
    ctl("pcpgw", "start", path)


for code, word in ((12, "ADDRESS_MISMATCH"), (2, "NOT_AUTHORIZED"),
                   (8, "NO_RESOURCES")):
    scripted({"map_result": code})
    fails(["--protocol", "pcp", "add", "40600", "tcp"],
          f"could not map TCP port 40600: the gateway answered PCP {word}")

scripted({"natpmp_only": True})
code, out, err = tool("--protocol", "pcp", "external-ip")
check("a NAT-PMP server does not pass for PCP", code == 1 and
      "does not answer PCP: the gateway answered PCP UNSUPP_VERSION" in err,
      f"{code} {err!r}")
natpmp = json_of("external-ip", "--protocol", "natpmp")
check("...but answers NAT-PMP", natpmp == {"external_ip": WAN_IP, "via": "NAT-PMP"},
      repr(natpmp))

scripted({"wrong_nonce": True})
fails(["--protocol", "pcp", "add", "40700", "tcp"],
      "could not map TCP port 40700: no valid answer from the gateway's PCP "
      "server (NO_ANSWER)")

scripted({"other_first": {"port": 40999, "then_ms": 800}})
late = json_of("--protocol", "pcp", "add", "40800", "tcp")
check("an answer from another address is not believed; the gateway's is",
      late is not None and late.get("external_port") == 40800, repr(late))

scripted({"assigned_port": 41000})
fails(["--protocol", "pcp", "add", "40900", "tcp"],
      "could not map TCP port 40900: the gateway answered PCP "
      "CANNOT_PROVIDE_EXTERNAL")
other = json_of("--protocol", "pcp", "add-random", "40900", "tcp")
check("add-random takes the port that the server offers instead",
      other is not None and other.get("external_port") == 41000, repr(other))

# doctor: which of the three answer, in PCP's words (this server refuses
# PCP mappings, so PCP gives no address, while NAT-PMP does).
scripted({"map_result": 2})
code, out, err = tool("--json", "doctor")
try:
    protocols = json.loads(out).get("protocols")
except ValueError:
    protocols = None
check("doctor: UPnP does not answer, PCP answers NOT_AUTHORIZED, NAT-PMP "
      "gives the address",
      code == 1 and protocols == {
          "upnp": {"answers": False, "external_ip": None},
          "pcp": {"answers": True, "result": "NOT_AUTHORIZED", "external_ip": None},
          "natpmp": {"answers": True, "result": "SUCCESS", "external_ip": WAN_IP}},
      f"{code} {out!r}")
check("doctor: its failure says that PCP serves instead",
      err.endswith("; the gateway answers PCP, over which external-ip, add, "
                   "add-random, delete and keep work (--protocol auto)\n"), repr(err))
finish()
