#!/bin/sh
# The whole conversion of an account of N bonds (default 1,000,000) by
# conv7, beside bench/naive_convert.py, the simplest script a user could
# write instead.  Each runs three times, pinned to one CPU; prints the
# median wall time and the largest resident size of each.
#
#   bench/e2e.sh BUILD_DIR [N] [CPU]      e.g. bench/e2e.sh build-bench 1000000 3
set -eu
build=$1 n=${2:-1000000} cpu=${3:-0}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/e2e.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Random serials, values and issue dates, the same for every run of N.
python3 - "$n" > "$work/bonds.csv" <<'PY'
import random, sys
r = random.Random(77)
values = ["25", "50", "75", "100", "200", "500", "1000", "5000", "10000"]
for i in range(int(sys.argv[1])):
    print("%c%09u,%s,%d,%d" % (65 + r.randrange(26), r.randrange(10**9), r.choice(values),
                                41 + r.randrange(59), 1 + r.randrange(12)))
PY
(cd "$work" && "$build/tools/mkbonds/mkbonds" v7 ACCT < bonds.csv)

# Runs "$@" three times in $work; prints "median-seconds max-kB".
measure() {
  for i in 1 2 3; do
    (cd "$work" && /usr/bin/time -f "%e %M" -o "$work/t.$i" taskset -c "$cpu" "$@" > /dev/null)
  done
  cat "$work/t.1" "$work/t.2" "$work/t.3" | sort -n | sed -n 2p | {
    read -r s _; kb=$(cat "$work/t.1" "$work/t.2" "$work/t.3" | awk '$2 > m { m = $2 } END { print m }')
    echo "$s $kb"; }
}

echo "bonds $n, CPU $cpu, load: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "conv7          $(measure "$build/conv7/conv7" ACCT)   (seconds, max kB)"
echo "naive python   $(measure python3 "$here/naive_convert.py" ACCT.dat naive.asc)"
