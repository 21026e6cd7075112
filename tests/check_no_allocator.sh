#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# The library allocates nothing of its own on the heap: it imports neither
# the C allocator nor operator new. (The stack's documents are the stack's;
# free() it may call, for a buffer that the stack allocated for it.)
set -euo pipefail
imports=$(nm -D --undefined-only "$1" | awk '{print $2}' | sed 's/@.*//')
if grep -x -E 'malloc|calloc|realloc|strdup|strndup|_Znwm|_Znam|_ZnwmRKSt9nothrow_t' <<<"$imports"; then
    echo "the library calls an allocator" >&2
    exit 1
fi
echo "no allocator imported"
