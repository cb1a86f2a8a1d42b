#!/usr/bin/env bash
# Measures `kelvara-cli make` on real photographs against the decode floor: djpeg with the
# floating-point DCT decoding the same files one after the other. Prints the ratio of the wall
# times, photos per second and peak memory, checks that the work file of --jobs 1 equals that of
# the default, and measures peak memory on 20-megapixel photos.
#
#   bench/make_bench.sh [path/to/kelvara-cli]      (default: build/cli/kelvara-cli)
#
# The photos are the real-photo bench set of bench/corpus.sh.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
cli=${1:-$root/build/cli/kelvara-cli}
# shellcheck source=bench/corpus.sh
source "$here/corpus.sh"

[[ -x $cli ]] || { echo "make_bench: no kelvara-cli at $cli (build it, or pass its path)" >&2; exit 1; }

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
[[ $same == identical ]] || fail=1
(($(echo "$ratio <= 0.9" | bc -l))) || { echo "make_bench: ratio above 0.9" >&2; fail=1; }
((mp20_rss < 1024)) || { echo "make_bench: 20 MP peak memory of 1 GB or more" >&2; fail=1; }
exit $fail
