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

if [ -t 0 ] && [ -t 1 ]; then
  echo
  echo "conv7 starts now: press any key at the title window, then type ROBIN"
  echo "and press Enter at the account prompt."
  read -r -p "Press Enter to start conv7 ... " _
  (cd v7 && "$bin/conv7/conv7")
else
  (cd v7 && printf '\nROBIN\n' | "$bin/conv7/conv7")
fi
(cd v7 && show "conv7, account ROBIN")

if [ -t 0 ] && [ -t 1 ]; then
  echo
  echo "conv5 starts now: press any key at the title window."
  read -r -p "Press Enter to start conv5 ... " _
  (cd v5 && "$bin/conv5/conv5")
else
  (cd v5 && printf '\n' | "$bin/conv5/conv5")
fi
(cd v5 && show "conv5, pellin.dat")
