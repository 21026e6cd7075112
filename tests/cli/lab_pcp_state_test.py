#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-3-Clause
"""The tool's PCP records (its state folder) against miniupnpd with UPnP
switched off: a delete whose record is missing or not what the tool wrote
sends nothing and fails, and the router keeps the mapping until the true
record is back; a state folder that others could write is refused; links
at a record's names are replaced, never written through.

    tests/lab/lab.sh run --pcp-only tests/cli/lab_pcp_state_test.py UPNPCLIENT
"""
import os
import shutil
import stat
import subprocess
import tempfile

from checks import check, finish
from lab_tool import TOOL, ctl

HOST_IP = os.environ["LAB_HOST_IP"]
GATEWAY_IP = os.environ["LAB_GATEWAY_IP"]
LAB_DIR = os.environ["LAB_DIR"]
STATE = os.path.join(tempfile.mkdtemp(dir=LAB_DIR), "state")
os.environ["UPNPCLIENT_STATE_DIR"] = STATE
# Someone who is not root, the user under test.
OTHER_USER = 65534
# A run that sends nothing past the probe ends in well under a second; one
# that waits on what lies at a record's name never does.
LIMIT = 60

ONLY_ITS_NONCE = ("nothing was sent, since the gateway deletes a mapping only "
                  "for the nonce and internal port that made it")
FIX_FOLDER = ("upnpclient keeps its records only in a folder that this "
              "user owns and no one else can write; put that right, or name "
              "another folder in UPNPCLIENT_STATE_DIR")


def tool(*args):
    """Status, stdout and stderr; status None when the tool hangs."""
    try:
        result = subprocess.run([TOOL, *args], capture_output=True, text=True,
                                timeout=LIMIT, stdin=subprocess.DEVNULL)
    except subprocess.TimeoutExpired:
        return None, "", f"still running after {LIMIT} s"
    return result.returncode, result.stdout, result.stderr


def record_of(port, protocol="udp"):
    return os.path.join(STATE, f"pcp-{GATEWAY_IP}-{protocol}-{port}")


def held(port):
    """The gateway's own rule for the port: to where it forwards, or None."""
    for line in ctl("gateway", "rules").splitlines():
        if f"dport {port} " in line:
            return line.split(" to ")[-1].strip()
    return None


def mode_of(path):
    return stat.S_IMODE(os.lstat(path).st_mode)


def add(port, internal, flag="pcp"):
    code, out, err = tool("--protocol", flag, "add", str(port), "udp",
                          str(internal))
    check(f"add {port} -> {internal} over {flag}",
          code == 0 and err == "" and held(port) == f"{HOST_IP}:{internal}",
          f"{code} {out!r} {err!r} {held(port)!r}")


def refused(name, args, message):
    """Status 1 at once, nothing on stdout, the one message on stderr."""
    code, out, err = tool(*args)
    check(f"{name}: {' '.join(args)} -> 1: {message}",
          code == 1 and out == "" and err == f"upnpclient: {message}\n",
          f"status {code}, stdout {out!r}, stderr {err!r}")


def deleted(name, port, flag="pcp"):
    code, out, err = tool("--protocol", flag, "delete", str(port), "udp")
    check(f"{name}: delete {port} -> 0, and the gateway forwards it no more",
          code == 0 and err == "" and held(port) is None
          and not os.path.lexists(record_of(port)),
          f"{code} {out!r} {err!r} {held(port)!r}")


# --- delete: only with the record that add wrote ------------------------------
# Each mapping goes to another internal port than its external one: a
# delete that guessed would name a mapping that the server does not hold,
# and be answered SUCCESS for nothing.
def remove(path):
    os.remove(path)


def remove_folder(path):
    shutil.rmtree(STATE)


def other_text(path):
    with open(path, "w") as f:
        f.write("nonce 00\n")


def fifo(path):
    os.remove(path)
    os.mkfifo(path, 0o600)


def link(path):
    os.rename(path, path + ".kept")
    os.symlink(path + ".kept", path)


def readable(path):
    os.chmod(path, 0o644)


def no_record(path):
    return (f"upnpclient has no record of making it (there is no {path}); "
            f"{ONLY_ITS_NONCE}: delete it with the program that made it or in "
            "the router's settings, or let its lease run out")


def not_ours(what):
    return lambda path: (
        f"{path} is {what}, not a record that upnpclient wrote; "
        f"{ONLY_ITS_NONCE}: remove that file, then delete the mapping in the "
        "router's settings or let its lease run out")


CASES = [
    ("no record", remove, no_record, "pcp"),
    ("no record, over NAT-PMP", remove, no_record, "natpmp"),
    ("no state folder", remove_folder, no_record, "pcp"),
    ("another text", other_text, not_ours("not in upnpclient's format"), "pcp"),
    ("a FIFO", fifo, not_ours("not a regular file"), "pcp"),
    ("a link to the record", link, not_ours("a symbolic link"), "pcp"),
    ("a record that others can read", readable,
     not_ours("open to other users"), "pcp"),
]
for index, (name, spoil, message, flag) in enumerate(CASES):
    port, internal = 41000 + index, 5000 + index
    add(port, internal, flag)
    path = record_of(port)
    with open(path) as f:
        written = f.read()
    spoil(path)
    refused(name, ["--protocol", flag, "delete", str(port), "udp"],
            f"could not delete UDP port {port}: {message(path)}")
    check(f"{name}: the gateway still forwards {port} to {internal}",
          held(port) == f"{HOST_IP}:{internal}", repr(held(port)))
    # With the record that add wrote back in its place, delete does it.
    if os.path.lexists(path):
        os.remove(path)
    os.makedirs(STATE, mode=0o700, exist_ok=True)
    with open(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600),
              "w") as f:
        f.write(written)
    deleted(name, port, flag)

# --- the state folder ---------------------------------------------------------
shutil.rmtree(STATE)
add(41100, 5100)
check("a missing state folder is created for its user alone, each record too",
      mode_of(STATE) == 0o700 and mode_of(record_of(41100)) == 0o600,
      f"{mode_of(STATE):o} {mode_of(record_of(41100)):o}")

for name, spoil, why in (
        ("another user's state folder",
         lambda: os.chown(STATE, OTHER_USER, OTHER_USER),
         f"belongs to another user (uid {OTHER_USER})"),
        ("a state folder that its group can write",
         lambda: os.chmod(STATE, 0o770),
         "can be written by others than its owner (mode 0770)")):
    spoil()
    unsafe = f"the state folder {STATE} {why}: {FIX_FOLDER}; nothing was sent"
    refused(name, ["--protocol", "pcp", "add", "41101", "udp", "5101"],
            f"could not map UDP port 41101: {unsafe}")
    check(f"{name}: the refused add mapped nothing", held(41101) is None,
          repr(held(41101)))
    refused(name, ["--protocol", "pcp", "delete", "41100", "udp"],
            f"could not delete UDP port 41100: {unsafe}")
    check(f"{name}: the refused delete left the mapping",
          held(41100) == f"{HOST_IP}:5100", repr(held(41100)))
    os.chown(STATE, os.geteuid(), os.getegid())
    os.chmod(STATE, 0o700)
deleted("the folder put right", 41100)

# --- links at a record's names ------------------------------------------------
victim = os.path.join(LAB_DIR, "victim")
with open(victim, "w") as f:
    f.write("precious\n")
# The record's own name, and the name of the temporary file that add once
# wrote through.
for name in (record_of(41200), record_of(41200) + ".new"):
    os.symlink(victim, name)
add(41200, 5200)
with open(victim) as f:
    kept = f.read()
check("links at the record's names: what they point to is not written",
      kept == "precious\n", repr(kept))
check("links at the record's names: the record replaces its link",
      stat.S_ISREG(os.lstat(record_of(41200)).st_mode))
deleted("links at the record's names", 41200)
finish()
