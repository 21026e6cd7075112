# SPDX-License-Identifier: BSD-3-Clause
"""The pass/fail bookkeeping of the tool's test scripts."""
import sys

_counts = {"passed": 0, "failed": 0}


def check(name, condition, detail=""):
    outcome = "passed" if condition else "failed"
    _counts[outcome] += 1
    print(f"ok   {name}" if condition else f"FAIL {name} {detail}")


def finish():
    print(f"{_counts['passed']} passed, {_counts['failed']} failed")
    sys.exit(1 if _counts["failed"] else 0)
