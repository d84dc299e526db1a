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
# About a minute of coverage-guided fuzzing, shared by the readers of outside input (clang).
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELBRI_FUZZ=ON \
  -DKELBRI_TESTS=OFF -DKELBRI_BENCH=OFF >/dev/null
ninja -C build-fuzz fuzz
bash fuzz/run.sh 56
cd build
ctest -j "$jobs" --output-on-failure
