#!/bin/bash
# SPDX-License-Identifier: BSD-3-Clause
# The bash completion offers the tool's commands as its help lists them,
# the options, a command's own options and the protocol words.
#   completion_test.sh UPNPCLIENT COMPLETION_FILE     (as root, for unshare)
set -euo pipefail
tool=$1 completion=$2
fail() { echo "FAIL $*" >&2; exit 1; }

# What the completion offers for a command line whose last word is the
# one being completed.
offered() {
  bash -c 'source "$0"; complete -p upnpclient >/dev/null || exit 1
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _upnpclient; echo "${COMPREPLY[*]}"' \
    "$completion" upnpclient "$@"
}

help=$(unshare -n "$tool" --help)
commands=$(sed -n '/^Commands:/,/^$/s/^  \([a-z-]*\) .*/\1/p' <<<"$help" | xargs)
[ -n "$commands" ] || fail "no commands in the tool's help"
[ "$(offered "")" = "$commands" ] || fail "offers '$(offered "")', the help lists '$commands'"
echo "ok   every command of the help, in its order"

options=$(sed -n '/^Options:/,/^$/p' <<<"$help" | grep -oE '^  (-[a-zA-Z], )?--[a-z-]+' | tr -d , | xargs)
[ "$(offered --json -)" = "$options" ] || fail "offers '$(offered --json -)' for options, the help lists '$options'"
[[ $(offered doctor --w) == --write && -z $(offered list --w) ]] ||
  fail "doctor's --write: '$(offered doctor --w)', list's: '$(offered list --w)'"
[[ $(offered keep 80 tcp --interv) == --interval && -z $(offered add --interv) &&
   $(offered keep 80 tcp --l) == --lease ]] ||
  fail "keep's --interval: '$(offered keep 80 tcp --interv)', add's: '$(offered add --interv)'"
[[ $(offered add 80 tcp --) == *"--lease --replace" && -z $(offered keep 80 tcp --r) ]] ||
  fail "add's --lease and --replace: '$(offered add 80 tcp --)', keep's: '$(offered keep 80 tcp --r)'"
echo "ok   the tool's options, and each command's own only for it"

cases=(
  "tcp udp|keep 80 "
  "tcp udp|keep 80 tcp 9000 "
  "tcp udp|keep 80 tcp 81 9000 "
  "tcp|--json add 8080 t"
  "udp|holder 53 U"
  "|list "
  "|keep 80 tcp --interval "
  "|add 80 tcp --lease "
  "tcp udp|add --lease 60 80 "
  "|--host-ip "
  "|--gateway "
  "lo|--interface lo"
  "tcp udp|--interface lo --gateway 10.2.0.1 keep 80 "
  "|--timeout "
  "tcp udp|--timeout 3 keep 80 "
  "auto upnp pcp natpmp|--protocol "
  "pcp|add --protocol p"
  "tcp udp|--protocol pcp add 80 "
  "disable delete doctor|--host-ip 10.0.0.2 d"
  "enable|--host-ip 10.0.0.2 en"
  "holder|help h"
  "|help add "
)
for case in "${cases[@]}"; do
  expected=${case%%|*} line=${case#*|}
  read -ra words <<<"$line"
  [[ $line == *" " ]] && words+=("")
  got=$(offered "${words[@]}")
  [ "$got" = "$expected" ] || fail "'upnpclient $line' offers '$got', not '$expected'"
done
echo "ok   protocols after a port, nothing where a value of the user's own goes"
echo "3 passed, 0 failed"
