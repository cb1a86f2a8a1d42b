#!/usr/bin/env bash
# What a warm run costs over looking at the files: `kelvara-cli make --recurse` over an unchanged
# tree whose photos are all in the photo-ID cache, against a bare stat walk of the same tree
# (`find -printf '%s %T@ %i'`), measured side by side in one run. Goal: at most 1.5 x.
#
#   bench/warm_bench.sh [path/to/kelvara-cli] [photos]
#       path/to/kelvara-cli   default: build/cli/kelvara-cli
#       photos                photos of the tree (default: 100000)
#
# The tree is hard links (1,000 a folder) to a few small JPEGs made here with cjpeg. One run fills
# the cache, one more confirms the entries stored while their files were fresh; then the walk
# and the warm run take turns three times and the best of each counts, so that the machine's
# other load weighs on both alike. Everything lives in bench/cache/warm (never committed) and is
# removed at the end. Exits 1 when the ratio misses the goal or the warm work file differs.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
cli=${1:-$root/build/cli/kelvara-cli}
count=${2:-100000}

[[ -x $cli ]] || { echo "warm_bench: no kelvara-cli at $cli (build it, or pass its path)" >&2; exit 1; }
[[ $count =~ ^[1-9][0-9]*$ ]] || { echo "warm_bench: photos must be a whole number" >&2; exit 1; }
command -v cjpeg >/dev/null || { echo "warm_bench: needs cjpeg (libjpeg-turbo-progs)" >&2; exit 1; }

scratch=$root/bench/cache/warm
rm -rf "$scratch"
mkdir -p "$scratch/sources"
trap 'rm -rf "$scratch"' EXIT

# A few distinct small photos: a file takes at most 65,000 links on ext4.
sources=()
for ((i = 0; i < count / 60000 + 4; ++i)); do
  python3 - "$i" >"$scratch/sources/$i.ppm" <<'EOF'
import sys
i = int(sys.argv[1])
w, h = 64, 48
sys.stdout.write('P6 %d %d 255\n' % (w, h))
sys.stdout.flush()
sys.stdout.buffer.write(bytes(((x * 4 + i * 37) % 256, (y * 5 + i * 11) % 256, (x * y + i) % 256)[c]
                              for y in range(h) for x in range(w) for c in range(3)))
EOF
  cjpeg -quality 90 "$scratch/sources/$i.ppm" >"$scratch/sources/$i.jpg"
  sources+=("$scratch/sources/$i.jpg")
done
python3 - "$scratch/tree" "$count" "${sources[@]}" <<'EOF'
import os, sys
dest, count, sources = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
for i in range(count):
    folder = os.path.join(dest, '%04d' % (i // 1000))
    if i % 1000 == 0:
        os.makedirs(folder)
    os.link(sources[i % len(sources)], os.path.join(folder, '%07d.jpg' % i))
EOF

seconds() { local started=$(date +%s.%N); "$@" >/dev/null 2>&1; echo "$(date +%s.%N) - $started" | bc -l; }
walk() { find "$scratch/tree" -printf '%s %T@ %i\n' >/dev/null; }
make_run() { "$cli" make --cache "$scratch/ids.sqlite" --recurse --work "$scratch/$1.txt" "$scratch/tree"; }

echo "warm_bench: $count photos; $(nproc) cores; load average $(cut -d' ' -f1-3 /proc/loadavg)" >&2
cold=$(seconds make_run cold)
sleep 2 # past the time within which an entry is confirmed by its bytes
settle=$(seconds make_run settle)
best_walk=
best_warm=
for round in 1 2 3; do
  w=$(seconds walk)
  m=$(seconds make_run warm)
  [[ -z $best_walk || $(echo "$w < $best_walk" | bc -l) == 1 ]] && best_walk=$w
  [[ -z $best_warm || $(echo "$m < $best_warm" | bc -l) == 1 ]] && best_warm=$m
done
ratio=$(echo "$best_warm / $best_walk" | bc -l)
same=$(cmp -s "$scratch/cold.txt" "$scratch/warm.txt" && echo identical || echo DIFFERENT)

printf '%-44s %8.3f s\n' "cold run (new cache)" "$cold"
printf '%-44s %8.3f s\n' "second run (confirms fresh entries)" "$settle"
printf '%-44s %8.3f s\n' "stat walk (find -printf '%s %T@ %i')" "$best_walk"
printf '%-44s %8.3f s   %.2f x the walk (goal <= 1.5)\n' "warm run (make --recurse)" "$best_warm" "$ratio"
printf '%-44s %s\n' "work file, warm vs cold" "$same"
fail=0
(($(echo "$ratio <= 1.5" | bc -l))) || { echo "warm_bench: warm run is $ratio x the stat walk" >&2; fail=1; }
[[ $same == identical ]] || { echo "warm_bench: the warm work file differs from the cold one" >&2; fail=1; }
exit $fail
