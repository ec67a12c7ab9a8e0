#!/usr/bin/env bash
# The window with a long list: N copies of one tiny clip added to an offscreen main window
# (bench_queue), probed in the background, saved, and restored by a second window. Prints the
# time each step keeps the window's thread and the longest wait of the event loop while probing.
#
#   bench/queue.sh [build-dir]      (default: build; COUNT=10000)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
BENCH="$BUILD/bin/bench_queue"
COUNT="${COUNT:-10000}"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
[ -x "$BENCH" ] || { echo "build bench_queue first: cmake --build $BUILD --target bench_queue"; exit 1; }
# No remembered setting or saved list of the user is read or changed.
export XDG_CONFIG_HOME="$WORK/config" XDG_DATA_HOME="$WORK/data"

ffmpeg -v error -y -f lavfi -i "testsrc=size=64x64:rate=25" -frames:v 1 \
  -c:v libx264 -preset ultrafast -pix_fmt yuv420p "$WORK/tiny.mp4"
mkdir -p "$WORK/in"
for ((i = 0; i < COUNT; i++)); do cp "$WORK/tiny.mp4" "$WORK/in/clip$i.mp4"; done
"$BENCH" "$WORK/queue.xml" "$WORK"/in/*.mp4
