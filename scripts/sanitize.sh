#!/usr/bin/env bash
# The whole test suite under a sanitizer, built into a folder of its own:
#   bash scripts/sanitize.sh thread    ThreadSanitizer, into build-tsan/
#   bash scripts/sanitize.sh address   AddressSanitizer with UBSan and LeakSanitizer, into build-asan/
# Extra arguments go to cmake's configure step. Fails when a test fails or a sanitizer reports.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
kind="${1:?thread or address}"
shift
case "$kind" in
  thread) build="${BUILD_DIR:-$root/build-tsan}"; mode=thread ;;
  address) build="${BUILD_DIR:-$root/build-asan}"; mode=ON ;;
  *) echo "sanitize.sh: thread or address, not '$kind'" >&2; exit 2 ;;
esac
[ "${ZELKORA_SKIP_SETUP:-}" = 1 ] || bash "$root/scripts/setup.sh"
BUILD_DIR="$build" bash "$root/scripts/build.sh" -DZELKORA_SANITIZE="$mode" "$@"
export ZELKORA_TEST=1 QT_QPA_PLATFORM=offscreen
# ctest gives every test the build's own sanitizer options (scripts/tsan.supp or scripts/lsan.supp;
# see the top CMakeLists.txt); TSAN_OPTIONS or LSAN_OPTIONS set by the caller come after them. A
# test process with a report exits with the sanitizer's status (66 for ThreadSanitizer, 23 for
# LeakSanitizer; UBSan aborts), so ctest counts it failed.
mkdir -p "$build/test-artifacts"
cd "$build"
ctest --output-on-failure --parallel "${JOBS:-$(nproc)}" --timeout 900
