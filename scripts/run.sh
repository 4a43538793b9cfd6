#!/usr/bin/env bash
# Set-up, build, then run zelkora on the desktop with the arguments given; its exit code is
# the script's. Without a desktop display, run it under a virtual one:
#   xvfb-run -a bash scripts/run.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
bash "$root/scripts/setup.sh"
BUILD_DIR="$build" bash "$root/scripts/build.sh" >/dev/null
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "run.sh: no desktop display (DISPLAY or WAYLAND_DISPLAY is not set)." >&2
  echo "Start it from a desktop session, or under a virtual display: xvfb-run -a bash scripts/run.sh" >&2
  exit 1
fi
# The add-on archives lie beside the executable, where the program looks for them.
exec "$build/zelkora" "$@"
