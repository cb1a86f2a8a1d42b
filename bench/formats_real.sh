#!/usr/bin/env bash
# Make's speed per format on real photos: the first originals of the real-photo bench set
# (bench/corpus.sh; FORMATS_BENCH_PHOTOS of them, default 12, as HEIC and AVIF take long to write)
# saved again by ImageMagick as PNG, WebP (quality 80), TIFF, HEIC and AVIF (quality 60) at their
# own pixel size, and `kelvara-cli make --jobs 1 --no-cache` over each format's copies, so that
# the figure is one core's. Prints milliseconds per photo and per megapixel, and each format's
# time against JPEG's.
#
#   bench/formats_real.sh [path/to/kelvara-cli]   (default: build/cli/kelvara-cli)
#
# Each format's run is taken three times (FORMATS_BENCH_TURNS), the formats in turn, and the best
# wall time of each counts, so that the machine's other load weighs on all alike.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
cli=${1:-$root/build/cli/kelvara-cli}
turns=${FORMATS_BENCH_TURNS:-3}
count=${FORMATS_BENCH_PHOTOS:-12}
# shellcheck source=bench/corpus.sh
source "$here/corpus.sh"

[[ -x $cli ]] || { echo "formats_real: no kelvara-cli at $cli (build it, or pass its path)" >&2; exit 1; }
corpus_prepare formats_real

formats=(jpg png webp tif heic avif)
mapfile -t originals < <(find "$corpus/original" -type f -iname '*.jpg' | sort | head -n "$count")
saved=$bench_cache/formats
if [[ ! -f $saved/.complete || $(cat "$saved/.complete") != "$count" ]]; then
  rm -rf "$saved"
  for format in "${formats[@]}"; do
    mkdir -p "$saved/$format"
  done
  for photo in "${originals[@]}"; do
    name=$(basename "$photo" .jpg)
    cp "$photo" "$saved/jpg/$name.jpg"
    "$convert" "$photo" "$saved/png/$name.png"
    "$convert" "$photo" -quality 80 "$saved/webp/$name.webp"
    "$convert" "$photo" -compress zip "$saved/tif/$name.tif"
    "$convert" "$photo" -quality 60 "$saved/heic/$name.heic" || rm -f "$saved/heic/$name.heic"
    "$convert" "$photo" -quality 60 "$saved/avif/$name.avif" || rm -f "$saved/avif/$name.avif"
  done
  echo "$count" >"$saved/.complete"
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
declare -A best counts megapixels
for format in "${formats[@]}"; do
  mapfile -t files < <(find "$saved/$format" -type f | sort)
  counts[$format]=${#files[@]}
  [[ ${#files[@]} -gt 0 ]] || continue
  printf '%s\n' "${files[@]}" >"$scratch/$format.txt"
  megapixels[$format]=$(identify -format '%w %h\n' "${files[@]}" | awk '{ s += $1 * $2 } END { print s / 1e6 }')
  cat "${files[@]}" >/dev/null # from the page cache, not the disk
done

for ((turn = 1; turn <= turns; ++turn)); do
  for format in "${formats[@]}"; do
    [[ ${counts[$format]} -gt 0 ]] || continue
    read -r wall _ _ < <(measure "$cli" make --jobs 1 --no-cache --formats all --work "$scratch/$format.work" \
      --files-from "$scratch/$format.txt")
    # Every photo must give a data line: a failure line comes quickly and would flatter the figure.
    lines=$(grep -c '^".*",1,' "$scratch/$format.work" || true)
    [[ $lines -eq ${counts[$format]} ]] || {
      echo "formats_real: $format: $lines data lines for ${counts[$format]} photos" >&2
      exit 1
    }
    if [[ -z ${best[$format]:-} ]] || awk -v a="$wall" -v b="${best[$format]}" 'BEGIN { exit !(a < b) }'; then
      best[$format]=$wall
    fi
  done
done

echo "one core, ${counts[jpg]} photos of $(printf '%.0f' "${megapixels[jpg]}") megapixels, best of $turns runs:"
for format in "${formats[@]}"; do
  if [[ ${counts[$format]} -eq 0 ]]; then
    echo "  $format: ImageMagick here cannot write it"
    continue
  fi
  awk -v f="$format" -v t="${best[$format]}" -v n="${counts[$format]}" -v mp="${megapixels[$format]}" \
    -v jpg="${best[jpg]}" 'BEGIN { printf "  %-5s %7.1f ms a photo, %5.1f ms a megapixel, %.2f x JPEG\n", f, 1000 * t / n, 1000 * t / mp, t / jpg }'
done
