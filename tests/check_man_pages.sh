#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Every manual page renders without a warning, and every function that the
# public headers export opens a page of section 3 in the build's man folder.
#   check_man_pages.sh HEADER[:HEADER...] MAN_DIR PAGE...
set -euo pipefail
IFS=: read -ra headers <<<"$1"
mandir=$2
shift 2
failed=0
for page in "$@"; do
    warnings=$({ groff -ww -man -z "$page"; MANWIDTH=80 man -l "$page" >/dev/null; } 2>&1)
    if [ -n "$warnings" ]; then
        echo "FAIL $page: $warnings"
        failed=1
    fi
done
functions=$("$(dirname "$0")/declared_functions.sh" "${headers[@]}")
for function in $functions; do
    if ! MANPATH=$mandir man -w 3 "$function" >/dev/null 2>&1; then
        echo "FAIL man 3 $function opens no page"
        failed=1
    fi
done
echo "checked $# pages and the pages of $(echo "$functions" | wc -l) functions"
exit $failed
