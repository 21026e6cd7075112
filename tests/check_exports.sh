#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# The shared library exports exactly the functions that the public header
# declares, under their plain C names.
set -euo pipefail
library=$1
header=$2
declared=$("$(dirname "$0")/declared_functions.sh" "$header")
exported=$(nm -D --defined-only "$library" | awk '{print $3}' | sort)
if [ "$declared" != "$exported" ]; then
    diff <(echo "$declared") <(echo "$exported") || true
    echo "exports differ from the header's declarations" >&2
    exit 1
fi
echo "$(echo "$exported" | wc -l) exports match the header"
