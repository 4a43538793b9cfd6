#!/usr/bin/env bash
# Makes the audio matching set: 20 bases (10 spoken by espeak-ng, 10 music-like pieces made
# with sox), 20 to 60 s each, as 44.1 kHz stereo WAV originals, and nine copies of each:
#   flac, mp3 128k, mp3 64k, ogg q3, 22.05 kHz wav, mono wav, -6 dB wav,
#   1 s of leading silence (wav) and white noise at 30 dB SNR (wav).
# Files are named <base>.orig.wav and <base>.<variant>.<ext>.
# Usage: bench/audio/make_set.sh FOLDER   (needs sox, espeak-ng and ffmpeg)
set -euo pipefail
out="${1:?usage: make_set.sh FOLDER}"
mkdir -p "$out"
work="$(mktemp -d "${TMPDIR:-/tmp}/zelkora-audioset-XXXXXX")"
trap 'rm -rf -- "$work"' EXIT

texts=(
  "The old lighthouse keeper climbed the spiral stairs every evening at dusk. He trimmed the wick, polished the great lens and watched the ships pass along the rocky coast. In winter the storms came from the north and the waves rose higher than the harbour wall, but the light never failed. Children from the village brought him bread and news, and he told them stories of wrecks and rescues from long ago."
  "Photosynthesis is the process by which green plants use sunlight to turn water and carbon dioxide into sugar and oxygen. It takes place in the chloroplasts, small structures inside the leaf cells that contain chlorophyll. The light reactions capture energy, while the dark reactions build the sugar molecules that feed the plant and, in the end, almost every living thing on the planet."
  "Der Zug nach Hamburg fährt heute mit etwa zwanzig Minuten Verspätung ab. Wir bitten die Reisenden, auf die Durchsagen am Bahnsteig zu achten. Der Speisewagen befindet sich in der Mitte des Zuges, und die Wagen der ersten Klasse halten im Abschnitt A. Wir danken für Ihr Verständnis und wünschen Ihnen eine angenehme Reise."
  "Le petit marché du samedi matin attire toujours beaucoup de monde. On y trouve des fromages de la région, du pain encore chaud, des fleurs et des légumes cueillis la veille. Les marchands se connaissent depuis des années et plaisantent entre eux pendant que les clients hésitent devant les étals colorés."
  "En el norte del país las montañas están cubiertas de nieve durante casi todo el año. Los pastores bajan con sus rebaños a los valles cuando llega el otoño, y los pueblos celebran fiestas con música, comida y bailes tradicionales que duran hasta la madrugada."
  "Ladies and gentlemen, welcome aboard flight two seven four to Lisbon. Please make sure that your seat belt is fastened, your seat back is upright and your tray table is stowed. Smoking is not permitted at any time during the flight. Our flying time today will be approximately two hours and forty minutes, and we expect a smooth journey."
  "La cucina italiana cambia da regione a regione. Al nord si usano il burro e il riso, al sud l'olio d'oliva, i pomodori e la pasta secca. Ogni famiglia ha le sue ricette, tramandate dalle nonne, e la domenica il pranzo può durare tutto il pomeriggio."
  "Step one: remove the four screws at the back of the unit and lift the cover. Step two: disconnect the grey cable from the power board. Step three: replace the fuse with one of the same rating, never a higher one. Step four: reconnect the cable, put the cover back and tighten the screws evenly before you switch the unit on again."
  "De fiets is in Nederland het belangrijkste vervoermiddel voor korte afstanden. Er zijn meer fietsen dan inwoners, en in de grote steden zijn speciale fietspaden, stoplichten en parkeergarages voor fietsen. Kinderen leren al heel jong fietsen en rijden later zelfstandig naar school."
  "Once upon a time, in a kingdom beyond the seven hills, there lived a clever miller's daughter who could count faster than any merchant. When the king heard of her talent he summoned her to the castle and set her a task: to count every grain of wheat in the royal granary before the next full moon."
)
voices=(en-us en-gb de fr es en-us+f3 it en-gb+m4 nl en-us+f2)
speeds=(150 165 155 160 150 145 170 140 160 150)

for i in "${!texts[@]}"; do
  name=$(printf "speech%02d" "$i")
  # The text twice: as written, then faster and higher.
  espeak-ng -v "${voices[$i]}" -s "${speeds[$i]}" -w "$work/$name.a.wav" "${texts[$i]}"
  espeak-ng -v "${voices[$i]}" -s "$((speeds[i] + 25))" -p 70 -w "$work/$name.b.wav" "${texts[$i]}"
  # 44.1 kHz stereo with a little room, at most 58 s.
  sox "$work/$name.a.wav" "$work/$name.b.wav" -r 44100 -b 16 -c 2 "$out/$name.orig.wav" \
    reverb 20 50 40 trim 0 58 norm -3
done

# Music-like pieces: notes of a seeded random melody on one of five timbres, with a bass line,
# a noise hi-hat on every beat, and some chorus and reverb.
timbres=(pluck sine square triangle sawtooth)
notes=(0 2 4 5 7 9 11 12 14 16)
for m in $(seq 0 9); do
  name=$(printf "music%02d" "$m")
  RANDOM=$((1000 + m))
  timbre=${timbres[$((m % 5))]}
  beat=$(printf "0.%02d" $((22 + m * 3)))   # 0.22 .. 0.49 s a note
  count=$(( (24 + m * 3) * 100 / (22 + m * 3) ))  # 24 .. 51 s
  root=$((48 + m))
  list=()
  for n in $(seq 1 "$count"); do
    key=$((root + notes[RANDOM % 10]))
    bass=$((root - 12 + notes[(n / 4) % 3 * 2]))
    f=$work/$name.n$n.wav
    fk=$(awk -v k="$key" 'BEGIN{printf "%.3f", 440*2^((k-69)/12)}')
    fb=$(awk -v k="$bass" 'BEGIN{printf "%.3f", 440*2^((k-69)/12)}')
    sox -n -r 44100 -b 16 -c 1 "$f.a.wav" synth "$beat" "$timbre" "$fk" fade q 0.01 "$beat" 0.08
    sox -n -r 44100 -b 16 -c 1 "$f.b.wav" synth "$beat" sine "$fb" sine $(awk -v f="$fb" 'BEGIN{print 2*f}') \
      remix 1,2 fade q 0.02 "$beat" 0.05
    sox -n -r 44100 -b 16 -c 1 "$f.c.wav" synth 0.04 whitenoise fade q 0 0.04 0.035 vol 0.3 pad 0 \
      $(awk -v b="$beat" 'BEGIN{print b-0.04}')
    sox -m -v 0.5 "$f.a.wav" -v 0.35 "$f.b.wav" -v 0.3 "$f.c.wav" "$f"
    rm -f "$f.a.wav" "$f.b.wav" "$f.c.wav"
    list+=("$f")
  done
  sox "${list[@]}" "$work/$name.mono.wav"
  sox "$work/$name.mono.wav" -c 2 "$out/$name.orig.wav" chorus 0.6 0.9 50 0.4 0.25 2 -t reverb 30 norm -3
  rm -f "${list[@]}"
done

for orig in "$out"/*.orig.wav; do
  base="${orig%.orig.wav}"
  ffm=(ffmpeg -nostdin -hide_banner -loglevel error -y -i "$orig")
  "${ffm[@]}" -c:a flac "$base.flac.flac"
  "${ffm[@]}" -c:a libmp3lame -b:a 128k "$base.mp3-128.mp3"
  "${ffm[@]}" -c:a libmp3lame -b:a 64k "$base.mp3-64.mp3"
  "${ffm[@]}" -c:a libvorbis -q:a 3 "$base.ogg-q3.ogg"
  sox "$orig" -r 22050 "$base.rate22k.wav"
  sox "$orig" -c 1 "$base.mono.wav"
  sox "$orig" "$base.minus6db.wav" vol -6dB
  sox "$orig" "$base.silence1s.wav" pad 1 0
  # White noise (uniform, RMS = amplitude / sqrt 3) 30 dB below the signal's RMS.
  rms=$(sox "$orig" -n stat 2>&1 | awk '/RMS +amplitude/ {print $3; exit}')
  len=$(soxi -D "$orig")
  amp=$(awk -v r="$rms" 'BEGIN{printf "%.6f", r * 10^(-30/20) * sqrt(3)}')
  sox -n -r 44100 -b 16 -c 2 "$work/noise.wav" synth "$len" whitenoise vol "$amp"
  sox -m -v 1 "$orig" -v 1 "$work/noise.wav" "$base.noise30db.wav"
done
echo "Made $(ls "$out" | wc -l) files in $out"
