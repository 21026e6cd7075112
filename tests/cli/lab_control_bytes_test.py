#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-3-Clause
"""No control byte from the network reaches the terminal: DEL and C1
controls (XML allows no other) in a gateway's description and answers show
as "?" in gateway, list and keep's message on standard error, the JSON
keeps them as they were, and the library's log lines on standard error
(-v) carry them escaped.

    tests/lab/lab.sh run --igd1 tests/cli/lab_control_bytes_test.py UPNPCLIENT
"""
import json
import os
import re
import subprocess
import sys
import tempfile

from checks import check, finish

TOOL = sys.argv[1]
LAB_CTL = os.environ["LAB_CTL"]
GATEWAY_IP = os.environ["LAB_GATEWAY_IP"]
# A gateway that answers is found in about a second.
LIMIT = 120
# What must never reach a terminal: C0 but the line feed, DEL, and C1 as
# bytes (0x80-0x9F outside UTF-8) or as UTF-8 (U+0080-U+009F).
RAW_CONTROL = re.compile(rb"[\x00-\x09\x0b-\x1f\x7f]|\xc2[\x80-\x9f]|(?<![\xc0-\xf4])[\x80-\x9f]")


def tool(*args):
    result = subprocess.run([TOOL, *args], capture_output=True, timeout=LIMIT,
                            stdin=subprocess.DEVNULL)
    return result.returncode, result.stdout, result.stderr


def clean(name, data):
    found = RAW_CONTROL.search(data)
    check(f"{name}: no raw control byte", found is None,
          repr(data[max(0, found.start() - 20):found.end() + 20]) if found else "")


def ctl(*args):
    return subprocess.run([LAB_CTL, *args], capture_output=True, text=True,
                          timeout=LIMIT, check=True).stdout


scratch = tempfile.mkdtemp(dir=os.environ["LAB_DIR"])
scenario = os.path.join(scratch, "scenario.json")

# --- a gateway whose texts carry controls ----------------------------------
# XML allows C1 controls and DEL as characters; U+009B is the one-character
# escape that many terminals obey.
maker = "Evil\u009b2J\u007fMaker\u0085"
client = "10.0.0.9\u009b"
description = ('<?xml version="1.0"?><root xmlns="urn:schemas-upnp-org:device-1-0">'
               '<specVersion><major>1</major><minor>0</minor></specVersion><device>'
               '<deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>'
               f'<manufacturer>{maker}</manufacturer><modelName>M\u009d0;t\u009c</modelName>'
               '<modelNumber>1</modelNumber><serviceList><service>'
               '<serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>'
               '<controlURL>/ctl/IPConn</controlURL></service></serviceList>'
               '</device></root>')
with open(os.path.join(scratch, "controls.xml"), "w", encoding="utf-8") as f:
    f.write(description)
entry = [["NewInternalPort", "80"], ["NewInternalClient", client],
         ["NewEnabled", "1"], ["NewPortMappingDescription", "d\u009bx\u007f"],
         ["NewLeaseDuration", "0"]]
with open(scenario, "w") as f:
    json.dump({"description_file": "controls.xml", "actions": {
        "GetSpecificPortMappingEntry": {"response": entry},
        "GetGenericPortMappingEntry": {"entries": [
            [["NewExternalPort", "5000"], ["NewProtocol", "TCP"]] + entry]}}}, f)
ctl("testgw", "start", scenario)

code, out, err = tool("gateway")
check("gateway -> 0", code == 0, f"{code} {out!r} {err!r}")
clean("gateway", out + err)
check("gateway: the make with its controls as ?",
      b"manufacturer: Evil?2J?Maker?\n" in out and b"model_name:   M?0;t?\n" in out,
      repr(out))

code, out, err = tool("--json", "gateway")
check("gateway --json: the make as it was",
      code == 0 and json.loads(out)["manufacturer"] == maker, repr(out))
clean("gateway --json", out + err)

code, out, err = tool("list")
check("list -> 0", code == 0, f"{code} {out!r} {err!r}")
clean("list", out + err)
rows = out.decode("utf-8", "replace").splitlines()
check("list: client and description with their controls as ?",
      len(rows) == 2 and rows[1].split()[3] == "10.0.0.9?" and rows[1].split()[-1] == "d?x?",
      rows)

code, out, err = tool("keep", "5000", "tcp")
check("keep of another device's port -> 1 at once", code == 1 and out == b"", f"{code} {out!r}")
clean("keep", out + err)
check("keep: the holder's client as ?",
      err == b"upnpclient: TCP port 5000 is already mapped to 10.0.0.9?:80; nothing was sent\n",
      repr(err))

code, out, err = tool("-vv", "gateway")
clean("gateway -vv, the library's lines", out + err)
check("gateway -vv: the brand line with the make's controls escaped",
      b"brand=Evil\\xC2\\x9B2J\\x7FMaker\\xC2\\x85 " in err, repr(err[-600:]))
ctl("testgw", "stop")
finish()
