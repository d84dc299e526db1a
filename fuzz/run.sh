#!/usr/bin/env bash
# Runs every fuzz target already built in build-fuzz (ninja -C build-fuzz fuzz) for its share
# of SECONDS (default 60) over its committed corpus fuzz/corpus/<target>/ and a scratch corpus
# build-fuzz/corpus/<target>/. Prints each target's "Done N runs" line. On a finding prints the
# log's tail, copies the input into the committed corpus as a regression case (commit it with
# the fix) and, after the other targets have run, exits non-zero.
# Usage: fuzz/run.sh [SECONDS] [TARGET...]
set -uo pipefail
cd "$(dirname "$0")/.."
build=${KELBRI_FUZZ_BUILD:-build-fuzz}
total=${1:-60}
shift $(($# > 0 ? 1 : 0))
targets=("$@")
if ((${#targets[@]} == 0)); then
  targets=(channel manifest minisign package window_state handoff url commands)
fi
share=$((total / ${#targets[@]}))
((share > 0)) || share=1

failed=()
for t in "${targets[@]}"; do
  bin=$build/fuzz/${t}_fuzz
  if [[ ! -x $bin ]]; then
    echo "fuzz: $bin is not built" >&2
    failed+=("$t")
    continue
  fi
  scratch=$build/corpus/$t
  findings=$build/findings/$t
  log=$build/${t}_fuzz.log
  rm -rf "$findings"
  mkdir -p "$scratch" "$findings"
  if "$bin" -max_total_time="$share" -timeout=10 -rss_limit_mb=2048 -max_len=4096 -print_final_stats=0 \
      -artifact_prefix="$findings/" "$scratch" "fuzz/corpus/$t" >"$log" 2>&1; then
    echo "$t: $(grep -E '^Done [0-9]+ runs' "$log" | tail -n 1)"
  else
    echo "$t: FINDING (log: $log)"
    tail -n 60 "$log"
    for input in "$findings"/*; do
      [[ -f $input ]] || continue
      kept=fuzz/corpus/$t/regression-$(sha1sum "$input" | cut -c1-16)
      cp "$input" "$kept"
      echo "$t: input kept as $kept"
    done
    failed+=("$t")
  fi
done
if ((${#failed[@]} > 0)); then
  echo "fuzz: findings or failures in: ${failed[*]}" >&2
  exit 1
fi
