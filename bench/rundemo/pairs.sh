#!/usr/bin/env bash
# The example run against its floor (floor.sh: mawk and sort doing the least
# work of the demo plug-in's job) on the same synthetic customers, both
# pinned to the same cores and taking turns: runbench's total against the
# floor's wall time, pair by pair, then the medians.
# Usage: bench/rundemo/pairs.sh COUNT [PAIRS] [CPUS]   (BUILD names the build folder)
# Defaults: 5 pairs on cores 6,7.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD:-$root/build}
count=${1:?usage: pairs.sh COUNT [PAIRS] [CPUS]}
pairs=${2:-5}
cpus=${3:-6,7}
for p in runbench gencustomers; do
  [ -x "$build/bench/rundemo/$p" ] || { echo "build $build/bench/rundemo/$p first" >&2; exit 1; }
done
tmp=$(mktemp -d "${TMPDIR:-/tmp}/pairs.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
"$build/bench/rundemo/gencustomers" "$count" "$tmp/customers.csv"

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
runs=() floors=()
for ((i = 1; i <= pairs; i++)); do
  run=$(taskset -c "$cpus" "$build/bench/rundemo/runbench" "$count" | sed -n 's/.*total \([0-9.]*\) s.*/\1/p')
  start=$(date +%s.%N)
  taskset -c "$cpus" "$root/bench/rundemo/floor.sh" "$tmp/customers.csv" "$tmp/floor.csv" "$root/examples/db"
  floor=$(echo "$(date +%s.%N) - $start" | bc)
  rm -f "$tmp/floor.csv"
  runs+=("$run") floors+=("$floor")
  printf 'pair %d: run %.2f s  floor %.2f s  (%.2fx)\n' "$i" "$run" "$floor" "$(echo "$run / $floor" | bc -l)"
done
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
run=$(median "${runs[@]}")
floor=$(median "${floors[@]}")
printf 'medians: run %.2f s  floor %.2f s  (%.2fx)  %.2f us a record\n' "$run" "$floor" \
  "$(echo "$run / $floor" | bc -l)" "$(echo "$run * 1000000 / $count" | bc -l)"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
