#!/usr/bin/env bash
# Builds everything, makes the bundled sample files in a scratch folder and
# converts them: first the version-7 account ROBIN with conv7, then the
# version-5 file pellin.dat with conv5, showing convert.asc after each.
# In a terminal the converters run interactively; otherwise the answers
# are fed on standard input.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
. scripts/deps.sh
ensure_packages "${BUILD_PACKAGES[@]}"

build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)"
bin=$root/$build

work=$(mktemp -d "${TMPDIR:-/tmp}/bondconv-sample.XXXXXX")
echo "== sample folder: $work"
cd "$work"

show() {
  echo
  echo "== convert.asc ($1)"
  cat convert.asc
  echo "== $(wc -l < convert.asc) lines, $(wc -c < convert.asc) bytes"
}

mkdir v7 v5
(cd v7 && "$bin/tools/mkbonds/mkbonds" v7 ROBIN < "$root/examples/robin.csv")
(cd v5 && "$bin/tools/mkbonds/mkbonds" v5 < "$root/examples/pellin.csv")

# interactive DIR PROGRAM: runs it at the terminal; after a stop (a typo
# at the prompt, Esc) offers another try, so that both samples always run.
failed=0
interactive() {
  local dir=$1 prog=$2 rc answer
  while :; do
    rc=0
    (cd "$dir" && "$bin/$prog") || rc=$?
    [ "$rc" -eq 0 ] && return 0
    echo
    echo "$(basename "$prog") stopped (exit status $rc): nothing new was written."
    read -r -p "Press Enter to try again, or type s and Enter to skip it ... " answer || answer=s
    if [ "$answer" = s ]; then
      failed=1
      return 0
    fi
  done
}

if [ -t 0 ] && [ -t 1 ]; then
  echo
  echo "conv7 starts now: press any key at the title window, then type ROBIN"
  echo "and press Enter at the account prompt."
  read -r -p "Press Enter to start conv7 ... " _
  interactive v7 conv7/conv7
else
  (cd v7 && printf '\nROBIN\n' | "$bin/conv7/conv7")
fi
[ -f v7/convert.asc ] && (cd v7 && show "conv7, account ROBIN")

if [ -t 0 ] && [ -t 1 ]; then
  echo
  echo "conv5 starts now: press any key at the title window."
  read -r -p "Press Enter to start conv5 ... " _
  interactive v5 conv5/conv5
else
  (cd v5 && printf '\n' | "$bin/conv5/conv5")
fi
[ -f v5/convert.asc ] && (cd v5 && show "conv5, pellin.dat")
if [ "$failed" -ne 0 ]; then
  echo
  echo "A sample was skipped; run bash scripts/run-sample.sh again to see it."
  exit 1
fi
