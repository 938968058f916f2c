#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one for
# FUZZ_SECONDS (default 60), all five at once, starting from the committed
# corpus.  Inputs that crash are left in build-fuzz/artifacts/.
#   FUZZ_SECONDS=3600 scripts/fuzz.sh        # an hour each
#   FUZZ_TARGETS="index_file" scripts/fuzz.sh
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
ensure_packages "${BUILD_PACKAGES[@]}" "${FUZZ_PACKAGES[@]}"

seconds=${FUZZ_SECONDS:-60}
targets=${FUZZ_TARGETS:-"index_file conversion tool_file api_sequence recover_file"}
out=$PWD/build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$out" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBONDCONV_FUZZ=ON -DBONDCONV_TESTS=OFF -DBONDCONV_BENCH=OFF >/dev/null
cmake --build "$out" -j"$(nproc)" --target $(for t in $targets; do printf 'fuzz_%s ' "$t"; done)

mkdir -p "$out/artifacts"
pids=()
for t in $targets; do
  work="$out/corpus/$t"
  mkdir -p "$work"
  cp -n fuzz/corpus/"$t"/* "$work"/ 2>/dev/null || true
  "$out/fuzz/fuzz_$t" "$work" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -close_fd_mask=1 -print_final_stats=1 -artifact_prefix="$out/artifacts/$t-" \
    >"$out/$t.log" 2>&1 &
  pids+=($!)
done
status=0
i=0
for t in $targets; do
  if wait "${pids[$i]}"; then
    echo "fuzz_$t: $(grep -E 'stat::number_of_executed_units' "$out/$t.log" | awk '{print $2}') runs, no fault"
  else
    echo "fuzz_$t: FAULT; see $out/$t.log and $out/artifacts/" >&2
    tail -40 "$out/$t.log" >&2
    status=1
  fi
  i=$((i + 1))
done
exit $status
