#!/usr/bin/env bash
# Measures `kelvara-cli make` on real photographs against the decode floor: djpeg with the
# floating-point DCT decoding the same files one after the other. Prints the ratio of the wall
# times, photos per second and peak memory, checks that the work file of --jobs 1 equals that of
# the default, and measures peak memory on 20-megapixel photos.
#
#   bench/make_bench.sh [path/to/kelvara-cli]      (default: build/cli/kelvara-cli)
#
# The photos come from Debian's wallpaper packages, downloaded and unpacked into bench/cache/
# (never committed), plus half-size and 20-megapixel copies made with ImageMagick.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
cli=${1:-$root/build/cli/kelvara-cli}
cache=$here/cache
corpus=$cache/corpus
results=$cache/results
packages=(plasma-workspace-wallpapers lomiri-wallpapers-20.04)
# ImageMagick's own convert: /usr/local/bin may hold something else of that name.
convert=/usr/bin/convert

[[ -x $cli ]] || { echo "make_bench: no kelvara-cli at $cli (build it, or pass its path)" >&2; exit 1; }

need=()
[[ -x /usr/bin/identify ]] || need+=(imagemagick)
command -v djpeg >/dev/null || need+=(libjpeg-turbo-progs)
[[ -x $convert ]] || need+=(imagemagick)
[[ -x /usr/bin/time ]] || need+=(time)
command -v bc >/dev/null || need+=(bc)
if [[ ${#need[@]} -gt 0 ]]; then
  echo "make_bench: installing ${need[*]}" >&2
  sudo=()
  [[ $(id -u) -eq 0 ]] || sudo=(sudo)
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

# ---- the corpus -------------------------------------------------------------------------------
if [[ ! -f $corpus/.complete ]]; then
  rm -rf "$corpus"
  mkdir -p "$cache/debs" "$cache/extract" "$corpus/original" "$corpus/half" "$corpus/mp20"
  (cd "$cache/debs" && apt-get download "${packages[@]}" >/dev/null)
  for deb in "$cache"/debs/*.deb; do
    dpkg-deb -x "$deb" "$cache/extract"
  done
  n=0
  while IFS= read -r -d '' photo; do
    n=$((n + 1))
    cp "$photo" "$corpus/original/$(printf '%03d' "$n")-$(basename "$photo")"
  done < <(find "$cache/extract" -type f -iname '*.jpg' -print0 | sort -z)
  [[ $n -gt 0 ]] || { echo "make_bench: the packages held no JPEG files" >&2; exit 1; }
  for photo in "$corpus"/original/*.jpg; do
    "$convert" "$photo" -resize 50% -quality 90 "$corpus/half/$(basename "$photo")"
  done
  # Twenty-megapixel photos (5472 x 3648), upscaled from the largest originals.
  i=0
  for photo in $(ls -S "$corpus"/original/*.jpg | head -n 8); do
    i=$((i + 1))
    "$convert" "$photo" -resize '5472x3648!' -quality 92 "$corpus/mp20/$(printf '%02d' "$i")-20mp.jpg"
  done
  touch "$corpus/.complete"
fi

mapfile -t photos < <(find "$corpus" -type f -iname '*.jpg' | sort)
mapfile -t mp20 < <(find "$corpus/mp20" -type f -iname '*.jpg' | sort)
megapixels=$(identify -format '%w %h\n' "${photos[@]}" | awk '{ s += $1 * $2 } END { printf "%.0f", s / 1e6 }')
echo "corpus: ${#photos[@]} photos, $megapixels megapixels, $(du -sh "$corpus" | cut -f1) ($(nproc) cores)"

mkdir -p "$results"

# ---- measurements -----------------------------------------------------------------------------
# Wall seconds, max RSS in MB and CPU seconds (user + system) of a command under /usr/bin/time -v.
measure() {
  local log=$results/time.txt
  /usr/bin/time -v -o "$log" "$@" >/dev/null 2>"$results/stderr.txt"
  awk -F': ' '
    /Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0; for (i = 1; i <= n; ++i) s = s * 60 + t[i]; wall = s }
    /Maximum resident set size/ { rss = $2 / 1024 }
    /User time|System time/ { cpu += $2 }
    END { printf "%.3f %.0f %.2f\n", wall, rss, cpu }' "$log"
}

load=$(cut -d' ' -f1 /proc/loadavg)
# Warm the page cache so neither side pays for reading the files from disk.
cat "${photos[@]}" >/dev/null

read -r floor floor_rss floor_cpu < <(measure bash -c \
  'for photo in "$@"; do djpeg -dct float "$photo" >/dev/null; done' floor "${photos[@]}")

read -r make_wall make_rss make_cpu < <(measure "$cli" make --recurse --work "$results/work-default.txt" "$corpus")
read -r one_wall one_rss one_cpu < <(measure "$cli" make --recurse --jobs 1 --work "$results/work-jobs1.txt" "$corpus")
read -r mp20_wall mp20_rss _ < <(measure "$cli" make --work "$results/work-mp20.txt" "$corpus/mp20")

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
