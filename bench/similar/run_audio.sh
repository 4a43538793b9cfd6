#!/usr/bin/env bash
# The audio benchmark: bench_similar against chromaprint's fpcalc on the set of
# bench/audio/make_set.sh (speech and music-like bases with their copies), both as whole
# processes on the same files.
#   1. matching: precision and recall over pairs of bench_similar at every level, and of fpcalc
#      fingerprints grouped by bit error rate (fpcalc_groups.py) at 0.20, 0.25 and 0.30;
#   2. time: bench_similar's whole search at the default level against `fpcalc -raw` on every
#      file, interleaved, the median of REPEATS runs (3 by default). Debian 12's fpcalc (1.5.1)
#      ends after the first file of a list (it takes the decoder's end of file for an error), so
#      it runs once per file: one after the other, and as many at once as there are processors.
# Usage: bench/similar/run_audio.sh BUILD_DIR [SET_FOLDER]   (needs fpcalc; sox and espeak-ng
# to make the set)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:?usage: run_audio.sh BUILD_DIR [SET_FOLDER]}"
bench="$build/bench/bench_similar"
repeats="${REPEATS:-3}"
work="$(mktemp -d "${TMPDIR:-/tmp}/zelkora-similar-XXXXXX")"
trap 'rm -rf -- "$work"' EXIT
set_dir="${2:-$work/set}"
[ -d "$set_dir" ] || bash "$here/../audio/make_set.sh" "$set_dir" >&2
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
score() { python3 "$here/score.py" "$set_dir" "$@"; }

echo "## matching (pairs: precision recall found true; then copies found with their original)"
for level in 0 1 2 3 4 5; do
  "$bench" --kind audio --level "$level" "$set_dir" > "$work/g"
  printf "zelkora level %d: " "$level"; score "$work/g" | paste -sd ' '
done
prints() { for f in "$set_dir"/*; do echo "FILE=$f"; { fpcalc -raw "$f" 2>/dev/null || true; } | grep '^FINGERPRINT=' || true; done; }
prints > "$work/prints"
for t in 0.20 0.25 0.30; do
  python3 "$here/fpcalc_groups.py" "$t" < "$work/prints" > "$work/g"
  printf "fpcalc BER %s: " "$t"; score "$work/g" | paste -sd ' '
done
echo "## time (s, median of $repeats, whole processes, interleaved)"
: > "$work/ours"; : > "$work/peer"; : > "$work/peerp"
timed() { local t0 t1; t0=$(date +%s.%N); "$@" > /dev/null 2>&1 || true; t1=$(date +%s.%N); echo "$t1 - $t0" | bc; }
for r in $(seq "$repeats"); do
  timed "$bench" --kind audio "$set_dir" >> "$work/ours"
  timed sh -c 'for f in "$@"; do fpcalc -raw "$f"; done' sh "$set_dir"/* >> "$work/peer"
  timed sh -c 'ls "$1"/* | xargs -d "\n" -n 1 -P "$(nproc)" fpcalc -raw' sh "$set_dir" >> "$work/peerp"
done
echo "zelkora search $(median < "$work/ours")  fpcalc -raw one at a time $(median < "$work/peer")" \
  " fpcalc -raw $(nproc) at a time $(median < "$work/peerp")"
