#!/usr/bin/env bash
# The sorting program's unattended run (quorrasort --nosplash -a -d, as an
# operator's job runs it) against its floor (floor.sh) on the same customers,
# all pinned to the same cores and taking turns, round by round, with the
# machine's load beside each round; with OLD naming another build folder,
# that build's program takes its turn too, so that two builds are compared
# under the same load. Without a count the customers are the example's own
# (examples/customers.csv, 3,000): the program's time there is its fixed
# cost, what it spends on anything but the records.
# Usage: bench/rundemo/turns.sh [COUNT] [ROUNDS] [CPUS]   (BUILD, OLD: build folders)
# Defaults: the example's customers, 7 rounds, cores 6,7. The programs show
# their windows on DISPLAY; without one, on an Xvfb display started here once.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD:-$root/build}
old=${OLD:-}
count=${1:-}
rounds=${2:-7}
cpus=${3:-6,7}
for b in "$build" ${old:+"$old"}; do
  [ -x "$b/bin/quorrasort" ] || { echo "build $b/bin/quorrasort first" >&2; exit 1; }
done
[ -z "$count" ] || [ -x "$build/bench/rundemo/gencustomers" ] || { echo "build gencustomers first" >&2; exit 1; }
tmp=$(mktemp -d "${TMPDIR:-/tmp}/turns.XXXXXX")
xvfb=
trap '[ -z "$xvfb" ] || { kill "$xvfb"; wait "$xvfb"; } 2>/dev/null; rm -rf "$tmp"' EXIT
. "$root/bench/rundemo/display.sh"
if [ -n "$count" ]; then
  "$build/bench/rundemo/gencustomers" "$count" "$tmp/customers.csv"
else
  cp "$root/examples/customers.csv" "$tmp/customers.csv"
  count=$(($(wc -l < "$tmp/customers.csv") - 1))
fi

# One build's run in a folder of its own; its seconds.
program() {
  rm -rf "$tmp/job" && mkdir "$tmp/job"
  cp "$root/examples/demo.twk" "$tmp/job/"
  ln -s "$tmp/customers.csv" "$tmp/job/customers.csv"
  local start=$(date +%s.%N)
  (cd "$tmp/job" && taskset -c "$cpus" "$1/bin/quorrasort" --nosplash -a -d -f "$root/examples/demo.def" \
     demo.twk >/dev/null 2>&1) || { echo "the program's run ($1) failed" >&2; exit 1; }
  echo "$(date +%s.%N) - $start" | bc
}
floor() {
  local start=$(date +%s.%N)
  taskset -c "$cpus" "$root/bench/rundemo/floor.sh" "$tmp/customers.csv" "$tmp/floor.csv" "$root/examples/db"
  echo "$(date +%s.%N) - $start" | bc
  rm -f "$tmp/floor.csv"
}
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

echo "$count customers, $rounds rounds on cores $cpus; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
news=() olds=() floors=()
for ((i = 1; i <= rounds; i++)); do
  new=$(program "$build")
  [ -z "$old" ] || oldt=$(program "$old")
  fl=$(floor)
  news+=("$new") floors+=("$fl")
  [ -z "$old" ] || olds+=("$oldt")
  printf 'round %d: program %.3f s (%.2fx)%s  floor %.3f s  load %s\n' "$i" "$new" "$(echo "$new / $fl" | bc -l)" \
    "$([ -z "$old" ] || printf '  old build %.3f s (%.2fx)' "$oldt" "$(echo "$oldt / $fl" | bc -l)")" "$fl" \
    "$(cut -d' ' -f1 /proc/loadavg)"
done
new=$(median "${news[@]}")
fl=$(median "${floors[@]}")
printf 'medians: program %.3f s (%.2fx the floor)' "$new" "$(echo "$new / $fl" | bc -l)"
if [ -n "$old" ]; then
  o=$(median "${olds[@]}")
  printf '  old build %.3f s (%.2fx)' "$o" "$(echo "$o / $fl" | bc -l)"
fi
printf '  floor %.3f s\n' "$fl"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
