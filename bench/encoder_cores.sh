#!/usr/bin/env bash
# How many cores each of our video encoders keeps busy on one 480p file in one tellamo-cli
# conversion: CPU time over wall time, and, for a machine that other work keeps busy,
# bench/runnable_profile.py's estimate for an idle one (the cores over its estimated
# wall / bound). An encoder well below the machine's cores leaves them idle, and a long file with
# it is worth cutting into chunks (--chunks auto, EncoderLeavesCoresIdle).
# usage: bench/encoder_cores.sh [build folder] [seconds]
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
SECONDS_LONG="${2:-10}"
CLI="$BUILD/bin/tellamo-cli"
CORES="$(nproc)"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
ffmpeg -nostdin -loglevel error -y -f lavfi -i "testsrc2=size=854x480:rate=25" -t "$SECONDS_LONG" \
  -c:v libx264 -crf 18 "$WORK/src.mp4"
ENCODERS=(
  "libx264|-c:v libx264 -crf 23 -preset medium|mp4"
  "libx265|-c:v libx265 -crf 28 -preset medium|mp4"
  "libvpx-vp9|-c:v libvpx-vp9 -b:v 0 -crf 33 -deadline good -cpu-used 4 -row-mt 1|webm"
  "libsvtav1|-c:v libsvtav1 -crf 35 -preset 8|mkv"
  "mpeg4|-c:v mpeg4 -q:v 4|avi"
  "mpeg2video|-c:v mpeg2video -q:v 4|mpg"
  "wmv2|-c:v wmv2 -q:v 4|wmv"
)
printf '%-12s %8s %8s %6s %10s\n' encoder "wall s" "CPU s" cores "idle est."
for entry in "${ENCODERS[@]}"; do
  IFS='|' read -r name options ext <<<"$entry"
  out="$WORK/out.$ext"
  rm -f "$out"
  if ! python3 "$ROOT/bench/runnable_profile.py" --cores "$CORES" /usr/bin/time -f '%e %U %S' -o "$WORK/time" \
      "$CLI" --options "$options -an" --existing overwrite --output "$out" "$WORK/src.mp4" >"$WORK/profile" 2>&1; then
    printf '%-12s %8s\n' "$name" unavailable
    continue
  fi
  read -r wall user sys <"$WORK/time"
  estimate="$(sed -n 's/.*estimated idle wall \/ bound: \([0-9.]*\).*/\1/p' "$WORK/profile")"
  awk -v n="$name" -v w="$wall" -v u="$user" -v s="$sys" -v c="$CORES" -v e="${estimate:-0}" \
    'BEGIN { printf "%-12s %8.2f %8.2f %6.2f %10.2f\n", n, w, u + s, (u + s) / (w > 0 ? w : 1), (e > 0 ? c / e : 0) }'
done
