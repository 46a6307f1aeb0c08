#!/usr/bin/env bash
# Splits the outputs of a generated run and compares the three text steps
# with copying the same bytes with cp. Each is timed ROUNDS times on a warm
# cache and the best round is reported, since the machine may be shared.
# Usage: bench/zepsplit/run.sh [RECORDS] [ROUNDS]   (BUILD names the build folder)
#        (defaults: build/, 1000000, 5)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD:-$root/build}
records=${1:-1000000}
rounds=${2:-5}
bin=$build/bench/zepsplit/zepsplitbench
[ -x "$bin" ] || { echo "build $bin first" >&2; exit 1; }
tmp=$(mktemp -d "${TMPDIR:-/tmp}/zepsplitbench.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

"$bin" gen "$tmp" "$records"
for f in job.zep Bjob.bag job.prd out.txt; do
  echo "$f: $(wc -l <"$tmp/$f") lines, $(stat -c %s "$tmp/$f") bytes"
done
texts="zep:job.zep bag:Bjob.bag prd:job.prd"
cat "$tmp"/job.zep "$tmp"/Bjob.bag "$tmp"/job.prd >/dev/null  # warm the cache

best() { sort -n | head -1; }
now() { date +%s.%N; }
# Copying each text file once writes the bytes a split writes (its two
# parts together hold every line once).
copy=$(for r in $(seq "$rounds"); do
  rm -f "$tmp"/copy_* && sync
  s=$(now)
  for t in $texts; do cp "$tmp/${t#*:}" "$tmp/copy_${t#*:}"; done
  echo "$(now) - $s" | bc
done | best)
printf 'cp of the three text files: %.3f s (best of %d)\n' "$copy" "$rounds"

# The steps' own times (the program's start-up left out) and peak memory.
for t in $texts; do
  for r in $(seq "$rounds"); do
    rm -f "$tmp"/Direct_* "$tmp"/Residue_* "$tmp"/Djob.bag "$tmp"/Rjob.bag && sync
    "$bin" split "${t%%:*}" "$tmp/${t#*:}"
  done | sort -k2 -n | head -1
done | tee "$tmp/steps"
awk '{ s += $2 } END { printf "split of the three text files: %.3f s (best rounds)\n", s }' "$tmp/steps"
"$bin" split db "$tmp/out.txt"
