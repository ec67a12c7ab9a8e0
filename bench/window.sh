#!/usr/bin/env bash
# The window's engine path against one ffmpeg after another: four SD clips converted with the
# shipped "MPEG-4" AVI preset by an offscreen main window (bench_window) with 1, 2 and Auto
# conversions at once, and by the ffmpeg program with the same options, one file after another.
# Prints the median wall time of each and its throughput against the ffmpeg runs.
#
#   bench/window.sh [build-dir]      (default: build; RUNS=3 by default)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
BENCH="$BUILD/bin/bench_window"
RUNS="${RUNS:-3}"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
[ -x "$BENCH" ] || { echo "build bench_window first: cmake --build $BUILD --target bench_window"; exit 1; }
# No remembered setting or saved list of the user is read or changed.
export XDG_CONFIG_HOME="$WORK/config" XDG_DATA_HOME="$WORK/data"

echo "==> Generating four 720x576 25 fps 20 s clips (H.264 + AAC)"
CLIPS=()
for i in 1 2 3 4; do
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=720x576:rate=25:duration=20" \
    -f lavfi -i "sine=frequency=$((300 + 100 * i)):sample_rate=48000:duration=20" -ac 2 \
    -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -b:a 128k "$WORK/sd$i.mp4"
  CLIPS+=("$WORK/sd$i.mp4")
done

median() { sort -n | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

ffmpeg_run() {
  rm -rf "$WORK/ff"; mkdir -p "$WORK/ff"
  local start end
  start=$(date +%s.%N)
  for c in "${CLIPS[@]}"; do
    ffmpeg -v error -y -i "$c" -c:v mpeg4 -c:a libmp3lame -b:v 1200k -b:a 128k -ar 44100 -ac 2 \
      "$WORK/ff/$(basename "${c%.*}").avi"
  done
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}

window_run() {
  rm -rf "$WORK/out"
  "$BENCH" "$1" AVI /MPEG-4.xml "$WORK/out" "${CLIPS[@]}" 2>/dev/null | awk '{print $3}'
}

declare -A TIMES
for ((r = 1; r <= RUNS; r++)); do
  TIMES[ffmpeg]+="$(ffmpeg_run)"$'\n'
  for n in 1 2 auto; do TIMES[$n]+="$(window_run $n)"$'\n'; done
done

AUTO_SLOTS=$("$BENCH" auto AVI /MPEG-4.xml "$WORK/out2" "${CLIPS[0]}" 2>/dev/null | awk '{print $2}')
FF=$(printf '%s' "${TIMES[ffmpeg]}" | median)
printf '%-24s %8s %10s\n' "run" "seconds" "throughput"
printf '%-24s %8.2f %10s\n' "ffmpeg one after another" "$FF" "1.00x"
for n in 1 2 auto; do
  T=$(printf '%s' "${TIMES[$n]}" | median)
  label="window, $n at once"; [ "$n" = auto ] && label="window, auto ($AUTO_SLOTS)"
  printf '%-24s %8.2f %9.2fx\n' "$label" "$T" "$(echo "$FF / $T" | bc -l)"
done
echo "($(nproc) cores, median of $RUNS runs)"
