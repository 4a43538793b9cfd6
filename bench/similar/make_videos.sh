#!/usr/bin/env bash
# Makes the video matching set: 20 clips of 30 to 120 s drawn by the ffmpeg tool's own sources
# (fractal zooms, life and cellular automata, gradients, Sierpinski patterns, a test pattern),
# 320x180 at 15 frames a second, as H.264 originals, and three copies of each:
#   crf (H.264 at CRF 32), half (MPEG-4 part 2 at 160x90), hevc (H.265 with the first 2 s cut).
# Files are named <clip>.orig.mp4 and <clip>.<variant>.<ext>.
# Usage: bench/similar/make_videos.sh FOLDER   (needs ffmpeg)
set -euo pipefail
out="${1:?usage: make_videos.sh FOLDER}"
mkdir -p "$out"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
s=320x180:r=15
sources=(
  "mandelbrot=s=$s:start_x=-0.743643887:start_y=0.131825904:start_scale=3:end_scale=0.0001"
  "mandelbrot=s=$s:start_x=-1.25066:start_y=0.02012:start_scale=2:end_scale=0.001"
  "mandelbrot=s=$s:start_x=0.001643721971153:start_y=-0.822467633298876:start_scale=2.5:end_scale=0.01"
  "mandelbrot=s=$s:start_x=-0.1011:start_y=0.9563:start_scale=1.5:end_scale=0.0005:outer=normalized_iteration_count"
  "mandelbrot=s=$s:start_x=-1.7497:start_y=0.0:start_scale=1:end_scale=0.00002:inner=period"
  "life=s=$s:mold=10:ratio=0.1:seed=1:death_color=#C83232:life_color=#00ff00"
  "life=s=$s:mold=25:ratio=0.3:seed=2:death_color=#2030C0:life_color=#ffff00"
  "life=s=$s:rule=S23/B36:ratio=0.2:seed=3:life_color=#ff80ff"
  "life=s=$s:rule=S34/B34:ratio=0.5:seed=4:mold=5:mold_color=#404080"
  "cellauto=s=$s:rule=30:seed=5:scroll=1"
  "cellauto=s=$s:rule=110:seed=6:scroll=1"
  "cellauto=s=$s:rule=90:random_fill_ratio=0.3:seed=7:scroll=1"
  "cellauto=s=$s:rule=150:seed=8:scroll=1"
  "gradients=s=$s:c0=red:c1=blue:c2=yellow:nb_colors=3:seed=9:speed=0.03"
  "gradients=s=$s:c0=green:c1=white:c2=purple:c3=black:nb_colors=4:seed=10:speed=0.05:type=radial"
  "gradients=s=$s:c0=orange:c1=navy:nb_colors=2:seed=11:speed=0.02:type=circular"
  "sierpinski=s=$s:seed=12:jump=1:type=carpet"
  "sierpinski=s=$s:seed=13:jump=2:type=triangle"
  "testsrc2=s=$s"
  "mandelbrot=s=$s:start_x=-0.77568377:start_y=0.13646737:start_scale=4:end_scale=0.00005:end_pts=200"
)
durations=(30 45 60 75 90 105 120 40 50 70 80 100 110 35 55 65 85 95 115 60)
for i in "${!sources[@]}"; do
  name=$(printf "clip%02d" "$i")
  d=${durations[$i]}
  (
    ff -f lavfi -i "${sources[$i]}" -t "$d" -c:v libx264 -preset veryfast -crf 20 -pix_fmt yuv420p -g 60 \
      "$out/$name.orig.mp4"
    ff -i "$out/$name.orig.mp4" -c:v libx264 -preset veryfast -crf 32 "$out/$name.crf.mp4"
    ff -i "$out/$name.orig.mp4" -vf scale=160:90 -c:v mpeg4 -q:v 5 "$out/$name.half.avi"
    ff -ss 2 -i "$out/$name.orig.mp4" -c:v libx265 -preset ultrafast -x265-params log-level=error \
      "$out/$name.hevc.mkv"
  ) &
  if (( (i + 1) % 5 == 0 )); then wait; fi
done
wait
echo "${#sources[@]} clips, $(find "$out" -type f | wc -l) files in $out"
