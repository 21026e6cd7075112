#!/bin/bash
# SPDX-License-Identifier: BSD-3-Clause
# Builds the Debian packages (scripts/package) and checks them: what each
# holds and depends on; that they install on this machine; that the example
# builds against them with pkg-config and with find_package and runs, and
# the tool runs, inside `unshare -n`; and that removing them leaves no file
# behind. As root. Refuses to start when one of the packages is installed
# already, and removes them again on every way out.
#   package_test.sh SOURCE_DIR VERSION
set -euo pipefail
source=$1 version=$2
abi=${version%%.*}
libs=libupnpclient$abi
packages=(upnpclient libupnpclient-dev "$libs")
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
libdir=/usr/lib/$multiarch
work=$(mktemp -d /tmp/upc-deb.XXXXXX)
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
unset LD_LIBRARY_PATH PKG_CONFIG_PATH CMAKE_PREFIX_PATH
# grep -q reads from here-strings below, never from a pipe: with pipefail,
# a producer that it cuts short would turn a match into a failure.
passed=0
fail() { echo "FAIL $*" >&2; exit 1; }
ok() { echo "ok   $*"; passed=$((passed + 1)); }
present() {  # dpkg knows the package in any state but not-installed
    local status
    status=$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null || true)
    [ -n "$status" ] && [ "$status" != not-installed ]
}

for package in "${packages[@]}"; do
    present "$package" && fail "$package is installed already; remove it first (dpkg --purge ${packages[*]})"
done

"$source/scripts/package" "$work/out" >/dev/null
deb() { echo "$work/out/${1}_${version}_$arch.deb"; }
for package in "${packages[@]}"; do
    [ -f "$(deb "$package")" ] || fail "no package $(basename "$(deb "$package")")"
done

# --- what each package holds and needs ----------------------------------
expect_files() {  # expect_files PACKAGE PATH...
    local package=$1 contents
    shift
    contents=$(dpkg-deb -c "$(deb "$package")" | awk '{print $6}' | sed 's|^\./|/|')
    for path in "$@" "/usr/share/doc/$package/copyright" "/usr/share/doc/$package/changelog.gz"; do
        grep -qxF "$path" <<<"$contents" || fail "$package lacks $path"
    done
    if grep -E '^/usr/local/|^/usr/lib/[^/]*\.so' <<<"$contents"; then
        fail "$package has files outside Debian's folders"
    fi
}
expect_files "$libs" "$libdir/libupnpclient.so.$abi" "$libdir/libupnpclient-platform.so.$abi" \
    "$libdir/libupnpclient.so.$version" "$libdir/libupnpclient-platform.so.$version"
expect_files libupnpclient-dev /usr/include/upnpclient.h /usr/include/upnpclient.hpp \
    /usr/include/upnpclient-platform.h /usr/include/upnpclient-platform-standin.h \
    /usr/include/upnpclient-pcp.h /usr/include/upnpclient-pcp.hpp \
    /usr/include/upnpclient-mapping.h /usr/include/upnpclient-mapping.hpp \
    /usr/include/upnpclient-pinhole.h /usr/share/man/man3/QUVOUpnpPinholeAdd.3.gz \
    /usr/share/man/man3/QUVOPcpPortMappingAdd.3.gz /usr/share/man/man3/QUVOMappingStart.3.gz \
    "$libdir/libupnpclient.so" "$libdir/libupnpclient-platform.so" \
    "$libdir/pkgconfig/upnpclient.pc" "$libdir/cmake/upnpclient/upnpclientConfig.cmake" \
    /usr/share/man/man3/upnpclient.3.gz /usr/share/man/man3/upnpclient++.3.gz \
    /usr/share/man/man3/QUVOUpnpPortMappingAdd.3.gz
expect_files upnpclient /usr/bin/upnpclient /usr/share/man/man1/upnpclient.1.gz \
    /usr/share/bash-completion/completions/upnpclient \
    /usr/lib/systemd/system/upnpclient-keep@.service
for package in upnpclient libupnpclient-dev; do
    if dpkg-deb -c "$(deb "$package")" | awk '{print $6}' | grep -E '\.so\.[0-9.]+$'; then
        fail "$package holds a shared library; they belong in $libs"
    fi
done
# An install rule without a component would reach no package.
cmake --install "$work/out/build" --component Unspecified --prefix "$work/unassigned" >/dev/null
unassigned=$(find "$work/unassigned" -type f -o -type l 2>/dev/null || true)
[ -z "$unassigned" ] || fail "installed by no package (give the rule a COMPONENT): $unassigned"
ok "$libs, libupnpclient-dev and upnpclient hold their files, each its copyright and changelog"

# Debian's own checks. Left out: CPack's ldconfig calls in the maintainer
# scripts, which beside the ldconfig trigger only repeat its work.
status=0
lint=$(lintian --fail-on error,warning \
    --suppress-tags maintscript-calls-ldconfig \
    "$(deb "$libs")" "$(deb libupnpclient-dev)" "$(deb upnpclient)" 2>&1) || status=$?
lint=$(grep -v 'root privileges' <<<"$lint" || true)
[ $status -eq 0 ] || fail "lintian: $lint"
ok "lintian finds no error or warning${lint:+: $lint}"

depends() { dpkg-deb -f "$(deb "$1")" Depends; }
[[ $(depends "$libs") == *libupnp1* ]] || fail "$libs does not depend on libupnp: $(depends "$libs")"
[[ $(depends libupnpclient-dev) == *"$libs (= $version)"* && $(depends libupnpclient-dev) == *libupnp-dev* ]] ||
    fail "libupnpclient-dev depends on: $(depends libupnpclient-dev)"
[[ $(depends upnpclient) == *"$libs (>= $version)"* ]] ||
    fail "upnpclient does not depend on $libs: $(depends upnpclient)"
for package in "${packages[@]}"; do
    [ "$(dpkg-deb -f "$(deb "$package")" Version)" = "$version" ] || fail "$package is not version $version"
done
ok "dependencies: $libs on $(depends "$libs" | grep -o 'libupnp[0-9]*'), -dev on $libs (= $version), the tool on $libs (>= $version)"

# --- installed --------------------------------------------------------------
remove_packages() {
    dpkg --purge "${packages[@]}" >/dev/null 2>&1 || true
}
trap 'remove_packages; rm -rf "$work"' EXIT
dpkg -i "$(deb "$libs")" "$(deb libupnpclient-dev)" "$(deb upnpclient)" >"$work/dpkg.log" 2>&1 ||
    { cat "$work/dpkg.log" >&2; fail "dpkg -i"; }
files=$(dpkg -L "${packages[@]}" | sort -u)
for file in $files; do
    [ -f "$file" ] && [ ! -L "$file" ] || continue
    if readelf -h "$file" >/dev/null 2>&1 && grep -qE '\.debug_|\.symtab' <<<"$(readelf -S "$file")"; then
        fail "$file is not stripped"
    fi
done
for library in upnpclient upnpclient-platform; do
    soname=$(readelf -d "$libdir/lib$library.so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
    [ "$soname" = "lib$library.so.$abi" ] || fail "lib$library.so has soname '$soname'"
    # /lib is /usr/lib on Debian, and ldconfig may name either.
    grep -qF "$multiarch/lib$library.so.$abi" <<<"$(ldconfig -p)" || fail "the loader does not know lib$library.so.$abi"
done
[ "$(pkg-config --modversion upnpclient)" = "$version" ] || fail "pkg-config gives $(pkg-config --modversion upnpclient)"
copyright=/usr/share/doc/upnpclient/copyright
head -n 1 "$copyright" | grep -q '^Format: .*copyright-format/1.0/' || fail "$copyright is not machine-readable"
grep -q '^License: BSD-3-Clause$' "$copyright" && grep -q 'Redistribution and use' "$copyright" ||
    fail "$copyright lacks the licence"
zcat "/usr/share/doc/$libs/changelog.gz" >"$work/changelog"
[ "$(dpkg-parsechangelog -l "$work/changelog" -S Version)" = "$version" ] ||
    fail "the changelog's newest entry is not $version"
[ "$(man -w 3 QUVOUpnpPortMappingAdd)" = /usr/share/man/man3/QUVOUpnpPortMappingAdd.3.gz ] &&
    man -w 3 upnpclient >/dev/null && man -w 1 upnpclient >/dev/null || fail "man finds no page"
unit=/usr/lib/systemd/system/upnpclient-keep@.service
verified=$(systemd-analyze verify "${unit%@.service}@8080-tcp-80.service" 2>&1) ||
    fail "systemd-analyze verify: $verified"
# Its command line, with the tool's arguments echoed instead of run.
line=$(sed -n "s/^ExecStart=//p" "$unit" | sed 's/\$\$/$/g; s|exec /usr/bin/upnpclient|exec printf "<%s>"|; s/ %i$//')
[ "$(STATE_DIRECTORY=/s UPNPCLIENT_KEEP_OPTIONS="--lease 600" eval "$line 8080-tcp-80")" = \
    "<keep><8080><tcp><80><--lease><600>" ] || fail "the unit's command line: $line"
ok "installed: stripped binaries, sonames .so.$abi known to the loader, pkg-config $version, licence, changelog, man pages, keep's unit"

mkdir "$work/by-pkg-config"
make -s -C "$work/by-pkg-config" -f "$source/examples/Makefile" VPATH="$source/examples"
cmake -S "$source/examples" -B "$work/by-cmake" >/dev/null
cmake --build "$work/by-cmake" >/dev/null
expected="report server: $(unshare -n /usr/bin/upnpclient report-server)
local address: none (no default route)"
for example in "$work/by-pkg-config/local_facts" "$work/by-cmake/local_facts"; do
    grep -qE "libupnpclient\.so\.$abi => (/usr)?/lib/$multiarch/libupnpclient\.so\.$abi " <<<"$(ldd "$example")" ||
        fail "$example does not load $libdir/libupnpclient.so.$abi"
    output=$(unshare -n "$example")
    [ "$output" = "$expected" ] || fail "$example printed: $output"
done
ok "the example builds against the packages with pkg-config and with find_package, and runs"

[ "$(unshare -n /usr/bin/upnpclient --version)" = "upnpclient $version" ] ||
    fail "upnpclient --version: $(unshare -n /usr/bin/upnpclient --version)"
status=0
message=$(unshare -n /usr/bin/upnpclient local-ip 2>&1) || status=$?
[ $status -eq 1 ] && [[ $message == *"no default route"* ]] ||
    fail "upnpclient local-ip without a route: status $status, $message"
ok "the installed tool tells its version, and that an empty namespace has no default route"

# --- removed ----------------------------------------------------------------
dpkg --purge "${packages[@]}" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg --purge"; }
for package in "${packages[@]}"; do
    present "$package" && fail "$package is still known to dpkg"
done
left=$(for file in $files; do [ -e "$file" ] || [ -L "$file" ] && [ ! -d "$file" ] && echo "$file"; done || true)
[ -z "$left" ] || fail "left behind: $left"
for dir in "$libdir/cmake/upnpclient" /usr/share/doc/upnpclient /usr/share/doc/libupnpclient-dev "/usr/share/doc/$libs"; do
    [ ! -e "$dir" ] || fail "left behind: $dir"
done
grep -q libupnpclient <<<"$(ldconfig -p)" && fail "the loader still knows libupnpclient"
ok "purged: no file of the packages is left"
echo "$passed passed, 0 failed"
