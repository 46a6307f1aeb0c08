#!/usr/bin/env bash
# Compares the merge sort with GNU sort at matched memory on the same file
# and temporary directory.
# Usage: bench/msort/run.sh [LINES] [NODES...]   (BUILD names the build folder)
# Defaults: build/, 1000000 lines, trees of 1000 and 100000 records.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD:-$root/build}
lines=${1:-1000000}
shift $(( $# > 1 ? 1 : $# )) || true
nodes=("$@")
[ ${#nodes[@]} -gt 0 ] || nodes=(1000 100000)
bin=$build/bench/msort/msortbench
[ -x "$bin" ] || { echo "build $bin first" >&2; exit 1; }
tmp=$(mktemp -d "${TMPDIR:-/tmp}/msortbench.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/work"

"$bin" gen "$tmp/in.txt" "$lines"
echo "input: $lines lines, $(stat -c %s "$tmp/in.txt") bytes"

measure() {  # prints "seconds max-rss-kb" of the command
  if [ -x /usr/bin/time ]; then
    /usr/bin/time -f '%e %M' -o "$tmp/time" "$@" >"$tmp/stdout"
    cat "$tmp/time"
  else
    local s=$(date +%s.%N); "$@" >"$tmp/stdout"; echo "$(echo "$(date +%s.%N) - $s" | bc) ?"
  fi
}

for n in "${nodes[@]}"; do
  read -r ours_s ours_kb < <(measure "$bin" sort "$tmp/in.txt" "$tmp/ours.txt" "$tmp/work" "$n")
  stats=$(cat "$tmp/stdout")
  estimate=$(sed -n 's/.*memory-estimate \([0-9]*\).*/\1/p' <<<"$stats")
  left=$(ls -A "$tmp/work" | wc -l)
  mem_k=$(( (estimate + 1023) / 1024 ))
  read -r gnu_s gnu_kb < <(measure env LC_ALL=C sort -s --parallel=1 -S "${mem_k}K" \
      -T "$tmp/work" -t "$(printf '\t')" -k1.1,1.135 -o "$tmp/gnu.txt" "$tmp/in.txt")
  if tr -d '\r' <"$tmp/ours.txt" | cmp -s - "$tmp/gnu.txt"; then same=identical; else same=DIFFERENT; fi
  ratio=$(awk -v a="$ours_s" -v b="$gnu_s" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
  echo "tree $n: ours ${ours_s}s ${ours_kb} KB peak RSS ($stats; work files left: $left)"
  echo "tree $n: GNU sort -S ${mem_k}K ${gnu_s}s ${gnu_kb} KB peak RSS; outputs $same; time ratio $ratio"
  rm -f "$tmp/ours.txt" "$tmp/gnu.txt"
done
