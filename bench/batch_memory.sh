#!/usr/bin/env bash
# Peak memory and open files of one tellamo-cli batch against the number of files: 100, 1,000 and
# 10,000 copies of one tiny clip (one 64x64 frame, H.264 in MP4), converted to MPEG-4 in AVI with
# --jobs auto under `ulimit -n 1024` (soft and hard), as a user's shell has it. For comparison the
# ffmpeg program's peak memory for one such file (it is one process per file).
#
#   bench/batch_memory.sh [build-dir]      (default: build; COUNTS="100 1000 10000")
#
# Prints one row per count: wall time, CPU seconds, peak resident memory, the most descriptors the
# program had open at once (sampled every 20 ms from /proc), how many outputs came out, and the
# exit status. A batch that holds its inputs from the probe on fails its files beyond the limit
# with "Too many open files" and grows by its files' records and more.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
CLI="$BUILD/bin/tellamo-cli"
COUNTS="${COUNTS:-100 1000 10000}"
LIMIT="${LIMIT:-1024}"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
[ -x "$CLI" ] || { echo "build tellamo-cli first ($CLI not found)"; exit 1; }

CLIP="$WORK/tiny.mp4"
ffmpeg -v error -y -f lavfi -i "testsrc=size=64x64:rate=25" -frames:v 1 \
  -c:v libx264 -preset ultrafast -pix_fmt yuv420p "$CLIP"

# The most descriptors process $1 has open while it lives, sampled every 20 ms.
peak_descriptors() {
  local pid="$1" peak=0 n
  while kill -0 "$pid" 2>/dev/null; do
    n=$(ls "/proc/$pid/fd" 2>/dev/null | wc -l) || n=0
    [ "$n" -gt "$peak" ] && peak=$n
    sleep 0.02
  done
  echo "$peak"
}

read -r _ ffmpeg_kb < <(/usr/bin/time -f "%e %M" ffmpeg -nostdin -v error -y -i "$CLIP" -c:v mpeg4 "$WORK/one.avi" 2>&1 | tail -n 1)

printf '\n%8s %8s %8s %10s %8s %8s %6s\n' files "wall s" "CPU s" "peak MB" "max fds" outputs exit
for n in $COUNTS; do
  dir="$WORK/run$n"
  mkdir -p "$dir/in"
  for ((i = 0; i < n; i++)); do cp "$CLIP" "$dir/in/clip$i.mp4"; done
  (
    cd "$dir"
    ulimit -n "$LIMIT"
    exec /usr/bin/time -f "%e %U %S %M" -o "$dir/time.txt" "$CLI" --jobs auto --options "-c:v mpeg4" \
      --extension .avi -o out in/*.mp4 >"$dir/log.txt" 2>&1 </dev/null
  ) &
  runner=$!
  # The shell of the subshell execs /usr/bin/time, which starts tellamo-cli as its child.
  cli_pid=""
  for _ in $(seq 1 250); do
    cli_pid=$(pgrep -P "$runner" -x tellamo-cli || true)
    [ -n "$cli_pid" ] && break
    sleep 0.02
  done
  fds=0
  [ -n "$cli_pid" ] && fds=$(peak_descriptors "$cli_pid")
  status=0
  wait "$runner" || status=$?
  read -r wall user sys kb < <(tail -n 1 "$dir/time.txt")
  outputs=$(find "$dir/out" -maxdepth 1 -name '*.avi' -size +0 | wc -l)
  printf '%8s %8s %8.2f %10.1f %8s %8s %6s\n' "$n" "$wall" "$(echo "$user + $sys" | bc -l)" \
    "$(echo "$kb/1024" | bc -l)" "$fds" "$outputs" "$status"
  grep -m1 "Too many open files" "$dir/log.txt" || true
  rm -rf "$dir"
done
printf '\nffmpeg, one such file: %.1f MB peak\n' "$(echo "$ffmpeg_kb/1024" | bc -l)"
