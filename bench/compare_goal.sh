#!/usr/bin/env bash
# compare --json's work on a million keys beside GNU sort of the same work file, in one run:
#   bench/compare_goal.sh [photos] [spread]   (default: 1000000 100; benchmarks built in build/)
#
# kelvara_bench_sets_bench makes the work lines (a library-like spread of values), saves them, and
# times compare's two steps, the sets with every copy checked by its finer signature (signatures
# made up from the values, so the processor's share of the check without the disk's) and the
# JSON text. sort then orders the same file as compare orders its keys' text (LC_ALL=C). Each
# runs three times, in turn with the other; the best time of each counts, as a busy moment of the
# machine slows either.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
photos=${1:-1000000}
spread=${2:-100}
bench=$root/build/bench/kelvara_bench_sets_bench
[[ -x $bench ]] || { echo "compare_goal: build kelvara_bench_sets_bench first" >&2; exit 1; }
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT

times=$folder/times.txt
for round in 1 2 3; do
  "$bench" "$photos" 15 "$spread" 16777216 1 "$folder/work.txt" >"$folder/bench.txt"
  [[ $round -gt 1 ]] || cat "$folder/bench.txt"
  kelvara=$(awk '/^compare --json in all:/ { print $5 }' "$folder/bench.txt")
  start=$(date +%s%N)
  LC_ALL=C sort "$folder/work.txt" >"$folder/sorted.txt"
  sorted=$(awk -v start="$start" -v end="$(date +%s%N)" 'BEGIN { printf "%.2f", (end - start) / 1e9 }')
  echo "round $round: compare --json $kelvara s, sort $sorted s"
  echo "$kelvara $sorted" >>"$times"
done
awk 'NR == 1 || $1 < k { k = $1 } NR == 1 || $2 < s { s = $2 }
     END { printf "best: compare --json %.2f s, sort %.2f s: %.1f x (goal: 3 x or less)\n", k, s, k / s }' "$times"
