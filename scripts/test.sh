#!/usr/bin/env bash
# Installs what is missing, builds everything (also with ASan+UBSan) and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKELBRI_SANITIZE=ON -DKELBRI_BENCH=OFF >/dev/null
ninja -C build-asan
# The sanitizer build runs the unit tests; the end-to-end tests (a web engine under ASan is
# another matter) run on the regular build.
(cd build-asan && ctest -E '^e2e_' -j "$jobs" --output-on-failure)
# A minute of coverage-guided fuzzing of the command channel's decoder and origin check (clang).
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELBRI_FUZZ=ON \
  -DKELBRI_TESTS=OFF -DKELBRI_BENCH=OFF >/dev/null
ninja -C build-fuzz channel_fuzz
mkdir -p build-fuzz/corpus
if ! build-fuzz/fuzz/channel_fuzz -max_total_time=60 -artifact_prefix=build-fuzz/ build-fuzz/corpus fuzz/corpus >build-fuzz/channel_fuzz.log 2>&1; then
  tail -n 60 build-fuzz/channel_fuzz.log
  exit 1
fi
grep -E '^Done [0-9]+ runs' build-fuzz/channel_fuzz.log
cd build
ctest -j "$jobs" --output-on-failure
