#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-3-Clause
"""Scriptable test gateway: shows what the lab's real gateway cannot.

It answers SSDP searches, serves one device description and answers SOAP
control requests from a scenario file, recording every request it gets.

    testgw.py --addr IP --port PORT --scenario FILE --requests FILE [--searches FILE]
              [--addr6 IPV6]    also serve HTTP on [IPV6]:PORT

Scenario (JSON object, every key optional):

    {
      "st":    [...],   search targets advertised; default: WANIPConnection:1
                        and InternetGatewayDevice:1; [] keeps it silent
      "uuid":  "...",   for the USN headers
      "notify": false,  send one ssdp:alive per target at start
      "unicast": "answer",   searches sent to the gateway's own address: "answer",
                             or "ignore" them
      "multicast": "answer", searches sent to the SSDP group: "answer" or "ignore"
      "multicast_delay": 0,  seconds before the answers to a multicast search
      "unicast_forged_from": [[IP, PORT], ...]
                        a rogue: each unicast search also gets an answer sent
                        from each of these local addresses (the gateway's own
                        address and port 1900 included), naming /forged.xml on
                        the gateway's address
      "hang": ["/hang1.xml", ...]
                        more locations on the gateway's address, named ahead of
                        the gateway's own in its answers to a multicast search
                        (for WANIPConnection:1), whose GET is read and never
                        answered: the connection stays open until the client
                        closes it
      "hang_unicast": false,  name them in the answers to a unicast search too
      "desc_path": "/rootDesc.xml",
      "description": "<?xml ...",        inline text, or
      "description_file": "path",        read as bytes (relative to the scenario)
                                         default: a minimal IGDv1 with
                                         WANIPConnection:1 at /ctl/IPConn and
                                         WANCommonInterfaceConfig:1 at /ctl/CmnIfCfg
      "description_pad": N,              N bytes of padding inside the root element
      "framing": "length",               how the description is sent: "length"
                                         (Content-Length), "chunked" (64 KiB
                                         chunks), "one_chunk" (a single chunk)
                                         or "close" (until the connection closes)
      "actions": {ACTION: ANSWER | [ANSWER, ...]},
      "table": {...}    a port-mapping table of the gateway's own (below)
    }

An ANSWER is an object with one of
    "response": [[name, value], ...]   u:<ACTION>Response with these elements, in order;
                                       a value {"cdata": TEXT} is written as a CDATA section
    "fault": CODE                      HTTP 500 with a UPnPError (optional
                                       "error_description" overrides the text)
    "drop": true                       close the connection without an answer
    "entries": [[[name, value], ...], ...]
                                       GetGenericPortMappingEntry by
                                       NewPortMappingIndex; past the end: fault 713
    "listing": true                    GetListOfPortMappings from the entries of
                                       GetGenericPortMappingEntry (its first answer),
                                       escaped in NewPortListing ("cdata": true: as
                                       CDATA): those of the protocol asked for whose
                                       port lies in the range, at most NewNumberOfPorts,
                                       in table order; an entry whose protocol or port
                                       no gateway could hold is in every page;
                                       "ignore_range": "start" lists as if
                                       NewStartPort were 0, "all" as if the range
                                       were 0-65535, as gateways that ignore it
and may add "delay": SECONDS before answering.  A list of answers is used one
per call, the last one repeating.  An action missing from the table gets fault 401.

Example:
    {"actions": {
       "GetExternalIPAddress": {"response": [["NewExternalIPAddress", "1.2.3.4"]]},
       "AddPortMapping": [{"fault": 725}, {"response": []}],
       "DeletePortMapping": {"delay": 2, "fault": 714},
       "GetStatusInfo": {"drop": true}}}

With "table", the gateway keeps mappings itself: AddPortMapping,
GetSpecificPortMappingEntry, GetGenericPortMappingEntry and DeletePortMapping
work on it (unless "actions" scripts them), with the lease quirks of real
routers, each key optional:

    "table": {
      "permanent_only": true,  a lease other than 0 gets fault 725
      "refuse_leases": true,   a lease other than 0 gets fault 402
      "max_lease": SECONDS,    a longer lease, and 0, is granted as SECONDS
      "drop_at_half": true,    a mapping with a lease is gone, silently, at
                               half of it
      "mappings": [{"port": P, "protocol": "TCP", "client": IP,
                    "internal_port": P, "lease": SECONDS}, ...]
                               held from the start
    }

A mapping with a lease is gone once the lease runs out; an entry reports the
seconds left of its lease, as miniupnpd does. An add over another client's
mapping gets fault 718; one over the same client's replaces it. GET /table
answers the live table as JSON: a list of {"protocol", "external_port",
"internal_client", "internal_port", "enabled", "description", "lease" (as
granted), "left" (seconds, null without a limit)}.

Each SOAP request appends one JSON line to the requests file:
    {"action": ..., "args": [[name, value], ...], "path": ..., "soapaction": ...}
and each M-SEARCH and description request one to the searches file:
    {"search": "unicast" | "multicast", "st": ..., "from": IP}   {"get": PATH}
"""
import argparse
import json
import math
import os
import signal
import socket
import socketserver
import struct
import sys
import threading
import time
import xml.etree.ElementTree as ET
from email.utils import formatdate
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from xml.sax.saxutils import escape

SSDP_GROUP, SSDP_PORT = "239.255.255.250", 1900
IP_PKTINFO = 8  # Linux; Python's socket module does not name it
SOAP_NS = "http://schemas.xmlsoap.org/soap/envelope/"
IP_CONN_1 = "urn:schemas-upnp-org:service:WANIPConnection:1"
IGD_1 = "urn:schemas-upnp-org:device:InternetGatewayDevice:1"
ERRORS = {401: "Invalid Action", 402: "Invalid Args", 501: "Action Failed",
          606: "Action not authorized", 713: "SpecifiedArrayIndexInvalid",
          714: "NoSuchEntryInArray", 718: "ConflictInMappingEntry",
          725: "OnlyPermanentLeasesSupported"}
XML_TYPE = 'text/xml; charset="utf-8"'

DEFAULT_DESC = f"""<?xml version="1.0"?>
<root xmlns="urn:schemas-upnp-org:device-1-0">
<specVersion><major>1</major><minor>0</minor></specVersion>
<device><deviceType>{IGD_1}</deviceType><friendlyName>Test Gateway</friendlyName>
<manufacturer>UPC Lab</manufacturer><modelName>Test Gateway</modelName>
<UDN>uuid:8d5e2c1a-0f3b-4e7d-a6c9-2b1e4f7a9c30</UDN>
<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType>
<UDN>uuid:8d5e2c1a-0f3b-4e7d-a6c9-2b1e4f7a9c31</UDN>
<serviceList><service>
<serviceType>urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1</serviceType>
<serviceId>urn:upnp-org:serviceId:WANCommonIFC1</serviceId>
<SCPDURL>/WANCfg.xml</SCPDURL><controlURL>/ctl/CmnIfCfg</controlURL>
<eventSubURL>/evt/CmnIfCfg</eventSubURL></service></serviceList>
<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType>
<UDN>uuid:8d5e2c1a-0f3b-4e7d-a6c9-2b1e4f7a9c32</UDN>
<serviceList><service><serviceType>{IP_CONN_1}</serviceType>
<serviceId>urn:upnp-org:serviceId:WANIPConn1</serviceId>
<SCPDURL>/IPConn.xml</SCPDURL><controlURL>/ctl/IPConn</controlURL>
<eventSubURL>/evt/IPConn</eventSubURL></service></serviceList>
</device></deviceList></device></deviceList></device></root>
"""


def envelope(body):
    return ('<?xml version="1.0"?>\r\n'
            f'<s:Envelope xmlns:s="{SOAP_NS}" '
            's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/">'
            f'<s:Body>{body}</s:Body></s:Envelope>\r\n').encode()


def fault_body(code, text):
    return ('<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring>'
            '<detail><UPnPError xmlns="urn:schemas-upnp-org:control-1-0">'
            f'<errorCode>{code}</errorCode><errorDescription>{escape(text)}'
            '</errorDescription></UPnPError></detail></s:Fault>')


def element(name, value):
    """One element of an answer, its value escaped or as a CDATA section."""
    if isinstance(value, dict):
        return f"<{name}><![CDATA[{value['cdata']}]]></{name}>"
    return f"<{name}>{escape(str(value))}</{name}>"


LISTING_NAMES = {"NewPortMappingDescription": "NewDescription",
                 "NewLeaseDuration": "NewLeaseTime"}


def port_listing(entries, args, ignored=None):
    """The PortMappingList document of the entries that a request asks for,
    with the part of its range named by ignored ("start", "all") left out."""
    want = dict(args)
    start, end = int(want["NewStartPort"]), int(want["NewEndPort"])
    if ignored in ("start", "all"):
        start = 0
    if ignored == "all":
        end = 65535
    protocol, room = want["NewProtocol"].upper(), int(want["NewNumberOfPorts"])
    items = []
    for entry in entries:
        fields = dict(entry)
        proto = fields.get("NewProtocol", "").upper()
        port = fields.get("NewExternalPort", "")
        of_protocol = proto not in ("TCP", "UDP") or proto == protocol
        in_range = not (port.isdigit() and int(port) <= 65535) or start <= int(port) <= end
        if of_protocol and in_range and len(items) < room:
            items.append("<p:PortMappingEntry>" + "".join(
                element("p:" + LISTING_NAMES.get(n, n), v) for n, v in entry)
                + "</p:PortMappingEntry>")
    return ('<p:PortMappingList xmlns:p="urn:schemas-upnp-org:gw:WANIPConnection">'
            + "".join(items) + "</p:PortMappingList>")


def local_name(tag):
    return tag.rsplit("}", 1)[-1]


def parse_action(body):
    """(action, service namespace, [[name, value], ...]) of a SOAP request."""
    action = ET.fromstring(body).find(f"{{{SOAP_NS}}}Body")[0]
    ns = action.tag[1:].split("}")[0] if action.tag.startswith("{") else ""
    return local_name(action.tag), ns, [[local_name(a.tag), a.text or ""] for a in action]


class Gateway:
    def __init__(self, scenario_path, requests_path, searches_path):
        with open(scenario_path) as f:
            self.sc = json.load(f)
        if "description_file" in self.sc:
            path = os.path.join(os.path.dirname(scenario_path), self.sc["description_file"])
            with open(path, "rb") as f:
                self.desc = f.read()
        else:
            self.desc = self.sc.get("description", DEFAULT_DESC).encode()
        pad = self.sc.get("description_pad", 0)
        if pad:
            end = self.desc.rindex(b"</root>")
            self.desc = self.desc[:end] + b"<pad>" + b"x" * pad + b"</pad>" + self.desc[end:]
        self.framing = self.sc.get("framing", "length")
        self.desc_path = self.sc.get("desc_path", "/rootDesc.xml")
        self.hang = self.sc.get("hang", [])
        self.st = self.sc.get("st", [IP_CONN_1, IGD_1])
        self.uuid = self.sc.get("uuid", "8d5e2c1a-0f3b-4e7d-a6c9-2b1e4f7a9c30")
        self.requests_path = requests_path
        self.searches_path = searches_path
        self.calls = {}
        self.lock = threading.Lock()
        self.table = MappingTable(self.sc["table"]) if "table" in self.sc else None

    def record(self, entry, path=None):
        with self.lock:
            with open(path or self.requests_path, "a") as f:
                f.write(json.dumps(entry) + "\n")

    def record_search(self, entry):
        if self.searches_path:
            self.record(entry, self.searches_path)

    def answer_for(self, action):
        """The scenario's answer to this call of action (None: not scripted)."""
        answers = self.sc.get("actions", {}).get(action)
        if not isinstance(answers, list):
            return answers
        with self.lock:
            n = self.calls[action] = self.calls.get(action, -1) + 1
        return answers[min(n, len(answers) - 1)]


class MappingTable:
    """The gateway's own mappings, with the lease quirks of the scenario."""

    def __init__(self, config):
        self.permanent_only = config.get("permanent_only", False)
        self.refuse_leases = config.get("refuse_leases", False)
        self.max_lease = config.get("max_lease")
        self.drop_at_half = config.get("drop_at_half", False)
        self.entries = {}  # (port text, protocol) -> entry, in order of adding
        self.lock = threading.Lock()
        for m in config.get("mappings", []):
            self.store(str(m["port"]), m.get("protocol", "TCP"), m["client"],
                       str(m.get("internal_port", m["port"])), "1",
                       m.get("description", ""), m.get("lease", 0))

    def store(self, port, protocol, client, internal_port, enabled, description, lease):
        now = time.monotonic()
        expires = now + lease if lease else None
        gone_at = now + lease / 2 if lease and self.drop_at_half else expires
        self.entries[(port, protocol)] = {
            "protocol": protocol, "external_port": port, "internal_client": client,
            "internal_port": internal_port, "enabled": enabled,
            "description": description, "lease": lease, "expires": expires,
            "gone_at": gone_at}

    def live(self):
        """The entries still held, after dropping the expired ones."""
        now = time.monotonic()
        for key, entry in list(self.entries.items()):
            if entry["gone_at"] is not None and now >= entry["gone_at"]:
                del self.entries[key]
        return list(self.entries.values())

    @staticmethod
    def left(entry):
        if entry["expires"] is None:
            return None
        return max(1, math.ceil(entry["expires"] - time.monotonic()))

    def fields(self, entry):
        left = self.left(entry)
        return [["NewInternalPort", entry["internal_port"]],
                ["NewInternalClient", entry["internal_client"]],
                ["NewEnabled", entry["enabled"]],
                ["NewPortMappingDescription", entry["description"]],
                ["NewLeaseDuration", str(left or 0)]]

    def snapshot(self):
        with self.lock:
            return [{"protocol": e["protocol"], "external_port": int(e["external_port"]),
                     "internal_client": e["internal_client"],
                     "internal_port": int(e["internal_port"]),
                     "enabled": e["enabled"] == "1", "description": e["description"],
                     "lease": e["lease"], "left": self.left(e)} for e in self.live()]

    def answer(self, action, args):
        """The answer to an action on the table; None for other actions."""
        a = dict(args)
        key = (a.get("NewExternalPort", ""), a.get("NewProtocol", ""))
        with self.lock:
            live = self.live()
            if action == "GetSpecificPortMappingEntry":
                entry = self.entries.get(key)
                return {"response": self.fields(entry)} if entry else {"fault": 714}
            if action == "GetGenericPortMappingEntry":
                index = a.get("NewPortMappingIndex", "")
                if not index.isdigit() or int(index) >= len(live):
                    return {"fault": 713}
                entry = live[int(index)]
                return {"response": [["NewRemoteHost", ""],
                                     ["NewExternalPort", entry["external_port"]],
                                     ["NewProtocol", entry["protocol"]]] + self.fields(entry)}
            if action == "DeletePortMapping":
                return {"response": []} if self.entries.pop(key, None) else {"fault": 714}
            if action != "AddPortMapping":
                return None
            lease = a.get("NewLeaseDuration", "")
            if not lease.isdigit():
                return {"fault": 402}
            lease = int(lease)
            if lease and self.permanent_only:
                return {"fault": 725}
            if lease and self.refuse_leases:
                return {"fault": 402}
            held = self.entries.get(key)
            if held and held["internal_client"] != a.get("NewInternalClient"):
                return {"fault": 718}
            if self.max_lease and (lease == 0 or lease > self.max_lease):
                lease = self.max_lease
            self.store(key[0], key[1], a.get("NewInternalClient", ""),
                       a.get("NewInternalPort", ""), a.get("NewEnabled", ""),
                       a.get("NewPortMappingDescription", ""), lease)
            return {"response": []}


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def server_bind(self):
        # HTTPServer's own server_bind looks its address up in DNS, which
        # stalls for seconds where no resolver answers.
        socketserver.TCPServer.server_bind(self)
        self.server_name, self.server_port = self.server_address[:2]


class Server6(Server):
    address_family = socket.AF_INET6


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "testgw/1.0"
    gw = None  # set in main()

    def address_string(self):
        return self.client_address[0]

    def log_message(self, fmt, *args):
        sys.stderr.write(f"{self.client_address[0]} {fmt % args}\n")

    def reply(self, status, body):
        self.send_response(status)
        self.send_header("Content-Type", XML_TYPE)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        try:
            self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError):
            pass  # the client stopped reading, as it may

    def do_GET(self):
        self.gw.record_search({"get": self.path})
        # As strict as a router's server: the Host header names this server.
        host, port = self.server.server_address[:2]
        if self.headers.get("Host") != f"{host}:{port}":
            self.reply(400, b"")
            return
        if self.path in self.gw.hang:
            self.hold()
        elif self.path == "/table" and self.gw.table:
            self.reply(200, json.dumps(self.gw.table.snapshot()).encode())
        elif self.path != self.gw.desc_path:
            self.reply(404, b"")
        elif self.gw.framing == "length":
            self.reply(200, self.gw.desc)
        else:
            self.send_description(self.gw.desc, self.gw.framing)

    def hold(self):
        """No answer at all: wait for the client to give up."""
        self.close_connection = True
        try:
            while self.connection.recv(4096):
                pass
        except OSError:
            pass

    def send_description(self, body, framing):
        """The description without a length: in chunks, or until the close."""
        self.send_response(200)
        self.send_header("Content-Type", XML_TYPE)
        if framing != "close":
            self.send_header("Transfer-Encoding", "chunked")
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        piece = len(body) if framing == "one_chunk" else 64 * 1024
        try:
            for start in range(0, len(body), piece):
                data = body[start:start + piece]
                if framing == "close":
                    self.wfile.write(data)
                else:
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
            if framing != "close":
                self.wfile.write(b"0\r\n\r\n")
        except (BrokenPipeError, ConnectionResetError):
            pass  # the client stopped reading, as it may

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        try:
            action, ns, args = parse_action(body)
        except (ET.ParseError, TypeError, IndexError):
            action, ns, args = None, "", []
        self.gw.record({"action": action, "args": args, "path": self.path,
                        "soapaction": self.headers.get("SOAPACTION")})
        ans = self.gw.answer_for(action) if action else {"fault": 402}
        if ans is None and self.gw.table:
            ans = self.gw.table.answer(action, args)
        ans = ans or {"fault": 401}
        time.sleep(ans.get("delay", 0))
        if ans.get("drop"):
            self.close_connection = True
            return
        if "entries" in ans:
            index, entries = dict(args).get("NewPortMappingIndex", ""), ans["entries"]
            ok = index.isdigit() and int(index) < len(entries)
            ans = {"response": entries[int(index)]} if ok else {"fault": 713}
        if ans.get("listing"):
            table = self.gw.sc["actions"]["GetGenericPortMappingEntry"]
            table = table[0] if isinstance(table, list) else table
            listing = port_listing(table["entries"], args, ans.get("ignore_range"))
            ans = {"response": [["NewPortListing",
                                 {"cdata": listing} if ans.get("cdata") else listing]]}
        if "fault" in ans:
            code = ans["fault"]
            text = ans.get("error_description", ERRORS.get(code, "Error"))
            self.reply(500, envelope(fault_body(code, text)))
        else:
            elems = "".join(element(n, v) for n, v in ans.get("response", []))
            self.reply(200, envelope(f'<u:{action}Response xmlns:u="{ns}">{elems}</u:{action}Response>'))


def ssdp_socket(addr):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("", SSDP_PORT))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                 struct.pack("4s4s", socket.inet_aton(SSDP_GROUP), socket.inet_aton(addr)))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(addr))
    # The destination of each datagram: the group, or our own address.
    s.setsockopt(socket.IPPROTO_IP, IP_PKTINFO, 1)
    return s


def ssdp_headers(gw, location, st, kind):
    return (f"CACHE-CONTROL: max-age=120\r\n{kind}: {st}\r\n"
            f"USN: uuid:{gw.uuid}::{st}\r\nLOCATION: {location}\r\n"
            "SERVER: Linux UPnP/1.1 testgw/1.0\r\n")


def search_answer(gw, location, target):
    return ("HTTP/1.1 200 OK\r\n" + ssdp_headers(gw, location, target, "ST")
            + f"DATE: {formatdate(usegmt=True)}\r\nEXT:\r\n\r\n").encode()


def destination(ancillary):
    """The header destination address of a datagram, from IP_PKTINFO."""
    for level, kind, data in ancillary:
        if level == socket.IPPROTO_IP and kind == IP_PKTINFO:
            return socket.inet_ntoa(data[8:12])  # ifindex, spec_dst, addr
    return None


def answer_search(gw, sock, location, st, peer, kind):
    named = kind == "multicast" or gw.sc.get("hang_unicast", False)
    if named and st in ("ssdp:all", IP_CONN_1):
        base = location[:location.index("/", len("http://"))]
        for path in gw.hang:
            sock.sendto(search_answer(gw, base + path, IP_CONN_1), peer)
    for target in gw.st if st == "ssdp:all" else [t for t in gw.st if t == st]:
        sock.sendto(search_answer(gw, location, target), peer)


def serve_ssdp(gw, gw_addr, sock, location, forged_location):
    forgers = []
    for addr, port in gw.sc.get("unicast_forged_from", []):
        if (addr, port) == (gw_addr, SSDP_PORT):
            # A socket of that address would take the searches from ours.
            forgers.append(sock)
            continue
        f = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        f.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        f.bind((addr, port))
        forgers.append(f)
    while True:
        data, ancillary, _, peer = sock.recvmsg(2048, socket.CMSG_SPACE(12))
        lines = data.decode("latin-1").split("\r\n")
        if not lines[0].startswith("M-SEARCH"):
            continue
        st = next((l.split(":", 1)[1].strip() for l in lines if l.upper().startswith("ST:")), "")
        kind = "multicast" if destination(ancillary) == SSDP_GROUP else "unicast"
        gw.record_search({"search": kind, "st": st, "from": peer[0]})
        if kind == "unicast":
            for f in forgers:
                f.sendto(search_answer(gw, forged_location, st), peer)
        if gw.sc.get(kind, "answer") == "ignore":
            continue
        delay = gw.sc.get("multicast_delay", 0) if kind == "multicast" else 0
        threading.Timer(delay, answer_search, (gw, sock, location, st, peer, kind)).start()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--addr", required=True)
    p.add_argument("--port", type=int, default=5000)
    p.add_argument("--scenario", required=True)
    p.add_argument("--requests", required=True)
    p.add_argument("--searches")
    p.add_argument("--addr6")
    a = p.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))

    gw = Handler.gw = Gateway(a.scenario, a.requests, a.searches)
    location = f"http://{a.addr}:{a.port}{gw.desc_path}"
    sock = ssdp_socket(a.addr)
    server = Server((a.addr, a.port), Handler)
    if a.addr6:
        threading.Thread(target=Server6((a.addr6, a.port), Handler).serve_forever,
                         daemon=True).start()
    forged_location = f"http://{a.addr}:{a.port}/forged.xml"
    threading.Thread(target=serve_ssdp, args=(gw, a.addr, sock, location, forged_location),
                     daemon=True).start()
    if gw.sc.get("notify"):
        for target in gw.st:
            msg = (f"NOTIFY * HTTP/1.1\r\nHOST: {SSDP_GROUP}:{SSDP_PORT}\r\n"
                   + ssdp_headers(gw, location, target, "NT") + "NTS: ssdp:alive\r\n\r\n")
            sock.sendto(msg.encode(), (SSDP_GROUP, SSDP_PORT))
    print(f"testgw: {location}", file=sys.stderr, flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
