#!/usr/bin/env bash
# Thumbnails of generated photos and videos: bench_thumbs (whole process, empty caches) against
#   - a `convert -thumbnail 256x256` loop writing freedesktop-named PNGs,
#   - one `mogrify -thumbnail 256x256` run over the folder,
#   - and, for the videos, an `ffmpegthumbnailer -s 256` loop;
# interleaved, median of RUNS (5). Each side starts with empty caches and output folders.
#   bench/thumbs/run.sh [build=build] [photos=2000] [videos=100] [runs=5]
# CORPUS=dir reuses (and keeps) dir/photos and dir/videos instead of making them; with
# RAW=dir the per-run figures are kept there, so runs of several invocations can be pooled.
# The photos are 4000 x 3000 JPEGs made from generated pictures, half with an EXIF thumbnail;
# the videos 1080p, 5 s.
set -euo pipefail
build=${1:-build}
photos=${2:-2000}
videos=${3:-100}
runs=${4:-5}
bench="$build/bench/bench_thumbs"
[ -x "$bench" ] || { echo "no $bench" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pdir="$work/photos" vdir="$work/videos"
if [ -n "${CORPUS:-}" ]; then
  pdir=$(realpath "$CORPUS/photos") vdir=$(realpath "$CORPUS/videos")
  photos=$(ls "$pdir" | wc -l) videos=$(ls "$vdir" | wc -l)
else
mkdir -p "$pdir" "$vdir"

echo "making $photos photos and $videos videos in $work" >&2
for ((i = 0; i < photos; i++)); do
  f=$(printf "%s/photos/p%05d.jpg" "$work" "$i")
  convert -size 400x300 "plasma:fractal" -seed "$i" -resize 4000x3000! -quality 90 "$f"
  if ((i % 2 == 0)); then
    convert "$f" -thumbnail 160x120 "$work/t.jpg"
    exiftool -q -overwrite_original "-ThumbnailImage<=$work/t.jpg" "$f"
  fi
done
for ((i = 0; i < videos; i++)); do
  ffmpeg -nostdin -loglevel error -y -f lavfi -i "testsrc2=s=1920x1080:d=5:r=25" -vf "hue=h=$((i * 37 % 360))" \
    -c:v libx264 -preset ultrafast -pix_fmt yuv420p "$(printf "%s/videos/v%04d.mp4" "$work" "$i")"
done
fi

now() { date +%s.%N; }
median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
ours() {  # folder -> "first_ms rate all_s frames_median frames_p99", from its own process start
  local home="$work/home.$RANDOM" out
  mkdir -p "$home/xdg"
  out=$(ZELKORA_HOME="$home" XDG_CACHE_HOME="$home/xdg" QT_QPA_PLATFORM=offscreen "$bench" "$1" 3)
  rm -rf "$home"
  awk '/^first_thumbnail_ms/{f=$2} /^thumbnails_per_s/{r=$2} /^all_thumbnails_ms/{a=$2/1000}
       /^frame_ms_median/{m=$2} /^frame_ms_p99/{p=$2} END{print f, r, a, m, p}' <<<"$out"
}
convert_loop() {  # folder -> seconds
  local out="$work/cv.$RANDOM" t0 t1
  mkdir -p "$out/large"
  t0=$(now)
  for f in "$1"/*; do
    convert "$f" -thumbnail 256x256 "$out/large/$(printf 'file://%s' "$f" | md5sum | cut -c1-32).png"
  done
  t1=$(now)
  rm -rf "$out"
  echo "$t1 - $t0" | bc
}
mogrify_run() {
  local out="$work/mg.$RANDOM" t0 t1
  mkdir -p "$out"
  t0=$(now)
  mogrify -path "$out" -format png -thumbnail 256x256 "$1"/*
  t1=$(now)
  rm -rf "$out"
  echo "$t1 - $t0" | bc
}
ffmpegthumbnailer_loop() {
  local out="$work/ft.$RANDOM" t0 t1
  mkdir -p "$out"
  t0=$(now)
  for f in "$1"/*; do ffmpegthumbnailer -s 256 -i "$f" -o "$out/$(basename "$f").png" 2>/dev/null; done
  t1=$(now)
  rm -rf "$out"
  echo "$t1 - $t0" | bc
}

: >"$work/ours_p" >"$work/conv" >"$work/mogr" >"$work/ours_v" >"$work/fft"
for ((r = 1; r <= runs; r++)); do
  echo "run $r/$runs" >&2
  ours "$pdir" >>"$work/ours_p"
  convert_loop "$pdir" >>"$work/conv"
  mogrify_run "$pdir" >>"$work/mogr"
  ours "$vdir" >>"$work/ours_v"
  ffmpegthumbnailer_loop "$vdir" >>"$work/fft"
done
[ -z "${RAW:-}" ] || { mkdir -p "$RAW" && cat "$work/ours_p" >>"$RAW/ours_p" && cat "$work/conv" >>"$RAW/conv" &&
  cat "$work/mogr" >>"$RAW/mogr" && cat "$work/ours_v" >>"$RAW/ours_v" && cat "$work/fft" >>"$RAW/fft"; }

col() { awk -v c="$1" '{print $c}' "$2" | median; }
op=$(col 3 "$work/ours_p"); cv=$(median <"$work/conv"); mg=$(median <"$work/mogr")
ov=$(col 3 "$work/ours_v"); ft=$(median <"$work/fft")
printf "photos %d (4000 x 3000 JPEG, half with an EXIF thumbnail), whole process, median of %d:\n" "$photos" "$runs"
printf "  bench_thumbs          %8.2f s   first thumbnail %8.1f ms   %7.1f thumbnails/s while paging down\n" \
  "$op" "$(col 1 "$work/ours_p")" "$(col 2 "$work/ours_p")"
printf "  convert loop          %8.2f s\n" "$cv"
printf "  mogrify               %8.2f s\n" "$mg"
printf "  frames with every thumbnail made: median %.2f ms, p99 %.2f ms\n" "$(col 4 "$work/ours_p")" "$(col 5 "$work/ours_p")"
printf "videos %d (1080p, 5 s), whole process, median of %d:\n" "$videos" "$runs"
printf "  bench_thumbs          %8.2f s   first thumbnail %8.1f ms   %7.1f thumbnails/s\n" \
  "$ov" "$(col 1 "$work/ours_v")" "$(col 2 "$work/ours_v")"
printf "  ffmpegthumbnailer     %8.2f s\n" "$ft"
printf "ratios: convert/ours %.2f   mogrify/ours %.2f   ffmpegthumbnailer/ours %.2f\n" \
  "$(echo "$cv / $op" | bc -l)" "$(echo "$mg / $op" | bc -l)" "$(echo "$ft / $ov" | bc -l)"
