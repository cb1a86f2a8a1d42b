#!/usr/bin/env bash
# The keeper's choice on real photos and copies made from them: for each of a few photos of
# Debian's wallpaper packages (downloaded into bench/cache/, never committed), ImageMagick makes
# a 2x and a 1.5x upscale with a smooth (triangle) filter at the photo's own quality, a half-size
# copy, a re-encode at quality 60 and a CMYK re-save. Prints what each file says, the detail
# verdicts between sizes, and the keeper of each set: it must be the photo itself.
#
#   bench/keeper_figures.sh [path/to/kelvara_bench_keeper_facts] [PHOTOS]   (default: build/..., 6)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
facts=$(realpath "${1:-$root/build/bench/kelvara_bench_keeper_facts}")
count=${2:-6}
cache=$here/cache
convert=/usr/bin/convert
[[ -x $facts ]] || { echo "keeper_figures: no $facts (build kelvara_bench_keeper_facts)" >&2; exit 1; }
[[ -x $convert ]] || { echo "keeper_figures: needs ImageMagick (apt-get install imagemagick)" >&2; exit 1; }

if ! compgen -G "$cache/extract/usr/share/wallpapers/*" >/dev/null; then
  mkdir -p "$cache/debs" "$cache/extract"
  (cd "$cache/debs" && apt-get download plasma-workspace-wallpapers lomiri-wallpapers-20.04 >/dev/null)
  for deb in "$cache"/debs/*.deb; do dpkg-deb -x "$deb" "$cache/extract"; done
fi

# Photos spread over the sizes, up to 4.2 megapixels so that their upscales stay within
# ImageMagick's limits and quick to make.
mapfile -t all < <(find "$cache/extract" -type f -iname '*.jpg' -print0 | xargs -0 identify -ping -format '%w %h %i\n' 2>/dev/null |
  awk '$1 * $2 <= 4200000 { print $1 * $2, $3 }' | sort -n -k1,1 -k2 | cut -d' ' -f2-)
step=$(((${#all[@]} + count - 1) / count))
sets=$cache/keeper-sets
rm -rf "$sets"
failed=0
for ((i = 0; i < ${#all[@]} && i / step < count; i += step)); do
  photo=${all[$i]}
  set=$sets/$(printf '%02d' $((i / step + 1)))
  mkdir -p "$set"
  quality=$(identify -format '%Q' "$photo" 2>/dev/null)
  cp "$photo" "$set/original.jpg"
  nice "$convert" "$photo" -filter Triangle -resize 200% -quality "$quality" "$set/up2x.jpg" 2>/dev/null
  nice "$convert" "$photo" -filter Triangle -resize 150% -quality "$quality" "$set/up1.5x.jpg" 2>/dev/null
  nice "$convert" "$photo" -resize 50% -quality "$quality" "$set/half.jpg" 2>/dev/null
  nice "$convert" "$photo" -quality 60 "$set/q60.jpg" 2>/dev/null
  nice "$convert" "$photo" -colorspace CMYK -quality "$quality" "$set/cmyk.jpg" 2>/dev/null
  echo "== ${photo#"$cache/extract"}"
  (cd "$set" && "$facts" up2x.jpg up1.5x.jpg half.jpg q60.jpg cmyk.jpg original.jpg) | tee "$set/figures.txt"
  # The same original against one kind of copy at a time, listed after it.
  for copies in "up2x.jpg up1.5x.jpg" "half.jpg" "q60.jpg" "cmyk.jpg"; do
    # shellcheck disable=SC2086 # the copies are one word each
    (cd "$set" && "$facts" $copies original.jpg) | grep '^keeper:' | sed "s/^/  against $copies: /" | tee -a "$set/figures.txt"
  done
  [[ $(grep -c 'keeper: original.jpg ' "$set/figures.txt") -eq 5 ]] || { echo "keeper_figures: the original was not kept" >&2; failed=1; }
done
exit $failed
