#!/usr/bin/env bash
# The image benchmark: bench_similar against findimagedupes on the set of make_images.sh, both
# as whole processes (start-up included) on the same files.
#   1. matching: precision and recall over pairs at every level, variants on and off, and
#      findimagedupes at its default threshold and at 80 %;
#   2. time: the default level with variants against findimagedupes at its default, interleaved,
#      the median of REPEATS runs (3 by default);
#   3. cache: the same search twice on one cache folder, the first run cold, the second warm.
# Usage: bench/similar/run_images.sh BUILD_DIR [SET_FOLDER]   (needs findimagedupes)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:?usage: run_images.sh BUILD_DIR [SET_FOLDER]}"
bench="$build/bench/bench_similar"
repeats="${REPEATS:-3}"
work="$(mktemp -d "${TMPDIR:-/tmp}/zelkora-similar-XXXXXX")"
trap 'rm -rf -- "$work"' EXIT
set_dir="${2:-$work/set}"
[ -d "$set_dir" ] || bash "$here/make_images.sh" "$set_dir" >&2
score() { python3 "$here/score.py" "$set_dir" "$@"; }
seconds() { local t0 t1; t0=$(date +%s.%N); "$@" > "$work/out" 2>/dev/null; t1=$(date +%s.%N); echo "$t1 - $t0" | bc; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

echo "## matching (pairs: precision recall found true; then copies found with their original)"
for level in 0 1 2 3 4 5 6; do
  for v in off on; do
    flag=(); [ "$v" = on ] && flag=(--variants)
    "$bench" --kind image --level "$level" "${flag[@]}" "$set_dir" > "$work/g"
    printf "zelkora level %d variants %s: " "$level" "$v"; score "$work/g" | paste -sd ' '
  done
done
for t in 90 80; do
  findimagedupes -t "$t%" "$set_dir" > "$work/g" 2>/dev/null
  printf "findimagedupes %d%%: " "$t"; score "$work/g" --format lines | paste -sd ' '
done

echo "## time (s, median of $repeats, whole processes, interleaved)"
: > "$work/ours"; : > "$work/peer"; : > "$work/ours1"
for r in $(seq "$repeats"); do
  seconds "$bench" --kind image --variants "$set_dir" >> "$work/ours"
  seconds "$bench" --kind image --variants --threads 1 "$set_dir" >> "$work/ours1"
  seconds findimagedupes "$set_dir" >> "$work/peer"
done
echo "zelkora (all threads) $(median < "$work/ours")  zelkora (1 thread) $(median < "$work/ours1")  findimagedupes $(median < "$work/peer")"

echo "## cache (s, median of $repeats: a cold run on a new cache folder, then a warm run on it)"
: > "$work/cold"; : > "$work/warm"
for r in $(seq "$repeats"); do
  rm -rf "$work/cache"
  seconds "$bench" --kind image --variants --cache "$work/cache" "$set_dir" >> "$work/cold"
  seconds "$bench" --kind image --variants --cache "$work/cache" "$set_dir" >> "$work/warm"
done
cold=$(median < "$work/cold"); warm=$(median < "$work/warm")
echo "cold $cold  warm $warm  ratio $(echo "scale=1; $cold / $warm" | bc)"
