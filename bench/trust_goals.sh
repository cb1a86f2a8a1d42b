#!/usr/bin/env bash
# How well the sets of copies meet their goals on real photos that no limit was tuned on:
#   bench/trust_goals.sh [KELVARA_CLI [OTHER_CLI]]   (KELVARA_CLI: build/cli/kelvara-cli)
#
# The originals are the photographs of Debian's lxqt-themes package (its drawn wallpapers left
# out), a package bench/trust_corpus.sh does not read: downloaded and unpacked into bench/cache/
# (never committed), brought upright and to at most 1600 pixels a side. Each gets the copies a
# user's library holds, made with ImageMagick; then kelvara-cli makes the photo-IDs of the whole
# folder and compares them (--json), as a user runs it, with a cache and "Not duplicates"
# decisions of its own. Printed:
#   - sets that join two different pictures (goal: none);
#   - rotated, mirrored and cropped copies in their picture's set with the right kind and
#     orientation;
#   - sets whose keeper is the original (goal: every one);
#   - plain copies (resized, re-encoded, grey, CMYK, thumbnail, upscaled) in their picture's set
#     (goal: 95 % or more), and rotated and mirrored copies (goal: 90 % or more).
# A result without kinds (written before the finer check) scores no kind as right, and says so.
# With OTHER_CLI, the wall time of make on the same photos with each of the two programs, each
# with an empty photo-ID cache.
set -euo pipefail

# shellcheck source=bench/corpus.sh
source "$(dirname "${BASH_SOURCE[0]}")/corpus.sh"
root=$(dirname "$(dirname "$(realpath "${BASH_SOURCE[0]}")")")
cli=$(realpath "${1:-$root/build/cli/kelvara-cli}")
other=${2:+$(realpath "$2")}
goals=$bench_cache/goals
[[ -x $cli ]] || { echo "trust_goals: no $cli (build kelvara-cli)" >&2; exit 1; }
[[ -z $other || -x $other ]] || { echo "trust_goals: no $other" >&2; exit 1; }

need=()
[[ -x $convert ]] || need+=(imagemagick)
command -v exiftool >/dev/null || need+=(libimage-exiftool-perl)
command -v python3 >/dev/null || need+=(python3)
[[ -n $other && ! -x /usr/bin/time ]] && need+=(time)
if [[ ${#need[@]} -gt 0 ]]; then
  echo "trust_goals: installing ${need[*]}" >&2
  sudo=()
  [[ $(id -u) -eq 0 ]] || sudo=(sudo)
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

# The package's photographs; its other wallpapers are drawn (logos, origami, triangles), and
# several of them are one drawing in other colours.
photos=(Butterfly-Kenneth-Wimer.jpg Valendas.png after-the-rain.jpg appleflower.png beam.png butterfly.png
        cloud.png drop.png flowers.png fog.jpg this-is-not-windows.jpg)

# variant, expected kind, orientation of the copy as shown against the original (EXIF numbers),
# ImageMagick options. A copy is saved at quality 90 unless its options say otherwise.
variants=(
  "half|copy|1|-resize 50%"
  "q60|copy|1|-quality 60"
  "grey|greyscale|1|-colorspace Gray"
  "cmyk|copy|1|-colorspace CMYK"
  "thumb|copy|1|-thumbnail 100x"
  "up150|copy|1|-resize 150%"
  "rot90|rotated|6|-rotate 90"
  "rot180|rotated|3|-rotate 180"
  "rot270|rotated|8|-rotate 270"
  "flop|mirrored|2|-flop"
  "transpose|mirrored|5|-transpose"
  "crop|similar|1|-gravity center -crop 90%x90%+0+0 +repage"
)

if [[ ! -f $goals/.complete ]]; then
  rm -rf "$goals/extract" "$goals/photos"
  mkdir -p "$goals/debs" "$goals/extract" "$goals/photos/original" "$goals/photos/copies"
  [[ -f $goals/debs/.complete ]] || (cd "$goals/debs" && apt-get download lxqt-themes >/dev/null && touch .complete)
  for deb in "$goals"/debs/*.deb; do
    dpkg-deb -x "$deb" "$goals/extract"
  done
  n=0
  for name in "${photos[@]}"; do
    source_photo=$goals/extract/usr/share/lxqt/wallpapers/$name
    [[ -f $source_photo ]] || { echo "trust_goals: the package has no $name" >&2; exit 1; }
    n=$((n + 1))
    number=$(printf '%03d' "$n")
    master=$goals/photos/original/$number.jpg
    "$convert" "$source_photo" -auto-orient -strip -resize '1600x1600>' -quality 92 "$master"
    for line in "${variants[@]}"; do
      IFS='|' read -r variant _ _ options <<<"$line"
      quality=(-quality 90)
      [[ $options != *-quality* ]] || quality=()
      # shellcheck disable=SC2086 # the options are words
      nice "$convert" "$master" $options "${quality[@]}" "$goals/photos/copies/$number-$variant.jpg"
    done
    # Only the EXIF tag turned: the same pixels, shown rotated 90 degrees clockwise.
    cp "$master" "$goals/photos/copies/$number-exif6.jpg"
    exiftool -q -overwrite_original -n -Orientation=6 "$goals/photos/copies/$number-exif6.jpg"
  done
  echo "trust_goals: $n originals and their copies made" >&2
  touch "$goals/.complete"
fi

# The run sees no cache and no decisions of the user's.
run=$goals/run
rm -rf "$run"
mkdir -p "$run/cache" "$run/data"
export XDG_CACHE_HOME=$run/cache XDG_DATA_HOME=$run/data
nice "$cli" make --recurse --work "$run/Work.txt" "$goals/photos" >"$run/make.out" 2>"$run/make.err" ||
  { cat "$run/make.err" >&2; exit 1; }
nice "$cli" compare --work "$run/Work.txt" --json "$run/sets.json" >"$run/compare.out" 2>"$run/compare.err" ||
  { cat "$run/compare.err" >&2; exit 1; }
echo "trust_goals: $("$cli" --version 2>/dev/null | head -n 1): $(head -n 1 "$run/compare.out")"

variants_text=$(printf '%s\n' "${variants[@]}" "exif6|rotated|6|")
python3 - "$run/sets.json" "$goals/photos" "$variants_text" <<'EOF'
import json
import os
import sys

result_path, photos, variants_text = sys.argv[1:4]
expected = {}  # variant -> (kind, orientation)
for line in variants_text.splitlines():
    variant, kind, orientation = line.split('|')[:3]
    expected[variant] = (kind, int(orientation))
plain = {v for v, (kind, _) in expected.items() if kind in ('copy', 'greyscale')}
turned = {v for v, (kind, _) in expected.items() if kind in ('rotated', 'mirrored')}
checked = turned | {v for v, (kind, _) in expected.items() if kind == 'similar'}


def picture(path):
    """(number, variant) of a file of the folder: ('001', 'original') or ('001', 'rot90')."""
    name = os.path.splitext(os.path.basename(path))[0]
    number, _, variant = name.partition('-')
    return number, variant or 'original'


with open(result_path, encoding='utf-8') as file:
    result = json.load(file)
files = {}
for folder in ('original', 'copies'):
    for name in os.listdir(os.path.join(photos, folder)):
        number, variant = picture(name)
        files.setdefault(variant, set()).add(number)

mixed = 0
keeper_original = 0
other_keepers = {}  # variant -> sets it keeps though it is no original
reasons = {}  # keeperReason -> sets
has_kinds = False
placed = {}  # (number, variant) -> (kind, orientation, keeper is the original) in the original's set
for s in result['sets']:
    members = [(picture(s['keeper']['path']), None)] + [(picture(c['path']), c) for c in s['copies']]
    numbers = {number for (number, _), _ in members}
    if len(numbers) > 1:
        mixed += 1
    keeper_variant = picture(s['keeper']['path'])[1]
    if 'keeperReason' in s:
        reasons[s['keeperReason']] = reasons.get(s['keeperReason'], 0) + 1
    keeper_is_original = keeper_variant == 'original'
    if keeper_is_original:
        keeper_original += 1
    else:
        other_keepers[keeper_variant] = other_keepers.get(keeper_variant, 0) + 1
    originals = {number for (number, variant), _ in members if variant == 'original'}
    for (number, variant), copy in members:
        if variant == 'original' or number not in originals:
            continue
        kind = copy.get('kind') if copy else None
        has_kinds = has_kinds or kind is not None
        placed[(number, variant)] = (kind, copy.get('orientation', 1) if copy else 0, keeper_is_original)

total_plain = sum(len(files.get(v, ())) for v in plain)
found_plain = sum(1 for (_, v) in placed if v in plain)
total_turned = sum(len(files.get(v, ())) for v in turned)
found_turned = sum(1 for (_, v) in placed if v in turned)
total_checked = sum(len(files.get(v, ())) for v in checked)
right_kind = 0
wrong = {}
for (number, variant), (kind, orientation, keeper_is_original) in placed.items():
    if variant not in checked:
        continue
    want_kind, want_orientation = expected[variant]
    # The orientation is against the keeper: it can be checked only where the original keeps.
    if kind == want_kind and (not keeper_is_original or orientation == want_orientation):
        right_kind += 1
    else:
        wrong[variant] = wrong.get(variant, 0) + 1


def percent(part, whole):
    return 100.0 * part / whole if whole else 0.0


print(f"sets: {len(result['sets'])}; result version {result.get('version')}")
print(f"sets joining two different pictures: {mixed} (goal: 0)")
print(f"rotated, mirrored and cropped copies in their picture's set, kind right: {right_kind} of {total_checked}"
      + ("" if has_kinds else " (the result gives no kinds)"))
if wrong and has_kinds:
    print("  kind or orientation wrong: " + ", ".join(f"{v} {n}" for v, n in sorted(wrong.items())))
print(f"sets whose keeper is the original: {keeper_original} of {len(result['sets'])} (goal: every one)")
if other_keepers:
    print("  kept instead: " + ", ".join(f"{v} {n}" for v, n in sorted(other_keepers.items())))
if reasons:
    print("  keeper reasons: " + ", ".join(f"{r} {n}" for r, n in sorted(reasons.items())))
print(f"plain copies in their picture's set: {found_plain} of {total_plain}, "
      f"{percent(found_plain, total_plain):.1f} % (goal: 95 % or more)")
for v in sorted(plain):
    n = sum(1 for (_, variant) in placed if variant == v)
    print(f"  {v}: {n} of {len(files.get(v, ()))}")
print(f"rotated and mirrored copies found: {found_turned} of {total_turned}, "
      f"{percent(found_turned, total_turned):.1f} % (goal: 90 % or more)")
for v in sorted(turned):
    n = sum(1 for (_, variant) in placed if variant == v)
    print(f"  {v}: {n} of {len(files.get(v, ()))}")
crops = sum(1 for (_, variant) in placed if variant == 'crop')
print(f"cropped copies found: {crops} of {len(files.get('crop', ()))}")
EOF

if [[ -n $other ]]; then
  mkdir -p "$results"
  echo "make, wall seconds with an empty photo-ID cache (3 runs each):"
  for program in "$cli" "$other"; do
    times=()
    for _ in 1 2 3; do
      rm -rf "$run/cache" "$run/Time.txt"
      mkdir -p "$run/cache"
      times+=("$(measure "$program" make --recurse --work "$run/Time.txt" "$goals/photos" | cut -d' ' -f1)")
    done
    echo "  $program: ${times[*]}"
  done
fi
