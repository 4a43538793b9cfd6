#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address and undefined-behaviour sanitizers) and runs
# each for FUZZ_SECONDS (default 60), seeded from the fixtures the parser tests write.
# Findings are kept in build-fuzz/findings/<target>/. FUZZ_TARGETS picks targets by name
# (default: all of them), e.g. FUZZ_TARGETS="dbl_header" FUZZ_SECONDS=60 bash scripts/fuzz.sh.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${FUZZ_BUILD_DIR:-$root/build-fuzz}"
seconds="${FUZZ_SECONDS:-60}"
tests="${BUILD_DIR:-$root/build}"

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DZELKORA_FUZZ=ON -DZELKORA_BENCH=OFF "$@" >/dev/null
jobs="${JOBS:-$(nproc)}"
read -r -a targets <<<"${FUZZ_TARGETS:-exif psd audio_tags idcard_text picture image_methods dbl_header}"
cmake --build "$build" --parallel "$jobs" --target "${targets[@]/#/fuzz_}"

# Seeds: the parser tests write their fixtures when asked.
cmake -S "$root" -B "$tests" -G Ninja >/dev/null
cmake --build "$tests" --parallel "$jobs" --target tests_media
seeds="$build/seeds"
rm -rf "$seeds"
ZELKORA_TEST=1 ZELKORA_FUZZ_SEEDS="$seeds" "$tests/tests/tests_media" --gtest_filter='ParserMutation*:Exif*' >/dev/null
mkdir -p "$seeds/idcard_text" "$seeds/picture" "$seeds/image_methods" "$seeds/dbl_header"
head -c 608 "$root/tests/data/cachedb/sound-TM.dbl" >"$seeds/dbl_header/sound"
printf 'FT=1;FF=0x1001;Transparent=0;Hash=2;Thumb=13;Viewer=7;Exif=1' >"$seeds/idcard_text/card"
printf 'Name=H.264;Quality=1.0;Class=1' >"$seeds/idcard_text/codec"
cp "$seeds/exif/"* "$seeds/picture/" 2>/dev/null || true
for f in rgba pal8 ya8 gray16be; do
  ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=s=40x32 -frames:v 1 -pix_fmt "$f" "$seeds/image_methods/$f.png"
done
ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=s=64x48 -frames:v 1 "$seeds/image_methods/s.jpg"

status=0
for t in "${targets[@]}"; do
  corpus="$build/corpus/$t"
  findings="$build/findings/$t"
  mkdir -p "$corpus" "$findings" "$seeds/$t"
  echo "== fuzz_$t for ${seconds}s"
  if ! "$build/fuzz/fuzz_$t" "$corpus" "$seeds/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$findings/" -print_final_stats=1 2>"$build/fuzz_$t.log"; then
    echo "fuzz_$t found a failure: see $findings and $build/fuzz_$t.log"
    status=1
  fi
  tail -n 3 "$build/fuzz_$t.log"
done
exit $status
