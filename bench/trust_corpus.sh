#!/usr/bin/env bash
# Builds the set of real photos and their known copies that bench/signature_study.cpp measures,
# then runs the study on it:
#   bench/trust_corpus.sh [BUILD_DIR [FINER_DECODE_SIDE]]   (BUILD_DIR: build; benchmarks built)
#
# The originals come from Debian's wallpaper packages, downloaded and unpacked into
# bench/cache/ (never committed): one picture per wallpaper (the packages ship one picture in
# several sizes), brought upright and to at most 1600 pixels a side. Each original gets the
# copies a user's library holds, made with ImageMagick, and a manifest line per file:
# original number, variant, the kind and relative orientation expected, the file's EXIF
# orientation.
set -euo pipefail

# shellcheck source=bench/corpus.sh
source "$(dirname "${BASH_SOURCE[0]}")/corpus.sh"
build=${1:-build}
trust=$bench_cache/trust

need=()
[[ -x $convert ]] || need+=(imagemagick)
command -v exiftool >/dev/null || need+=(libimage-exiftool-perl)
if [[ ${#need[@]} -gt 0 ]]; then
  echo "trust_corpus: installing ${need[*]}" >&2
  sudo=()
  [[ $(id -u) -eq 0 ]] || sudo=(sudo)
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

# variant, expected kind, relative orientation (as EXIF numbers it), ImageMagick options
variants=(
  "half|copy|1|-resize 50%"
  "quarter|copy|1|-resize 25%"
  "thumb|copy|1|-thumbnail 100x"
  "q60|copy|1|-quality 60"
  "grey|greyscale|1|-colorspace Gray"
  "cmyk|copy|1|-colorspace CMYK"
  "rot90|rotated|6|-rotate 90"
  "rot180|rotated|3|-rotate 180"
  "rot270|rotated|8|-rotate 270"
  "flop|mirrored|2|-flop"
  "flip|mirrored|4|-flip"
  "transpose|mirrored|5|-flip -rotate 90"
  "transverse|mirrored|7|-flop -rotate 90"
  "crop|similar|1|-gravity center -crop 90%x90%+0+0 +repage"
  "bright|similar|1|-brightness-contrast 20x15"
  "boxed|similar|1|(a red box drawn over a fifth of the picture)"
)

make_copies() {
  local master=$1 number=$2 line variant kind orientation options
  for line in "${variants[@]}"; do
    IFS='|' read -r variant kind orientation options <<<"$line"
    local out=$trust/copies/$number-$variant.jpg
    if [[ $variant == boxed ]]; then
      local size width height
      size=$(/usr/bin/identify -format '%w %h' "$master")
      read -r width height <<<"$size"
      "$convert" "$master" -fill '#d02020' -draw \
        "rectangle $((width / 5)),$((height * 3 / 10)),$((width * 11 / 20)),$((height / 2))" -quality 90 "$out"
    else
      # shellcheck disable=SC2086 # the options are words
      "$convert" "$master" $options -quality 90 "$out"
    fi
    printf '%s\t%s\t%s\t%s\n' "$out" "$number" "$variant" "$kind|$orientation" >"$out.line"
  done
  # Only the EXIF tag turned: the same pixels, shown rotated 90 degrees clockwise.
  local tagged=$trust/copies/$number-exif6.jpg
  cp "$master" "$tagged"
  exiftool -q -overwrite_original -n -Orientation=6 "$tagged"
  printf '%s\t%s\t%s\t%s\n' "$tagged" "$number" exif6 "rotated|6" >"$tagged.line"
}
export -f make_copies
variants_text=$(printf '%s\n' "${variants[@]}")
export convert trust variants_text

if [[ ! -f $trust/.complete ]]; then
  rm -rf "$trust/extract" "$trust/original" "$trust/copies"
  mkdir -p "$trust/debs" "$trust/extract" "$trust/original" "$trust/copies"
  packages=(plasma-workspace-wallpapers lomiri-wallpapers-20.04 lomiri-wallpapers-16.04 ukui-wallpapers
            mate-backgrounds gnome-backgrounds)
  [[ -f $trust/debs/.complete ]] ||
    (cd "$trust/debs" && apt-get download "${packages[@]}" >/dev/null && touch .complete)
  for deb in "$trust"/debs/*.deb; do
    dpkg-deb -x "$deb" "$trust/extract"
  done
  # One picture per folder where a package ships one picture in many sizes: the largest file.
  n=0
  declare -A seen=()
  while IFS= read -r -d '' photo; do
    folder=$(dirname "$photo")
    # Dark variants of a wallpaper are the same picture redrawn, screenshots a small copy of it:
    # left out.
    [[ $folder != */contents/images_dark* && $photo != */screenshot.* ]] || continue
    if [[ $folder == */contents/images* ]]; then
      [[ -z ${seen[$folder]:-} ]] || continue
      photo=$(find "$folder" -maxdepth 1 -type f \( -iname '*.jpg' -o -iname '*.jpeg' -o -iname '*.png' \) \
        -printf '%s %p\n' | sort -rn | head -n 1 | cut -d' ' -f2-)
      seen[$folder]=1
    fi
    n=$((n + 1))
    number=$(printf '%03d' "$n")
    # Some pictures carry metadata ImageMagick warns about (exit status 1); the picture is made.
    "$convert" "$photo" -auto-orient -strip -resize '1600x1600>' -quality 92 "$trust/original/$number.jpg" ||
      [[ -s $trust/original/$number.jpg ]]
  done < <(find "$trust/extract" -type f \( -iname '*.jpg' -o -iname '*.jpeg' -o -iname '*.png' \) -print0 | sort -z)
  [[ $n -gt 0 ]] || { echo "trust_corpus: the packages held no JPEG files" >&2; exit 1; }
  echo "trust_corpus: $n originals; making their copies" >&2
  # shellcheck disable=SC2016 # expanded by the inner shell
  for master in "$trust"/original/*.jpg; do
    echo "$master"
  done | nice xargs -P 2 -I{} bash -c 'mapfile -t variants <<<"$variants_text"; make_copies "$1" "$(basename "$1" .jpg)"' _ {}
  touch "$trust/.complete"
fi

manifest=$trust/manifest.tsv
# Every file's EXIF orientation in one run of exiftool (none: 1).
declare -A exif=()
while IFS=$'\t' read -r path orientation; do
  exif[$path]=$orientation
done < <(exiftool -q -T -n -Directory -FileName -Orientation "$trust"/original/*.jpg "$trust"/copies/*.jpg |
  awk -F'\t' '{ print $1 "/" $2 "\t" ($3 == "-" ? 1 : $3) }')
{
  for master in "$trust"/original/*.jpg; do
    printf '%s\t%s\t%s\t%s\n' "$master" "$(basename "$master" .jpg)" original "original|1"
  done
  cat "$trust"/copies/*.line
} | while IFS=$'\t' read -r path number variant expected; do
  printf '%s\t%s\t%s\t%s\t%s\n' "$path" "$number" "$variant" "$expected" "${exif[$path]:-1}"
done >"$manifest"

study=$build/bench/kelvara_bench_signature_study
[[ -x $study ]] || { echo "trust_corpus: build $study first (benchmarks on)" >&2; exit 1; }
nice "$study" "$manifest" "${@:2}"
