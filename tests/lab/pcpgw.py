#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-3-Clause
"""A scripted PCP and NAT-PMP server for the lab, for what a real one does
not show: a lower epoch, refusals in every word, answers with a wrong nonce,
a late answer from another address, announcements on demand. It answers on
ADDR:5351 from a table (a JSON scenario) and records each request as a JSON
line. Nothing is forwarded: it only answers.

    pcpgw.py --addr IP [--other-addr IP] --scenario FILE --requests FILE

With an IPv6 --addr it speaks PCP over IPv6, as a firewall does: a grant's
external address is the request's own client address, and NAT-PMP gets no
answer (it is IPv4's alone). Announcements and "other_first" are IPv4's.

Scenario keys (all optional):
  "natpmp_only": true        answer PCP with NAT-PMP's "unsupported version"
  "epochs": [1000, 5, ...]   the epoch of the n-th answer (the last repeats);
                             default: seconds since start
  "map_result": 12           the result code of every MAP / NAT-PMP map
  "wrong_nonce": true        answer MAP with a nonce of its own
  "other_first": {"port": 40999, "then_ms": 800}
                             answer first from --other-addr (with that port),
                             then from ADDR after then_ms
  "announce_after_ms": 500   after the first MAP, an ANNOUNCE to 224.0.0.1:5350
  "announce_burst": {"count": 300, "over_ms": 3000}
                             after the first MAP, that many ANNOUNCEs spread over
                             over_ms, their epochs running backwards
  "assigned_port": 40000     the external port it grants (default: suggested)
  "silent": true             record every request, answer none
  "forged_first": {"count": 300, "then_ms": 400}
                             before each MAP answer, that many answers with a wrong
                             nonce from ADDR:5351 at once, the real one after then_ms
  "map_lifetime": 0          the lifetime of a MAP grant or a NAT-PMP mapping
                             (default: the one asked), as VPN servers grant 60
  "error_lifetime": 20       the lifetime of a MAP refusal (default: the one asked)
  "delete_zero_address": true
                             a deletion's answer carries sixteen zero bytes as its
                             external address
"""
import argparse
import json
import socket
import struct
import sys
import threading
import time

PORT = 5351
ANNOUNCE = ("224.0.0.1", 5350)
EXTERNAL = bytes([1, 2, 3, 4])
MAPPED = bytes(10) + b"\xff\xff"

args = argparse.ArgumentParser()
args.add_argument("--addr", required=True)
args.add_argument("--other-addr")
args.add_argument("--scenario", required=True)
args.add_argument("--requests", required=True)
options = args.parse_args()
IPV6 = ":" in options.addr
with open(options.scenario) as f:
    scenario = json.load(f)

start = time.monotonic()
answers = 0
lock = threading.Lock()


def epoch():
    global answers
    with lock:
        n = answers
        answers += 1
    epochs = scenario.get("epochs")
    if epochs:
        return epochs[min(n, len(epochs) - 1)]
    return int(time.monotonic() - start)


def record(sender, data):
    with open(options.requests, "a") as f:
        f.write(json.dumps({"from": f"{sender[0]}:{sender[1]}",
                            "bytes": data.hex(), "at": time.time()}) + "\n")


def pcp_answer(request):
    """The answer to a PCP request: header, and MAP's fields copied."""
    opcode = request[1] & 0x7F
    result = 0
    lifetime = struct.unpack("!I", request[4:8])[0]
    body = b""
    if opcode == 1 and len(request) >= 60:
        result = scenario.get("map_result", 0)
        asked = lifetime
        if result and "error_lifetime" in scenario:
            lifetime = scenario["error_lifetime"]
        elif not result and asked and "map_lifetime" in scenario:
            lifetime = scenario["map_lifetime"]
        nonce = request[24:36]
        if scenario.get("wrong_nonce"):
            nonce = bytes(b ^ 0x5A for b in nonce)
        suggested = struct.unpack("!H", request[42:44])[0]
        port = scenario.get("assigned_port", suggested) if asked else suggested
        address = (bytes(16) if not asked and scenario.get("delete_zero_address")
                   else request[8:24] if IPV6 else MAPPED + EXTERNAL)
        body = (nonce + request[36:40] + request[40:42] + struct.pack("!H", port)
                + address)
    elif opcode != 0:
        result = 4  # UNSUPP_OPCODE
    return (bytes([2, 0x80 | opcode, 0, result]) + struct.pack("!II", lifetime, epoch())
            + bytes(12) + body)


def natpmp_answer(request):
    opcode = request[1]
    if opcode == 0:
        return bytes([0, 0x80]) + struct.pack("!HI", 0, epoch()) + EXTERNAL
    internal, suggested, lifetime = struct.unpack("!HHI", request[4:12])
    port = scenario.get("assigned_port", suggested) if lifetime else 0
    if lifetime and "map_lifetime" in scenario:
        lifetime = scenario["map_lifetime"]
    return (bytes([0, 0x80 | opcode]) +
            struct.pack("!HIHHI", scenario.get("map_result", 0), epoch(), internal,
                        port, lifetime))


def answer(request):
    if len(request) < 2:
        return None
    if request[0] == 2:
        if scenario.get("natpmp_only"):
            return bytes([0, 0x80 | (request[1] & 0x7F)]) + struct.pack("!HI", 1, epoch())
        return pcp_answer(request)
    if request[0] == 0 and not IPV6:
        return natpmp_answer(request)
    return None


def announce_later(sock, delay, count=1, over_ms=0):
    time.sleep(delay / 1000)
    first = epoch() + 10 * count
    for n in range(count):
        # Each a little further back than the last.
        sock.sendto(bytes([2, 0x80, 0, 0]) + struct.pack("!II", 0, first - 10 * n)
                    + bytes(12), ANNOUNCE)
        if count > 1:
            time.sleep(over_ms / 1000 / count)
    print(f"announced {count}", flush=True)


main = socket.socket(socket.AF_INET6 if IPV6 else socket.AF_INET, socket.SOCK_DGRAM)
# A link-local address names its interface: fe80::1%eth0.
main.bind(socket.getaddrinfo(options.addr, PORT, main.family, socket.SOCK_DGRAM)[0][4])
if not IPV6:
    main.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF,
                    socket.inet_aton(options.addr))
other = None
if options.other_addr:
    other = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    other.bind((options.other_addr, PORT))
print(f"pcpgw on {options.addr}:{PORT}", flush=True)
announced = False
while True:
    data, sender = main.recvfrom(2048)
    record(sender, data)
    if scenario.get("silent"):
        continue
    reply = answer(data)
    if reply is None:
        continue
    is_map = data[0] == 2 and (data[1] & 0x7F) == 1
    first = scenario.get("other_first")
    forged = scenario.get("forged_first")
    if forged and is_map:
        wrong = bytearray(reply)
        wrong[24:36] = bytes(b ^ 0x5A for b in wrong[24:36])
        for _ in range(forged["count"]):
            main.sendto(bytes(wrong), sender)
        threading.Timer(forged["then_ms"] / 1000, main.sendto, (reply, sender)).start()
    elif first and is_map and other:
        fake = bytearray(reply)
        fake[42:44] = struct.pack("!H", first["port"])
        other.sendto(bytes(fake), sender)
        threading.Timer(first["then_ms"] / 1000, main.sendto, (reply, sender)).start()
    else:
        main.sendto(reply, sender)
    if is_map and not announced and "announce_after_ms" in scenario:
        announced = True
        threading.Thread(target=announce_later,
                         args=(main, scenario["announce_after_ms"]), daemon=True).start()
    burst = scenario.get("announce_burst")
    if is_map and not announced and burst:
        announced = True
        threading.Thread(target=announce_later,
                         args=(main, 0, burst["count"], burst["over_ms"]),
                         daemon=True).start()
