#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# The shared library exports exactly the functions that the public headers
# declare, under their plain C names.
#   check_exports.sh LIBRARY HEADER...
set -euo pipefail
library=$1
shift
declared=$("$(dirname "$0")/declared_functions.sh" "$@")
exported=$(nm -D --defined-only "$library" | awk '{print $3}' | sort)
if [ "$declared" != "$exported" ]; then
    diff <(echo "$declared") <(echo "$exported") || true
    echo "exports differ from the header's declarations" >&2
    exit 1
fi
echo "$(echo "$exported" | wc -l) exports match the headers"
