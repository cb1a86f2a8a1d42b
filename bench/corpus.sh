# shellcheck shell=bash
# The real-photo bench set and the timing helper of the benchmarks that run kelvara-cli, sourced
# by bench/make_bench.sh and bench/library_bench.sh.
#
# The photos come from Debian's wallpaper packages, downloaded and unpacked into bench/cache/
# (never committed), plus half-size and 20-megapixel copies made with ImageMagick.
#
# Sourcing it sets bench_cache, corpus and results; corpus_prepare NAME installs the tools the
# benchmarks use, makes the corpus once and fills the arrays photos (every photo of the corpus)
# and mp20 (the 20-megapixel ones); NAME prefixes its messages.

bench_cache=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/cache
corpus=$bench_cache/corpus
results=$bench_cache/results
# ImageMagick's own convert: /usr/local/bin may hold something else of that name.
convert=/usr/bin/convert

corpus_prepare() {
  local name=$1
  local packages=(plasma-workspace-wallpapers lomiri-wallpapers-20.04)

  local need=()
  [[ -x /usr/bin/identify ]] || need+=(imagemagick)
  command -v djpeg >/dev/null || need+=(libjpeg-turbo-progs)
  [[ -x $convert ]] || need+=(imagemagick)
  [[ -x /usr/bin/time ]] || need+=(time)
  command -v bc >/dev/null || need+=(bc)
  if [[ ${#need[@]} -gt 0 ]]; then
    echo "$name: installing ${need[*]}" >&2
    local sudo=()
    [[ $(id -u) -eq 0 ]] || sudo=(sudo)
    "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
  fi

  if [[ ! -f $corpus/.complete ]]; then
    rm -rf "$corpus"
    mkdir -p "$bench_cache/debs" "$bench_cache/extract" "$corpus/original" "$corpus/half" "$corpus/mp20"
    (cd "$bench_cache/debs" && apt-get download "${packages[@]}" >/dev/null)
    local deb photo
    for deb in "$bench_cache"/debs/*.deb; do
      dpkg-deb -x "$deb" "$bench_cache/extract"
    done
    local n=0
    while IFS= read -r -d '' photo; do
      n=$((n + 1))
      cp "$photo" "$corpus/original/$(printf '%03d' "$n")-$(basename "$photo")"
    done < <(find "$bench_cache/extract" -type f -iname '*.jpg' -print0 | sort -z)
    [[ $n -gt 0 ]] || { echo "$name: the packages held no JPEG files" >&2; return 1; }
    for photo in "$corpus"/original/*.jpg; do
      "$convert" "$photo" -resize 50% -quality 90 "$corpus/half/$(basename "$photo")"
    done
    # Twenty-megapixel photos (5472 x 3648), upscaled from the largest originals.
    local i=0
    for photo in $(ls -S "$corpus"/original/*.jpg | head -n 8); do
      i=$((i + 1))
      "$convert" "$photo" -resize '5472x3648!' -quality 92 "$corpus/mp20/$(printf '%02d' "$i")-20mp.jpg"
    done
    touch "$corpus/.complete"
  fi

  # shellcheck disable=SC2034 # the arrays are for the scripts that source this one
  mapfile -t photos < <(find "$corpus" -type f -iname '*.jpg' | sort)
  # shellcheck disable=SC2034
  mapfile -t mp20 < <(find "$corpus/mp20" -type f -iname '*.jpg' | sort)
  mkdir -p "$results"
}

# Wall seconds, max RSS in MB and CPU seconds (user + system) of a command under /usr/bin/time -v;
# its standard output goes to $results/stdout.txt, its standard error to $results/stderr.txt.
measure() {
  local log=$results/time.txt
  /usr/bin/time -v -o "$log" "$@" >"$results/stdout.txt" 2>"$results/stderr.txt"
  awk -F': ' '
    /Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0; for (i = 1; i <= n; ++i) s = s * 60 + t[i]; wall = s }
    /Maximum resident set size/ { rss = $2 / 1024 }
    /User time|System time/ { cpu += $2 }
    END { printf "%.3f %.0f %.2f\n", wall, rss, cpu }' "$log"
}
