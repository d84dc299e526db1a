#!/usr/bin/env bash
# Builds the Windows pieces and their test programs with mingw-w64 and runs them under Wine,
# in a Wine prefix of their own. Usage: run.sh [OUTPUT_DIR]
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:-}
cxx=${KELBRI_MINGW_CXX:-x86_64-w64-mingw32-g++-posix}
wine=${KELBRI_WINE:-wine}
wineserver=$(dirname "$(command -v "$wine")")/wineserver
[ -x "$wineserver" ] || wineserver=wineserver

export TMPDIR=${TMPDIR:-/tmp}
mkdir -p "$TMPDIR"
prefix=$(mktemp -d)
[ -n "$out" ] || out=$prefix/bin
mkdir -p "$out"
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
trap 'WINEPREFIX=$prefix "$wineserver" -k 2>/dev/null || true; rm -rf "$prefix"' EXIT

flags=(-std=c++20 -municode -static -O1 -Wall -Wextra -Wpedantic -I"$src")
build() {
  local exe=$1
  shift
  "$cxx" "${flags[@]}" -o "$out/$exe" "$@" -luser32 -lshell32
}
# The prefix is made while the programs are built. Windows need no display with the null
# driver, which the prefix's desktop takes up when it next starts.
("$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1 && "$wineserver" -k) &
pids=($!)
build instance_test.exe "$src/tests/windows/instance_test.cpp" "$src/shell/windows/os_single_instance.cpp" \
  "$src/shell/windows/text.cpp" &
pids+=($!)
build open_test.exe "$src/tests/windows/open_test.cpp" "$src/shell/windows/os_process.cpp" \
  "$src/shell/windows/text.cpp" &
pids+=($!)
build record_args.exe "$src/tests/windows/record_args.cpp" "$src/shell/windows/text.cpp" &
pids+=($!)
for pid in "${pids[@]}"; do wait "$pid"; done

status=0
echo "== instance lock and hand-off"
"$wine" "$out/instance_test.exe" || status=1
echo "== starting a program with parameters"
"$wine" "$out/open_test.exe" "$(WINEPREFIX=$prefix "$wine" winepath -w "$out/record_args.exe" 2>/dev/null)" || status=1
exit $status
