#!/bin/bash
# SPDX-License-Identifier: BSD-3-Clause
# Installs the build into a temporary prefix and builds the example against
# it both ways, with pkg-config and with find_package(upnpclient); runs
# everything it built inside `unshare -n`, where nothing can be sent.
#   install_test.sh BUILD_DIR SOURCE_DIR        (as root, for unshare)
set -euo pipefail
build=$1 source=$2
work=$(mktemp -d /tmp/upc-install.XXXXXX)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "FAIL $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
pc=$(find "$prefix" -name upnpclient.pc)
[ -n "$pc" ] || fail "no upnpclient.pc installed"
export PKG_CONFIG_PATH=${pc%/*}
libdir=$(pkg-config --variable=libdir upnpclient)
includedir=$(pkg-config --variable=includedir upnpclient)

for file in "$includedir/upnpclient.h" "$includedir/upnpclient.hpp" \
    "$prefix/bin/upnpclient" "$prefix/share/man/man1/upnpclient.1.gz" \
    "$prefix/share/man/man3/upnpclient.3.gz" "$prefix/share/man/man3/QUVOUpnpPortMappingAdd.3.gz" \
    "$prefix/share/doc/upnpclient/LICENSE" "$prefix/share/doc/upnpclient/CHANGELOG.md" \
    "$libdir/cmake/upnpclient/upnpclientConfig.cmake"; do
  [ -f "$file" ] || fail "not installed: $file"
done
# The Debian form of the licence and changelog is for the packages only.
[ ! -e "$prefix/share/doc/upnpclient/copyright" ] || fail "a plain install has the packages' copyright file"
cmp -s "$source/LICENSE" "$prefix/share/doc/upnpclient/LICENSE" || fail "the installed LICENSE differs"
for library in upnpclient upnpclient-platform; do
  soname=$(readelf -d "$libdir/lib$library.so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  [ "$soname" = "lib$library.so.1" ] || fail "lib$library.so has soname '$soname'"
  [ -e "$libdir/$soname" ] || fail "no $libdir/$soname"
done
echo "ok   installed: libraries with sonames, headers, tool, man pages, licence, changelog, pkg-config, CMake package"

# The loader, and the linker for the library's own dependencies, look in
# the prefix as they would in a system directory.
export LD_LIBRARY_PATH=$libdir
mkdir "$work/by-pkg-config"
make -s -C "$work/by-pkg-config" -f "$source/examples/Makefile" VPATH="$source/examples"
cmake -S "$source/examples" -B "$work/by-cmake" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/by-cmake" >/dev/null
echo "ok   the example builds with pkg-config and with find_package"

expected="report server: $(unshare -n "$prefix/bin/upnpclient" report-server)
local address: none (no default route)"
for example in "$work/by-pkg-config/local_facts" "$work/by-cmake/local_facts"; do
  readelf -d "$example" | grep -q 'NEEDED.*\[libupnpclient\.so\.1\]' ||
    fail "$example does not link libupnpclient.so.1"
  output=$(unshare -n "$example")
  [ "$output" = "$expected" ] || fail "$example printed: $output"
done
echo "ok   both builds of the example run and agree with the installed tool"
echo "3 passed, 0 failed"
