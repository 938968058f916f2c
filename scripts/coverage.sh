#!/usr/bin/env bash
# Which lines and branches the test suite reaches: a build with gcov's
# counters in its own folder (build-coverage/), the whole suite run once,
# an HTML report (build-coverage/html/index.html) and line and branch
# coverage per room.  A tool for finding untested code, not a gate: no
# figure fails it; it fails when the build or the report cannot be made,
# and says so when a test failed (the report is written all the same).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" lcov

src=$(pwd)
out=${COVERAGE_DIR:-build-coverage}
case $out in /*) ;; *) out="$src/$out" ;; esac
jobs=${JOBS:-$(nproc)}
rooms=(btree winkit convert conv7 conv5 tools platform)
# Branches only C++ exception handling makes are noise here: no code of
# ours throws on purpose outside the tests.
rc=(--rc lcov_branch_coverage=1 --rc geninfo_no_exception_branch=1)

echo "== coverage build in $out"
# Debug: no optimisation, so that a line counted is a line of the source.
cmake -S . -B "$out" -DCMAKE_BUILD_TYPE=Debug -DBONDCONV_TESTS=ON -DBONDCONV_BENCH=OFF \
  -DCMAKE_C_FLAGS=--coverage -DCMAKE_CXX_FLAGS=--coverage \
  -DCMAKE_EXE_LINKER_FLAGS=--coverage -DCMAKE_SHARED_LINKER_FLAGS=--coverage >/dev/null
cmake --build "$out" -j"$jobs"

# Counters of an earlier run would add up with this one's.
lcov --quiet --zerocounters --directory "$out"
# Every compiled file at zero, so that a file no test loads still counts.
lcov --quiet "${rc[@]}" --capture --initial --directory "$out" --base-directory "$src" \
  --output-file "$out/initial.info"

echo "== the suite (the programs the tests start write their counters too)"
# A process cut while it writes its counters (under a file-size limit, or
# by a signal at a random moment) leaves a counter file that spoils every
# later merge into it.  The tests that do that run on their own, with
# their counters sent to a folder that is thrown away: what only they
# reach shows as not reached.  A test added of that kind belongs here;
# libgcov's complaints in gcov-errors.log point at one.
cut_runs='^(Stop[.](FailuresPrintTheirLineAndExitWithOne|AFullDiskStopsWithThePositionOfTheWrite|AFailedSplitWriteNamesTheNewBlock)'
cut_runs+='|conv[.]Fault[.]AFullDisk.*|conv[.]WriteErrors[.](AFileSizeLimit|AnInterrupt).*|conv[.]Safety[.]KillAtRandomMoments.*'
cut_runs+='|DumpLoad[.]LoadOverAnIndexReplaces.*|RecoverSound[.]NeverLeavesAHalfMadeFile)$'
# libgcov's own complaints would land in the programs' standard error,
# which the tests compare byte for byte.
export GCOV_ERROR_FILE="$out/gcov-errors.log"
rm -f "$GCOV_ERROR_FILE"
tests_ok=1
# The install tests build a program outside the tree against the library,
# which cannot link without the counters' runtime: they test files, not code.
ctest --test-dir "$out" -j"$jobs" -E "^install[.]|$cut_runs" --output-on-failure \
  >"$out/ctest.log" 2>&1 || tests_ok=0
tail -n 3 "$out/ctest.log"
if [ -s "$GCOV_ERROR_FILE" ]; then
  echo "warning: libgcov could not merge some counters (see $GCOV_ERROR_FILE)" >&2
fi
GCOV_ERROR_FILE=/dev/null GCOV_PREFIX="$out/thrown-away" \
  ctest --test-dir "$out" -j"$jobs" -R "$cut_runs" --output-on-failure >"$out/ctest-cut.log" 2>&1 || tests_ok=0
tail -n 1 "$out/ctest-cut.log"
unset GCOV_ERROR_FILE
rm -rf "${out:?}/thrown-away"

lcov --quiet "${rc[@]}" --capture --directory "$out" --base-directory "$src" \
  --output-file "$out/run.info"
lcov --quiet "${rc[@]}" --add-tracefile "$out/initial.info" --add-tracefile "$out/run.info" \
  --output-file "$out/all.info"
# Our own code only: not the system's headers, the tests, the benchmarks
# or what the build generates.
patterns=()
for room in "${rooms[@]}"; do patterns+=("$src/$room/*"); done
lcov --quiet "${rc[@]}" --extract "$out/all.info" "${patterns[@]}" --output-file "$out/ours.info"

genhtml --quiet "${rc[@]}" --demangle-cpp --legend --title "bondconv tests" \
  --output-directory "$out/html" "$out/ours.info"

# "lines......: 81.2% (1234 of 1520 lines)" -> "81.2% (1234/1520)"
figure() { sed -n "s/^ *$1\.*: \([0-9.]*%\) (\([0-9]*\) of \([0-9]*\).*/\1 (\2\/\3)/p"; }
echo
printf '%-10s %-22s %s\n' room lines branches
for room in "${rooms[@]}"; do
  lcov --quiet "${rc[@]}" --extract "$out/ours.info" "$src/$room/*" \
    --output-file "$out/room-$room.info" >/dev/null 2>&1 || { printf '%-10s (no code built)\n' "$room"; continue; }
  summary=$(lcov "${rc[@]}" --summary "$out/room-$room.info" 2>&1)
  printf '%-10s %-22s %s\n' "$room" "$(figure lines <<<"$summary")" "$(figure branches <<<"$summary")"
done
summary=$(lcov "${rc[@]}" --summary "$out/ours.info" 2>&1)
printf '%-10s %-22s %s\n' all "$(figure lines <<<"$summary")" "$(figure branches <<<"$summary")"
echo
echo "report: $out/html/index.html"
if [ "$tests_ok" -eq 0 ]; then
  echo "error: some tests failed (see $out/ctest.log, $out/ctest-cut.log); the figures count what ran" >&2
  exit 1
fi
