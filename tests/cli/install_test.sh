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
    "$includedir/upnpclient-platform.h" "$includedir/upnpclient-platform-standin.h" \
    "$includedir/upnpclient-pcp.h" "$includedir/upnpclient-pcp.hpp" \
    "$includedir/upnpclient-mapping.h" "$includedir/upnpclient-mapping.hpp" \
    "$includedir/upnpclient-pinhole.h" "$prefix/share/man/man3/QUVOUpnpPinholeAdd.3.gz" \
    "$prefix/share/man/man3/QUVOPcpPortMappingAdd.3.gz" \
    "$prefix/share/man/man3/upnpclient-mapping.3.gz" \
    "$prefix/bin/upnpclient" "$prefix/share/man/man1/upnpclient.1.gz" \
    "$prefix/share/man/man3/upnpclient.3.gz" "$prefix/share/man/man3/QUVOUpnpPortMappingAdd.3.gz" \
    "$prefix/share/doc/upnpclient/LICENSE" "$prefix/share/doc/upnpclient/CHANGELOG.md" \
    "$prefix/share/bash-completion/completions/upnpclient" \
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
echo "ok   installed: libraries with sonames, headers, tool, man pages, completion, licence, changelog, pkg-config, CMake package"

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

# keep_port in a namespace without a route: the service finds no gateway,
# says so, and SIGINT ends it with nothing left behind.
expected="failed via auto: :8080 -> :8080 (no gateway, 0)
stopped via auto: :8080 -> :8080 (nothing left on the router)"
for example in "$work/by-pkg-config/keep_port" "$work/by-cmake/keep_port"; do
  out=$work/keep_port.out
  : >"$out"
  unshare -n bash -c '"$0" 8080 tcp >"$1" & pid=$!
    for ((i = 0; i < 300; i++)); do grep -q "^failed" "$1" && break; sleep 0.1; done
    kill -INT "$pid"; wait "$pid"' "$example" "$out" || fail "$example ended with $?"
  [ "$(cat "$out")" = "$expected" ] || fail "$example printed: $(cat "$out")"
done
echo "ok   both builds of keep_port say that there is no gateway and stop at SIGINT"

# A host's own platform library builds against the installed contract
# alone, and the library links against it in the stand-in's place.
cat >"$work/host_platform.c" <<'EOF_C'
#include <stdio.h>
#include <upnpclient-platform.h>
int QUVOPFDLog(int level, const char *format, const char *module, int line, ...) {
    (void)format;
    return fprintf(stderr, "host:%d:%s:%d\n", level, module, line) < 0 ? -1 : 0;
}
int QUVONetDefaultGatewayGet(char *szGateway, int bufSize) {
    return snprintf(szGateway, (size_t)bufSize, "%s", "10.1.2.1") < bufSize ? 0 : -1;
}
int QUVONetIFGetInfoEx(const char *szIfName, int flags, QUVO_NET_IFINFO *pInfo) {
    (void)szIfName; (void)flags; (void)pInfo; return -1;
}
int QUVOIsExternalIP(const char *szIP) { return szIP != NULL; }
int QLIBCStrTrimSpace(char *szText, int flags) { (void)szText; (void)flags; return 0; }
int QLIBCFileGetKeyValue(const char *szPath, const char *szKey, char *szValue, int valueSize, int flags) {
    (void)szPath; (void)szKey; (void)flags;
    if (valueSize > 0) szValue[0] = '\0';
    return -1;
}
int QLIBCErrSetEx(int code, const char *szFile, int line) { (void)code; (void)szFile; (void)line; return 0; }
int QLIBCErrGet(void) { return QUVO_ERR_BAD_PARAMETERS; }
const char *QLIBCErrorGetFile(void) { return "host"; }
int QLIBCErrorGetLine(void) { return 1; }
EOF_C
mkdir "$work/host"
cc -std=c99 -Wall -Wextra -Werror -pedantic -shared -fPIC -I"$includedir" \
  -Wl,-soname,libupnpclient-platform.so.1 -o "$work/host/libupnpclient-platform.so.1" \
  "$work/host_platform.c"
output=$(LD_LIBRARY_PATH=$work/host:$libdir unshare -n "$work/by-cmake/local_facts" 2>&1)
[[ $output == *"host:3:libupnpclient:"* && $output == *"local address: none"* ]] ||
  fail "the example with the host's platform library printed: $output"
# doctor works with any platform library: it passes the host step on the
# host's facts and goes on to discovery (which this empty namespace ends;
# its loopback is up, so that --host-ip names an address of this host).
output=$(LD_LIBRARY_PATH=$work/host:$libdir timeout 5 unshare -n \
  sh -c 'ip link set lo up && exec "$@"' sh "$prefix/bin/upnpclient" \
  --host-ip 127.0.0.1 doctor 2>&1) && fail "doctor found a gateway in an empty namespace: $output"
[[ $output == *"ok    host: 127.0.0.1, default gateway 10.1.2.1"* ]] ||
  fail "the tool with the host's platform library printed: $output"
echo "ok   a host's platform library builds against the installed contract and takes the stand-in's place"
echo "5 passed, 0 failed"
