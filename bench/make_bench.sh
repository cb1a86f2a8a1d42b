#!/usr/bin/env bash
# Measures `kelvara-cli make` on real photographs against the decode floor: djpeg with the
# floating-point DCT decoding the same files one after the other. Prints the ratio of the wall
# times, photos per second and peak memory, checks that the work file of --jobs 1 equals that of
# the default, and measures peak memory on 20-megapixel photos.
#
#   bench/make_bench.sh [path/to/kelvara-cli] [path/to/earlier/kelvara-cli]
#       (default: build/cli/kelvara-cli; no comparison)
#
# Given an earlier build, it also measures both side by side: Make with an empty photo-ID cache
# (cold) and again with the cache it filled (warm), each cache file the program's own, the two
# programs taking turns three times (MAKE_BENCH_TURNS) and the best wall and processor time of
# each counting, so that the machine's other load weighs on both alike. Their work files must be
# byte for byte the same.
#
# The photos are the real-photo bench set of bench/corpus.sh.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
cli=${1:-$root/build/cli/kelvara-cli}
earlier=${2:-}
# Turns of the side-by-side measurement.
turns=${MAKE_BENCH_TURNS:-3}
# shellcheck source=bench/corpus.sh
source "$here/corpus.sh"

[[ -x $cli ]] || { echo "make_bench: no kelvara-cli at $cli (build it, or pass its path)" >&2; exit 1; }
[[ -z $earlier || -x $earlier ]] || { echo "make_bench: no earlier kelvara-cli at $earlier" >&2; exit 1; }

corpus_prepare make_bench
megapixels=$(identify -format '%w %h\n' "${photos[@]}" | awk '{ s += $1 * $2 } END { printf "%.0f", s / 1e6 }')
echo "corpus: ${#photos[@]} photos, $megapixels megapixels, $(du -sh "$corpus" | cut -f1) ($(nproc) cores)"

# ---- measurements -----------------------------------------------------------------------------
load=$(cut -d' ' -f1 /proc/loadavg)
# Warm the page cache so neither side pays for reading the files from disk.
cat "${photos[@]}" >/dev/null

read -r floor _ floor_cpu < <(measure bash -c \
  'for photo in "$@"; do djpeg -dct float "$photo" >/dev/null; done' floor "${photos[@]}")

read -r make_wall make_rss make_cpu < <(measure "$cli" make --no-cache --recurse --work "$results/work-default.txt" "$corpus")
read -r one_wall one_rss one_cpu < <(measure "$cli" make --no-cache --recurse --jobs 1 --work "$results/work-jobs1.txt" "$corpus")
read -r mp20_wall mp20_rss _ < <(measure "$cli" make --no-cache --work "$results/work-mp20.txt" "$corpus/mp20")

if cmp -s "$results/work-default.txt" "$results/work-jobs1.txt"; then
  same="identical"
else
  same="DIFFERENT"
fi
lines=$(($(wc -l <"$results/work-default.txt") - 2))

ratio=$(echo "$make_wall / $floor" | bc -l)
printf '\n'
printf 'decode floor (djpeg -dct float, one after the other): %8.2f s   cpu %6.2f s\n' "$floor" "$floor_cpu"
printf 'kelvara-cli make (default jobs):                      %8.2f s   cpu %6.2f s   %6.1f photos/s   peak %4d MB\n' \
  "$make_wall" "$make_cpu" "$(echo "${#photos[@]} / $make_wall" | bc -l)" "$make_rss"
printf 'kelvara-cli make --jobs 1:                            %8.2f s   cpu %6.2f s   %6.1f photos/s   peak %4d MB\n' \
  "$one_wall" "$one_cpu" "$(echo "${#photos[@]} / $one_wall" | bc -l)" "$one_rss"
printf 'kelvara-cli make on %d photos of 20 MP:                %8.2f s                                     peak %4d MB\n' \
  "${#mp20[@]}" "$mp20_wall" "$mp20_rss"
printf 'ratio make / floor: %.3f (goal: at most 0.9); load average before the run: %s\n' "$ratio" "$load"
printf 'work files of --jobs 1 and the default: %s (%d photo lines)\n' "$same" "$lines"

fail=0
if [[ -n $earlier ]]; then
  # Best wall time of three turns each: cold (empty cache) and warm (the cache that run filled).
  declare -A best
  for ((turn = 1; turn <= turns; ++turn)); do
    for side in earlier now; do
      program=$cli
      [[ $side == earlier ]] && program=$earlier
      rm -f "$results/cache-$side.sqlite"*
      for pass in cold warm; do
        read -r wall _ cpu < <(measure "$program" make --cache "$results/cache-$side.sqlite" --recurse \
          --work "$results/work-$side-$pass.txt" "$corpus")
        key=$side-$pass
        if [[ -z ${best[$key]:-} ]] || (($(echo "$wall < ${best[$key]}" | bc -l))); then
          best[$key]=$wall
        fi
        if [[ -z ${best[$key-cpu]:-} ]] || (($(echo "$cpu < ${best[$key-cpu]}" | bc -l))); then
          best[$key-cpu]=$cpu
        fi
      done
    done
  done
  printf '\n%-44s %9s %9s %9s\n' "side by side (best of $turns)" earlier now change
  for pass in cold warm; do
    for what in wall cpu; do
      key=$pass
      [[ $what == cpu ]] && key=$pass-cpu
      printf '%-44s %8.2fs %8.2fs %+8.1f%%\n' "make --recurse, $pass photo-ID cache, $what" "${best[earlier-$key]}" \
        "${best[now-$key]}" "$(echo "(${best[now-$key]} / ${best[earlier-$key]} - 1) * 100" | bc -l)"
    done
  done
  for pass in cold warm; do
    if cmp -s "$results/work-earlier-$pass.txt" "$results/work-now-$pass.txt"; then
      echo "work files of the earlier and this build, $pass: identical"
    else
      echo "make_bench: the work files of the earlier and this build differ ($pass)" >&2
      fail=1
    fi
  done
fi
[[ $same == identical ]] || fail=1
(($(echo "$ratio <= 0.9" | bc -l))) || { echo "make_bench: ratio above 0.9" >&2; fail=1; }
((mp20_rss < 1024)) || { echo "make_bench: 20 MP peak memory of 1 GB or more" >&2; fail=1; }
exit $fail
