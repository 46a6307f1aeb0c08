#!/usr/bin/env bash
# The example run against its floor (floor.sh: mawk and sort doing the least
# work of the demo plug-in's job) on the same synthetic customers, all pinned
# to the same cores and taking turns: runbench's total, the sorting program's
# own unattended run (quorrasort -a -d, its run window on the display, from
# its start to its end) and the floor's wall time, round by round, then the
# medians.
# Usage: bench/rundemo/pairs.sh COUNT [PAIRS] [CPUS]   (BUILD names the build folder)
# Defaults: 5 rounds on cores 6,7. The program shows its window on DISPLAY; without
# one, on an Xvfb display started here once, before the first round.
# WINDOW=1 adds the run an operator starts with F5 in the program's window, timed
# from the key to the run's files in place (its stage folder gone); it needs
# xdotool, and a window manager on the display to give the window the keyboard.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD:-$root/build}
count=${1:?usage: pairs.sh COUNT [PAIRS] [CPUS]}
pairs=${2:-5}
cpus=${3:-6,7}
for p in bench/rundemo/runbench bench/rundemo/gencustomers bin/quorrasort; do
  [ -x "$build/$p" ] || { echo "build $build/$p first" >&2; exit 1; }
done
[ -z "${WINDOW:-}" ] || command -v xdotool >/dev/null || { echo "WINDOW=1 needs xdotool" >&2; exit 1; }
tmp=$(mktemp -d "${TMPDIR:-/tmp}/pairs.XXXXXX")
xvfb=
trap '[ -z "$xvfb" ] || { kill "$xvfb"; wait "$xvfb"; } 2>/dev/null; rm -rf "$tmp"' EXIT
. "$root/bench/rundemo/display.sh"
"$build/bench/rundemo/gencustomers" "$count" "$tmp/customers.csv"

# The program's run in a folder of its own, as an operator's job runs it.
program() {
  rm -rf "$tmp/job" && mkdir "$tmp/job"
  cp "$root/examples/demo.twk" "$tmp/job/"
  ln -s "$tmp/customers.csv" "$tmp/job/customers.csv"
  (cd "$tmp/job" && taskset -c "$cpus" "$build/bin/quorrasort" --nosplash -a -d -f "$root/examples/demo.def" \
     demo.twk >/dev/null 2>&1) || { echo "the program's run failed" >&2; exit 1; }
}
seconds() { local start=$(date +%s.%N); "$@"; echo "$(date +%s.%N) - $start" | bc; }
# The same run started from the window: the program is up, its window has the
# keyboard, F5 is pressed; the seconds from the key to the run's files in place.
window() {
  rm -rf "$tmp/job" && mkdir "$tmp/job"
  cp "$root/examples/demo.twk" "$tmp/job/"
  ln -s "$tmp/customers.csv" "$tmp/job/customers.csv"
  (cd "$tmp/job" && exec taskset -c "$cpus" "$build/bin/quorrasort" --nosplash -f "$root/examples/demo.def" \
     demo.twk >/dev/null 2>&1) &
  local pid=$!
  xdotool search --sync --onlyvisible --pid "$pid" --name "demo.twk - QuorraSort" windowactivate --sync \
    >/dev/null 2>&1 || { echo "the program's window did not come up" >&2; exit 1; }
  sleep 0.5
  local start=$(date +%s.%N)
  xdotool key F5
  local staged
  for ((t = 0; t < 60000; t++)); do
    staged=$(find "$tmp/job" -maxdepth 1 -name '.quorra-run.*' | head -1)
    [ -z "$staged" ] && [ -e "$tmp/job/sorted.csv" ] && break
    kill -0 "$pid" 2>/dev/null || { echo "the program ended during its run" >&2; exit 1; }
    sleep 0.01
  done
  echo "$(date +%s.%N) - $start" | bc
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true
}
floor() {
  taskset -c "$cpus" "$root/bench/rundemo/floor.sh" "$tmp/customers.csv" "$tmp/floor.csv" "$root/examples/db"
  rm -f "$tmp/floor.csv"
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
runs=() progs=() floors=() windows=()
for ((i = 1; i <= pairs; i++)); do
  run=$(taskset -c "$cpus" "$build/bench/rundemo/runbench" "$count" | sed -n 's/.*total \([0-9.]*\) s.*/\1/p')
  prog=$(seconds program)
  [ -z "${WINDOW:-}" ] || win=$(window)
  floor=$(seconds floor)
  runs+=("$run") progs+=("$prog") floors+=("$floor")
  [ -z "${WINDOW:-}" ] || windows+=("$win")
  printf 'round %d: run %.2f s (%.2fx)  program %.2f s (%.2fx)%s  floor %.2f s  load %s\n' "$i" "$run" \
    "$(echo "$run / $floor" | bc -l)" "$prog" "$(echo "$prog / $floor" | bc -l)" \
    "$([ -z "${WINDOW:-}" ] || printf '  F5 %.2f s (%.2fx)' "$win" "$(echo "$win / $floor" | bc -l)")" "$floor" \
    "$(cut -d' ' -f1 /proc/loadavg)"
done
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
run=$(median "${runs[@]}")
prog=$(median "${progs[@]}")
floor=$(median "${floors[@]}")
if [ -n "${WINDOW:-}" ]; then
  win=$(median "${windows[@]}")
  printf 'median from the window (F5): %.2f s (%.2fx, %.2f us a record)\n' "$win" "$(echo "$win / $floor" | bc -l)" \
    "$(echo "$win * 1000000 / $count" | bc -l)"
fi
printf 'medians: run %.2f s (%.2fx, %.2f us a record)  program %.2f s (%.2fx, %.2f us a record)  floor %.2f s\n' \
  "$run" "$(echo "$run / $floor" | bc -l)" "$(echo "$run * 1000000 / $count" | bc -l)" \
  "$prog" "$(echo "$prog / $floor" | bc -l)" "$(echo "$prog * 1000000 / $count" | bc -l)" "$floor"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
