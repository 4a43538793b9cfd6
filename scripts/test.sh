#!/usr/bin/env bash
# Set-up (skipped when every package is present), build, and the whole test suite.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
[ "${ZELKORA_SKIP_SETUP:-}" = 1 ] || bash "$root/scripts/setup.sh"
BUILD_DIR="$build" bash "$root/scripts/build.sh" "$@"
export ZELKORA_TEST=1 QT_QPA_PLATFORM=offscreen
mkdir -p "$build/test-artifacts"
cd "$build"
ctest --output-on-failure --parallel "$(nproc)" --timeout 600
