#!/usr/bin/env bash
# What loudness normalisation costs: a 60 s clip (320x240 picture, 48 kHz stereo sound) through
# "General/H.264 480p Fast" with --loudness -16 against the same job with --loudness off, and the
# ffmpeg program's two-pass way to the same end (a loudnorm measuring pass, then the job with
# the measured values) against its plain job; alternating, RUNS times each (default 3). Two
# sounds: a quiet one (gain only) and a loud one whose peaks need the limiter (measured again
# through it until the loudness is on target).
#
#   bench/loudness.sh [build-dir]
source "$(dirname "${BASH_SOURCE[0]}")/common.sh" "$@"

make_clip() {  # <file> <audio source>
  ffmpeg -v error -y -f lavfi -i "testsrc=size=320x240:rate=25:duration=60" -f lavfi -i "$2" -ac 2 \
    -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -b:a 160k -shortest "$1"
}
echo "==> Generating two 60 s clips"
make_clip "$WORK/quiet.mp4" "sine=frequency=300:sample_rate=48000:duration=60,volume=-30dB"
make_clip "$WORK/loud.mp4" "anoisesrc=color=pink:sample_rate=48000:amplitude=0.9:duration=60:seed=7"

seconds() { measure "$@" | cut -d' ' -f1; }
tellamo() {  # <clip> <loudness>
  rm -rf "$WORK/out"
  seconds "$WORK/out/x" "$CLI" --profile "General/H.264 480p Fast" --loudness "$2" -o "$WORK/out" "$1"
}
ffmpeg_plain() {
  seconds "$WORK/f.mp4" ffmpeg -nostdin -y -i "$1" -c:v libx264 -preset veryfast -crf 23 \
    -c:a aac -b:a 160k "$WORK/f.mp4"
}
ffmpeg_twopass() {
  local start end
  start=$(date +%s.%N)
  ffmpeg -nostdin -hide_banner -i "$1" -vn -af loudnorm=I=-16:TP=-1:print_format=json -f null - 2>"$WORK/m.txt"
  local mi mtp mlra mth
  mi=$(grep '"input_i"' "$WORK/m.txt" | grep -o '[-0-9.]*' | head -1)
  mtp=$(grep '"input_tp"' "$WORK/m.txt" | grep -o '[-0-9.]*' | head -1)
  mlra=$(grep '"input_lra"' "$WORK/m.txt" | grep -o '[-0-9.]*' | head -1)
  mth=$(grep '"input_thresh"' "$WORK/m.txt" | grep -o '[-0-9.]*' | head -1)
  ffmpeg -nostdin -v error -y -i "$1" -c:v libx264 -preset veryfast -crf 23 \
    -af "loudnorm=I=-16:TP=-1:measured_I=$mi:measured_TP=$mtp:measured_LRA=$mlra:measured_thresh=$mth:linear=true" \
    -ar 48000 -c:a aac -b:a 160k "$WORK/f2.mp4"
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}

printf '\n%-8s %-34s %10s\n' "sound" "job" "median s"
for clip in quiet loud; do
  declare -a on=() off=() fp=() f2=()
  for ((i = 0; i < RUNS; i++)); do
    on+=("$(tellamo "$WORK/$clip.mp4" -16)")
    off+=("$(tellamo "$WORK/$clip.mp4" off)")
    fp+=("$(ffmpeg_plain "$WORK/$clip.mp4")")
    f2+=("$(ffmpeg_twopass "$WORK/$clip.mp4")")
  done
  a=$(printf '%s\n' "${on[@]}" | median); b=$(printf '%s\n' "${off[@]}" | median)
  c=$(printf '%s\n' "${fp[@]}" | median); d=$(printf '%s\n' "${f2[@]}" | median)
  printf '%-8s %-34s %10.2f\n' "$clip" "tellamo-cli --loudness -16" "$a"
  printf '%-8s %-34s %10.2f\n' "$clip" "tellamo-cli --loudness off" "$b"
  printf '%-8s %-34s %10.2f\n' "$clip" "ffmpeg loudnorm, two passes" "$d"
  printf '%-8s %-34s %10.2f\n' "$clip" "ffmpeg plain" "$c"
  printf '%-8s %-34s %9.2fx\n' "$clip" "extra time, tellamo / ffmpeg" "$(echo "($a - $b) / ($d - $c)" | bc -l)"
  rm -rf "$WORK/out"; "$CLI" --profile "General/H.264 480p Fast" --loudness -16 -o "$WORK/out" "$WORK/$clip.mp4" >/dev/null 2>&1
  printf '%-8s %-34s %10s\n' "$clip" "tellamo output, integrated LUFS" \
    "$(ffmpeg -nostdin -hide_banner -i "$WORK/out/$clip.mp4" -vn -af ebur128 -f null - 2>&1 | grep -A1 'Integrated loudness' | grep -o '[-0-9.]* LUFS' | tail -1)"
  printf '%-8s %-34s %10s\n' "$clip" "ffmpeg output, integrated LUFS" \
    "$(ffmpeg -nostdin -hide_banner -i "$WORK/f2.mp4" -vn -af ebur128 -f null - 2>&1 | grep -A1 'Integrated loudness' | grep -o '[-0-9.]* LUFS' | tail -1)"
done
