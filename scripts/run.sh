#!/usr/bin/env bash
# Set-up, build, then run zelkora with the arguments given.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
bash "$root/scripts/setup.sh"
BUILD_DIR="$build" bash "$root/scripts/build.sh" >/dev/null
exec "$build/zelkora" "$@"
