#!/usr/bin/env bash
# Builds and runs the audio fingerprint benchmark (our fingerprint against fpcalc per file).
# Usage: bench/audio/run.sh [folder of .flac/.mp3/.ogg files] [repeats]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELKORA_BENCH=ON >/dev/null
cmake --build "$build" --target bench_audio >/dev/null
exec "$build/bench/bench_audio" "$@"
