#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-3-Clause
"""The tool against miniupnpd as an IGDv2 gateway, which names its make and
model only under the version 2 device types: gateway and doctor show them,
read from the gateway's own description.

    tests/lab/lab.sh run tests/cli/lab_igd2_identity_test.py UPNPCLIENT
"""
import json
import os
import urllib.request
import xml.etree.ElementTree as ET

from checks import check, finish
from lab_tool import text_fields, tool

DESC_URL = os.environ["LAB_GATEWAY_DESC_URL"]
NS = {"d": "urn:schemas-upnp-org:device-1-0"}

root = ET.fromstring(urllib.request.urlopen(DESC_URL, timeout=10).read()).find("d:device", NS)
check("the lab's gateway is an IGDv2 root",
      root.findtext("d:deviceType", namespaces=NS)
      == "urn:schemas-upnp-org:device:InternetGatewayDevice:2", DESC_URL)
described = {"manufacturer": root.findtext("d:manufacturer", namespaces=NS),
             "model_name": root.findtext("d:modelName", namespaces=NS),
             "model_number": root.findtext("d:modelNumber", namespaces=NS)}

code, out, err = tool("--json", "gateway")
shown = json.loads(out) if code == 0 else {}
check("gateway --json: the version 2 root's make, model and number",
      code == 0 and {k: shown.get(k) for k in described} == described,
      f"{code} {out!r} {err!r} vs {described}")
code, out, err = tool("gateway")
fields = text_fields(out) if code == 0 else {}
check("gateway: the same in text",
      code == 0 and {k: fields.get(k) for k in described} == described, f"{code} {out!r}")

code, out, err = tool("--json", "doctor")
report = json.loads(out) if out else {}
gateway = report.get("gateway") or {}
check("doctor --json: the gateway's identity",
      {k: gateway.get(k) for k in described} == described, f"{code} {out!r} {err!r}")
code, out, err = tool("doctor")
check("doctor: the gateway step names it",
      " ".join(described.values()) in out, f"{code} {out!r}")

finish()
