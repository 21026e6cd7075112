# SPDX-License-Identifier: BSD-3-Clause
"""The JSON shapes of the tool's outputs, as its manual page documents them:
one shape per concept, every member always present (null when not known),
whichever command or protocol gives it."""
from checks import check

ADDRESS = {"address", "kind", "public"}
ENTRY = {"protocol", "external_port", "internal_client", "internal_port",
         "enabled", "lease", "holder", "description"}
MADE = {"protocol", "external_port", "internal_client", "internal_port", "lease",
        "lease_holds", "lease_requested", "lease_fallback", "replaced",
        "external_ip", "reason", "via"}
PROTOCOL = {"answers", "maps", "usable", "result", "external_ip"}
ROUTE = {"interface", "local_ip", "gateway", "peer", "table", "chosen_by"}
FIREWALL = {"offered", "enabled", "inbound_pinholes_allowed", "hint", "error"}
SHAPES = {
    "gateway": {"manufacturer", "model_name", "model_number", "service_type",
                "control_url"},
    "external-ip": {"external_ip", "via"},
    "list": {"mappings"},
    "find": ENTRY,
    "holder": {"holder"},
    "add": MADE,
    "add-random": MADE,
    "disable": ENTRY,
    "enable": ENTRY,
    "delete": {"protocol", "external_port", "via"},
    "other-ports": {"ports"},
    "local-ip": {"local_ip"},
    "report-server": {"report_server"},
    "doctor": {"host", "devices", "gateway", "external_ip", "write", "usable",
               "reachable", "failed_step", "hint", "protocols", "route",
               "ipv6_firewall"},
    "error": {"error"},
}
ERROR = {"code", "name", "message", "advice"}


def address_ok(value):
    return isinstance(value, dict) and set(value) == ADDRESS and (
        value["address"] is None or isinstance(value["address"], str))


def shape_problems(command, document):
    """What in the document differs from the command's shape; empty if none."""
    if not isinstance(document, dict):
        return [f"not an object: {document!r}"]
    problems = []
    if set(document) != SHAPES[command]:
        problems.append(f"members {sorted(document)} != {sorted(SHAPES[command])}")
    if "external_ip" in document and not address_ok(document["external_ip"]):
        problems.append(f"external_ip {document['external_ip']!r}")
    for entry in document.get("mappings", []):
        if set(entry) != ENTRY | {"index"}:
            problems.append(f"mapping {sorted(entry)}")
    if command == "doctor" and document.get("protocols") is not None:
        for name, answer in document["protocols"].items():
            if set(answer) != PROTOCOL or not address_ok(answer["external_ip"]):
                problems.append(f"protocols.{name} {answer!r}")
    if command == "doctor" and set(document.get("route", {})) != ROUTE:
        problems.append(f"route {document.get('route')!r}")
    if command == "doctor" and document.get("ipv6_firewall") is not None \
            and set(document["ipv6_firewall"]) != FIREWALL:
        problems.append(f"ipv6_firewall {document['ipv6_firewall']!r}")
    if command == "error" and set(document.get("error", {})) != ERROR:
        problems.append(f"error {document.get('error')!r}")
    return problems


def check_shape(label, command, document):
    problems = shape_problems(command, document)
    check(f"JSON shape of {label}", not problems, "; ".join(problems))
