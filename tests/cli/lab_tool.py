# SPDX-License-Identifier: BSD-3-Clause
"""What the tool's lab tests share: running the tool (its path is the
script's first argument) and the lab's control script, and reading the
tool's text and JSON output."""
import json
import os
import subprocess
import sys

from checks import check

TOOL = sys.argv[1]
LAB_CTL = os.environ["LAB_CTL"]
# Discovery of a gateway that answers takes about a second; one that never
# does, about 100 s.
LIMIT = 120


def tool(*args):
    result = subprocess.run([TOOL, *args], capture_output=True, text=True,
                            timeout=LIMIT, stdin=subprocess.DEVNULL)
    return result.returncode, result.stdout, result.stderr


def json_out(*args):
    """The tool's status under --json, its document (stdout's, else the
    error object on stderr; None when neither parses) and its stderr."""
    code, out, err = tool("--json", *args)
    try:
        return code, json.loads(out or err), err
    except ValueError:
        return code, None, err


def fails(args, message):
    """Status 1, nothing on stdout, and the one message on stderr."""
    code, out, err = tool(*args)
    check(f"{' '.join(args)} -> 1: {message}",
          code == 1 and out == "" and err == f"upnpclient: {message}\n",
          f"status {code}, stdout {out!r}, stderr {err!r}")


def ctl(*args):
    return subprocess.run([LAB_CTL, *args], capture_output=True, text=True,
                          timeout=LIMIT, check=True).stdout


def text_fields(text):
    """The "name: value" lines of text output as a dict."""
    return dict((name, value.strip()) for name, value in
                (line.split(":", 1) for line in text.splitlines()))
