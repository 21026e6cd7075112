#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# The names of the functions that a public header exports (declared with
# its export macro), one a line, sorted.
#   declared_functions.sh HEADER
set -euo pipefail
grep -v '^#' "$1" | grep -oE 'UPNPCLIENT_API [^(]*\b([A-Za-z_][A-Za-z0-9_]*)\(' |
    sed -E 's/.*[ *]([A-Za-z_][A-Za-z0-9_]*)\($/\1/' | sort
