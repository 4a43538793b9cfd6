#!/usr/bin/env bash
# Makes the image matching set from the raster pictures of Debian's wallpaper packages
# (gnome-backgrounds, mate-backgrounds, ukui-wallpapers, lomiri-wallpapers): every picture, at
# most 1280 pixels wide, is a base, and each base gets nine copies:
#   small (half size), q40 (JPEG quality 40), crop (5 % off each side), mirror, turn (90 degrees),
#   bright, grey, png, mark (a text mark).
# Left out, so that two bases never show the same picture: the dark twins of the GNOME pictures
# (*-d.webp, the light ones redrawn), the larger copies of MATE's Elephants, three colourings of
# one Ubuntu MATE picture, and the mostly transparent MATE pictures (all white once composited).
# Files are named <base>.orig.jpg and <base>.<variant>.<ext>.
# Usage: bench/similar/make_images.sh FOLDER   (needs ffmpeg and ImageMagick's convert)
set -euo pipefail
out="${1:?usage: make_images.sh FOLDER}"
mkdir -p "$out"
font=$(fc-match -f '%{file}' sans)
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
mapfile -t sources < <(find /usr/share/backgrounds -type f \( -iname '*.jpg' -o -iname '*.png' -o -iname '*.webp' \) \
  ! -name '*-d.webp' ! -name 'Elephants_*' ! -name 'Ubuntu-Mate-Dark*' ! -name 'Ubuntu-Mate-Radioactive*' \
  ! -name 'Ubuntu-Mate-Warm*' ! -name 'MATE-Stripes-Light.png' ! -name 'Arc-Colors-Transparent-Wallpaper.png' \
  ! -name 'Flow.png' ! -name 'Gulp.png' ! -name 'Silk.png' ! -name 'Spring.png' ! -name 'Waves.png' | sort)
if [ "${#sources[@]}" -lt 40 ]; then
  echo "make_images.sh: fewer than 40 pictures below /usr/share/backgrounds; install gnome-backgrounds," \
       "mate-backgrounds, ukui-wallpapers and lomiri-wallpapers" >&2
  exit 1
fi
n=0
for src in "${sources[@]}"; do
  name=$(printf "pic%02d" "$n")
  n=$((n + 1))
  base="$out/$name.orig.jpg"
  ff -i "$src" -vf "scale='min(1280,iw)':-2,format=yuvj420p" -q:v 2 "$base"
  (
    ff -i "$base" -vf "scale=iw/2:-2" -q:v 2 "$out/$name.small.jpg"
    convert "$base" -quality 40 "$out/$name.q40.jpg"
    ff -i "$base" -vf "crop=iw*0.9:ih*0.9" -q:v 2 "$out/$name.crop.jpg"
    ff -i "$base" -vf hflip -q:v 2 "$out/$name.mirror.jpg"
    ff -i "$base" -vf transpose=1 -q:v 2 "$out/$name.turn.jpg"
    ff -i "$base" -vf "eq=brightness=0.12" -q:v 2 "$out/$name.bright.jpg"
    ff -i "$base" -vf "format=gray" -q:v 2 "$out/$name.grey.jpg"
    ff -i "$base" "$out/$name.png.png"
    ff -i "$base" -vf "drawtext=fontfile=$font:text='Zelkora 2026':fontsize=h/12:fontcolor=white:x=w/20:y=h-h/6" \
      -q:v 2 "$out/$name.mark.jpg"
  ) &
  if (( n % 4 == 0 )); then wait; fi
done
wait
echo "$n bases, $(find "$out" -type f | wc -l) files in $out"
