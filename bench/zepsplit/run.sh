#!/usr/bin/env bash
# Splits the outputs of a generated run and compares the three text steps
# with copying the same bytes with cp.
# Usage: bench/zepsplit/run.sh [BUILD_DIR] [RECORDS]   (defaults: build, 1000000)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
records=${2:-1000000}
bin=$build/bench/zepsplit/zepsplitbench
[ -x "$bin" ] || { echo "build $bin first" >&2; exit 1; }
tmp=$(mktemp -d "${TMPDIR:-/tmp}/zepsplitbench.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

"$bin" gen "$tmp" "$records"
for f in job.zep Bjob.bag job.prd out.txt; do
  echo "$f: $(wc -l <"$tmp/$f") lines, $(stat -c %s "$tmp/$f") bytes"
done

now() { date +%s.%N; }
# Copying each text file once is the bytes a split writes (its two parts
# together hold every line once).
cat "$tmp"/job.zep "$tmp"/Bjob.bag "$tmp"/job.prd >/dev/null  # warm the cache
s=$(now)
for f in job.zep Bjob.bag job.prd; do cp "$tmp/$f" "$tmp/copy_$f"; done
e=$(now)
echo "cp of the three text files: $(echo "$e - $s" | bc) s"

s=$(now)
for step in zep:job.zep bag:Bjob.bag prd:job.prd; do
  "$bin" split "${step%%:*}" "$tmp/${step#*:}"
done
e=$(now)
echo "split of the three text files: $(echo "$e - $s" | bc) s"
"$bin" split db "$tmp/out.txt"
