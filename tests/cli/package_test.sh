#!/bin/bash
# SPDX-License-Identifier: BSD-3-Clause
# Builds the Debian package from the build directory and checks what it
# holds and what it depends on.
#   package_test.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d /tmp/upc-deb.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work" >/dev/null
deb=$(echo "$work"/*.deb)
[ -f "$deb" ] || fail "no package built"
depends=$(dpkg-deb -f "$deb" Depends)
[[ $depends == *libupnp* ]] || fail "Depends does not name libupnp: $depends"
contents=$(dpkg-deb -c "$deb")
for path in bin/upnpclient include/upnpclient.h include/upnpclient.hpp \
    include/upnpclient-platform.h include/upnpclient-platform-standin.h \
    bash-completion/completions/upnpclient \
    libupnpclient.so.1 libupnpclient-platform.so.1 pkgconfig/upnpclient.pc \
    cmake/upnpclient/upnpclientConfig.cmake man1/upnpclient.1; do
  [[ $contents == *"/$path"* ]] || fail "the package lacks $path"
done
echo "ok   $(basename "$deb"): Depends: $depends"
echo "1 passed, 0 failed"
