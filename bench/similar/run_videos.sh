#!/usr/bin/env bash
# The video benchmark: one similar-videos search by bench_similar over the set of
# make_videos.sh at the default level, scored over pairs, and its time per minute of video
# (whole process, start-up included, cold cache; the median of REPEATS runs, 3 by default).
# Usage: bench/similar/run_videos.sh BUILD_DIR [SET_FOLDER]   (needs ffmpeg and ffprobe)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:?usage: run_videos.sh BUILD_DIR [SET_FOLDER]}"
bench="$build/bench/bench_similar"
repeats="${REPEATS:-3}"
work="$(mktemp -d "${TMPDIR:-/tmp}/zelkora-similar-XXXXXX")"
trap 'rm -rf -- "$work"' EXIT
set_dir="${2:-$work/set}"
[ -d "$set_dir" ] || bash "$here/make_videos.sh" "$set_dir" >&2
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

minutes=0
for f in "$set_dir"/*; do
  d=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$f")
  minutes=$(echo "$minutes + $d / 60" | bc -l)
done
echo "## matching at each level (pairs: precision recall found true; then copies found with their original)"
for level in 0 1 2 3 4 5; do
  "$bench" --kind video --level "$level" "$set_dir" > "$work/g"
  printf "zelkora level %d: " "$level"; python3 "$here/score.py" "$set_dir" "$work/g" | paste -sd ' '
done
echo "## time (median of $repeats, whole process, cold cache)"
: > "$work/t"
for r in $(seq "$repeats"); do
  t0=$(date +%s.%N)
  "$bench" --kind video "$set_dir" > /dev/null
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc >> "$work/t"
done
t=$(median < "$work/t")
printf "files %d  video %.1f min  search %.2f s  %.3f s per minute of video\n" "$(ls "$set_dir" | wc -l)" "$minutes" \
  "$t" "$(echo "$t / $minutes" | bc -l)"
