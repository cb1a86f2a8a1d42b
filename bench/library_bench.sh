#!/usr/bin/env bash
# The figures that matter to someone with a large photo library, measured side by side in one
# run of `kelvara-cli make` and printed as a table:
#
#   1. A cold run over the real-photo bench set (bench/corpus.sh), without the photo-ID cache,
#      against the decode floor (djpeg -dct float on the same files, one after the other); its
#      work file against that of --exact-bitmap; and the real first run, through a new cache.
#   2. A warm run over an unchanged tree of 10,000 photos (hard links to the half-size photos of
#      the bench set, so that the cold run that fills its cache takes minutes, not a quarter of
#      an hour), against that cold run; the two work files must be the same.
#   3. A simulated large library: a tree of hard links (1,000 a folder) to a few small JPEGs,
#      made cold through a new cache and then again warm: wall time, peak memory, and what the
#      work file's saves cost.
#
#   bench/library_bench.sh [path/to/kelvara-cli] [photos]
#       path/to/kelvara-cli   default: build/cli/kelvara-cli
#       photos                photos of the simulated library (default: 1000000)
#   WARM_PHOTOS=N             photos of the warm tree (default: 10000)
#
# Wall time, CPU time (user + system) and peak memory come from /usr/bin/time; the goals are on
# wall time, and the machine's other load shows in it. The saves are reported by kelvara-cli
# itself when KELVARA_SAVE_REPORT is set: their number, their time (from the progress of the
# photo before each save to the save's end) and the bytes they wrote (the whole file at every
# save), which the size of the final work file is set against. The io counters of the process
# would not tell them apart from the cache's writes.
#
# Every tree, cache and work file lives in bench/cache/library (never committed) and the trees
# are removed at the end. Exits 1 when a figure misses its goal or two work files differ.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
cli=${1:-$root/build/cli/kelvara-cli}
library_photos=${2:-1000000}
warm_photos=${WARM_PHOTOS:-10000}
# shellcheck source=bench/corpus.sh
source "$here/corpus.sh"

[[ -x $cli ]] || { echo "library_bench: no kelvara-cli at $cli (build it, or pass its path)" >&2; exit 1; }
[[ $library_photos =~ ^[1-9][0-9]*$ ]] || { echo "library_bench: photos must be a whole number" >&2; exit 1; }
command -v python3 >/dev/null || { echo "library_bench: needs python3 to build the trees" >&2; exit 1; }

corpus_prepare library_bench
scratch=$bench_cache/library
rm -rf "$scratch"
mkdir -p "$scratch"
trap 'rm -rf "$scratch"' EXIT

# link_tree DEST COUNT SOURCE...: COUNT hard links to the sources in turn, 1,000 a folder. A file
# takes at most 65,000 links on ext4, so the sources must number at least COUNT / 65,000.
link_tree() {
  python3 - "$@" <<'EOF'
import os, sys
dest, count, sources = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
for i in range(count):
    folder = os.path.join(dest, '%04d' % (i // 1000))
    if i % 1000 == 0:
        os.makedirs(folder)
    os.link(sources[i % len(sources)], os.path.join(folder, '%07d.jpg' % i))
EOF
}

# The saves line of the last run (see the header): "saves seconds bytes final-bytes".
saves() {
  sed -n 's/^kelvara-cli: saves: \([0-9]*\), \([0-9.]*\) s, \([0-9]*\) bytes written, final file \([0-9]*\) bytes$/\1 \2 \3 \4/p' \
    "$results/stderr.txt"
}

same() { if cmp -s "$1" "$2"; then echo identical; else echo DIFFERENT; fi; }
ratio() { echo "$1 / $2" | bc -l; }
mb() { echo "$1 / 1048576" | bc -l; }

fail=0
miss() { echo "library_bench: $*" >&2; fail=1; }
rows=()
row() { rows+=("$(printf '%-52s %s' "$1" "$2")"); }

echo "corpus: ${#photos[@]} photos, $(du -sh "$corpus" | cut -f1); $(nproc) cores; load average $(cut -d' ' -f1-3 /proc/loadavg)" >&2

# ---- 1. cold, on the real-photo bench set -------------------------------------------------------
# Warm the page cache so neither side pays for reading the files from disk.
cat "${photos[@]}" >/dev/null
echo "library_bench: decode floor and cold runs on the bench set" >&2
read -r floor _ floor_cpu < <(measure bash -c \
  'for photo in "$@"; do djpeg -dct float "$photo" >/dev/null; done' floor "${photos[@]}")
read -r cold _ cold_cpu < <(measure "$cli" make --no-cache --recurse --work "$scratch/fast.txt" "$corpus")
read -r exact _ exact_cpu < <(measure "$cli" make --no-cache --exact-bitmap --recurse --work "$scratch/exact.txt" "$corpus")
read -r first first_rss first_cpu < <(measure "$cli" make --cache "$scratch/first.sqlite" --recurse --work "$scratch/first.txt" "$corpus")
cold_ratio=$(ratio "$cold" "$floor")
fast_exact=$(same "$scratch/fast.txt" "$scratch/exact.txt")
first_fast=$(same "$scratch/first.txt" "$scratch/fast.txt")

row "bench set: ${#photos[@]} photos" ""
row "  decode floor (djpeg -dct float, serial)" "$(printf '%8.2f s   cpu %6.2f s' "$floor" "$floor_cpu")"
row "  make --no-cache (cold)" "$(printf '%8.2f s   cpu %6.2f s   ratio %.3f (goal <= 0.35)' "$cold" "$cold_cpu" "$cold_ratio")"
row "  make --no-cache --exact-bitmap" "$(printf '%8.2f s   cpu %6.2f s   ratio %.3f' "$exact" "$exact_cpu" "$(ratio "$exact" "$floor")")"
row "  work file, fast vs --exact-bitmap" "$fast_exact"
row "  make through a new cache (first run)" "$(printf '%8.2f s   cpu %6.2f s   ratio %.3f   peak %d MB   work file %s' \
  "$first" "$first_cpu" "$(ratio "$first" "$floor")" "$first_rss" "$first_fast")"
(($(echo "$cold_ratio <= 0.35" | bc -l))) || miss "cold ratio $cold_ratio above 0.35"
[[ $fast_exact == identical ]] || miss "the fast work file differs from that of --exact-bitmap"
[[ $first_fast == identical ]] || miss "the work file through the cache differs from that without"

# ---- 2. warm, on an unchanged tree ------------------------------------------------------------
echo "library_bench: warm tree of $warm_photos photos" >&2
mapfile -t half < <(find "$corpus/half" -type f -iname '*.jpg' | sort)
link_tree "$scratch/warm" "$warm_photos" "${half[@]}"
read -r warm_cold _ _ < <(measure "$cli" make --cache "$scratch/warm.sqlite" --recurse --work "$scratch/warm-cold.txt" "$scratch/warm")
read -r warm warm_rss _ < <(measure "$cli" make --cache "$scratch/warm.sqlite" --recurse --work "$scratch/warm-warm.txt" "$scratch/warm")
warm_ratio=$(ratio "$warm" "$warm_cold")
warm_same=$(same "$scratch/warm-cold.txt" "$scratch/warm-warm.txt")
rm -rf "$scratch/warm"

row "unchanged tree: $warm_photos photos (${#half[@]} half-size photos)" ""
row "  cold (new cache)" "$(printf '%8.2f s' "$warm_cold")"
row "  warm (same cache)" "$(printf '%8.2f s   warm/cold %.2f %% (goal < 2 %%, < 1 s)   peak %d MB' \
  "$warm" "$(echo "$warm_ratio * 100" | bc -l)" "$warm_rss")"
row "  work file, warm vs cold" "$warm_same"
(($(echo "$warm_ratio < 0.02 && $warm < 1" | bc -l))) || miss "warm run of ${warm}s is not under 2 % of the cold one and 1 s"
[[ $warm_same == identical ]] || miss "the warm work file differs from the cold one"

# ---- 3. a simulated large library --------------------------------------------------------------
echo "library_bench: simulated library of $library_photos photos" >&2
mkdir -p "$scratch/small"
small=()
for ((i = 0; i < library_photos / 60000 + 4; ++i)); do
  small+=("$scratch/small/$(printf '%02d' "$i").jpg")
  "$convert" -seed "$((i + 1))" -size 64x48 plasma:fractal -quality 90 "${small[-1]}"
done
# The cache keeps no file modified within the last two seconds: these are older by then.
touch -d '-1 minute' "${small[@]}"
started=$(date +%s.%N)
link_tree "$scratch/big" "$library_photos" "${small[@]}"
built=$(echo "$(date +%s.%N) - $started" | bc -l)

export KELVARA_SAVE_REPORT=1
read -r big big_rss _ < <(measure "$cli" make --cache "$scratch/big.sqlite" --recurse --work "$scratch/big-cold.txt" "$scratch/big")
read -r save_count save_time save_bytes final_bytes < <(saves)
read -r big_warm big_warm_rss _ < <(measure "$cli" make --cache "$scratch/big.sqlite" --recurse --work "$scratch/big-warm.txt" "$scratch/big")
read -r warm_saves warm_save_time warm_save_bytes _ < <(saves)
unset KELVARA_SAVE_REPORT
big_same=$(same "$scratch/big-cold.txt" "$scratch/big-warm.txt")
cache_size=$(stat -c %s "$scratch/big.sqlite")

row "simulated library: $library_photos photos of 64x48 (${#small[@]} files, tree built in $(printf '%.0f' "$built") s)" ""
row "  cold (new cache)" "$(printf '%8.2f s   %7.0f photos/s   peak %d MB (goal < 1024)' \
  "$big" "$(ratio "$library_photos" "$big")" "$big_rss")"
row "  its saves" "$(printf '%d saves, %.2f s (%.1f %% of the run)' "$save_count" "$save_time" \
  "$(echo "100 * $save_time / $big" | bc -l)")"
row "  bytes the saves wrote / final work file" "$(printf '%.1f MB / %.1f MB = %.2f' "$(mb "$save_bytes")" \
  "$(mb "$final_bytes")" "$(ratio "$save_bytes" "$final_bytes")")"
row "  cache file" "$(printf '%.1f MB' "$(mb "$cache_size")")"
row "  warm re-run" "$(printf '%8.2f s   peak %d MB   %d saves, %.2f s, %.1f MB' "$big_warm" "$big_warm_rss" \
  "$warm_saves" "$warm_save_time" "$(mb "$warm_save_bytes")")"
row "  work file, warm vs cold" "$big_same"
((big_rss < 1024 && big_warm_rss < 1024)) || miss "peak memory of 1 GB or more on the simulated library"
[[ $big_same == identical ]] || miss "the simulated library's warm work file differs from the cold one"

printf '\n'
printf '%s\n' "${rows[@]}"
exit $fail
