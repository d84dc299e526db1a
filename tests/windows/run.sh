#!/usr/bin/env bash
# Runs the tests of the Windows pieces, cross-built by CMake into BUILD_DIR, under Wine in a
# Wine prefix of their own. Usage: run.sh BUILD_DIR [CTEST]
set -euo pipefail
build=$1
ctest=${2:-ctest}
wine=${KELBRI_WINE:-wine}
wineserver=$(dirname "$(command -v "$wine")")/wineserver
[ -x "$wineserver" ] || wineserver=wineserver

export TMPDIR=${TMPDIR:-/tmp}
mkdir -p "$TMPDIR"
prefix=$(mktemp -d)
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
trap 'WINEPREFIX=$prefix "$wineserver" -k 2>/dev/null || true; rm -rf "$prefix"' EXIT

# Windows need no display with the null driver, which the prefix's desktop takes up when it
# next starts.
"$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
"$wineserver" -k
"$ctest" --test-dir "$build" --output-on-failure
