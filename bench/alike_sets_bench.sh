#!/usr/bin/env bash
# Peak memory and time of `kelvara-cli compare --json` when nearly every two photos are a pair:
# 20,000 small photos with alike values at --max-diff 256 give about 200 million pairs. Runs
# each kelvara-cli given (a later build and an earlier one, say) on the same photos and checks
# that their JSON results are the same bytes.
#
#   bench/alike_sets_bench.sh [count] [kelvara-cli ...]   (default: 20000 build/cli/kelvara-cli)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
count=${1:-20000}
shift || true
clis=("$@")
[[ ${#clis[@]} -gt 0 ]] || clis=("$root/build/cli/kelvara-cli")
maker=$root/build/bench/kelvara_bench_alike_photos
[[ -x $maker ]] || { echo "alike_sets_bench: build kelvara_bench_alike_photos first" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "alike_sets_bench: needs /usr/bin/time (package time)" >&2; exit 1; }

folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
"$maker" "$folder" "$count"
echo "$count photos, all alike, --max-diff 256 ($(nproc) cores)"
# No "Not duplicates" decisions of the user's own.
export XDG_DATA_HOME=$folder/data
first=
for cli in "${clis[@]}"; do
  out=$folder/result-$RANDOM.json
  /usr/bin/time -v "$cli" compare --work "$folder/work.txt" --max-diff 256 --json "$out" \
    >"$folder/told.txt" 2>"$folder/time.txt" || { cat "$folder/told.txt" "$folder/time.txt" >&2; exit 1; }
  rss=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$folder/time.txt")
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ { print $2 }' "$folder/time.txt")
  cpu=$(awk -F': ' '/User time/ { u = $2 } /System time/ { s = $2 } END { printf "%.1f", u + s }' "$folder/time.txt")
  printf '%s: peak memory %d MB, wall %s, processor %s s, %s\n' "$cli" $((rss / 1024)) "$wall" "$cpu" \
    "$(tail -n 1 "$folder/told.txt")"
  if [[ -z $first ]]; then
    first=$out
  elif cmp -s "$first" "$out"; then
    echo "  same JSON as the first"
  else
    echo "  JSON DIFFERS from the first" >&2
    exit 1
  fi
done
