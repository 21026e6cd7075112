#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# The names of the functions that the public headers export (declared with
# their export macro), one a line, sorted.
#   declared_functions.sh HEADER...
set -euo pipefail
cat "$@" | grep -v '^#' | grep -oE 'UPNPCLIENT_API [^(]*\b([A-Za-z_][A-Za-z0-9_]*)\(' |
    sed -E 's/.*[ *]([A-Za-z_][A-Za-z0-9_]*)\($/\1/' | sort
