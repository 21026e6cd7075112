#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Every tracked file names its licence near its top, except the files that
# REUSE.toml annotates because they cannot carry a comment.
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"
missing=0
while IFS= read -r -d '' file; do
    case $file in
    LICENSE | tests/fuzz/corpus/* | bench/results/*.png) continue ;;
    esac
    if ! head -n 3 -- "$file" | grep -q 'SPDX-License-Identifier: BSD-3-Clause'; then
        echo "no SPDX line near the top of $file" >&2
        missing=1
    fi
done < <(git ls-files -z)
exit $missing
