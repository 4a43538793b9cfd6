#!/usr/bin/env bash
# Matching figures of the audio fingerprint: makes the set (unless FOLDER already holds one),
# then prints, per kind of copy and similarity level, how often a copy matches its original,
# and the false matches between different bases.
# Usage: bench/audio/match.sh [FOLDER]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${BUILD_DIR:-$root/build}"
dir="${1:-${TMPDIR:-/tmp}/zelkora-audio-match-set}"
if ! ls "$dir"/*.orig.wav >/dev/null 2>&1; then
  bash "$root/bench/audio/make_set.sh" "$dir"
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELKORA_BENCH=ON >/dev/null
cmake --build "$build" --target bench_audio >/dev/null
exec "$build/bench/bench_audio" --match "$dir"
