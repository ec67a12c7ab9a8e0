#!/usr/bin/env bash
# What the look at each file's pictures (fields, telecine, black borders) costs in a real job:
# a 60 s 1080p 25 fps H.264 clip (x264's own key frame interval, 250 frames) through
# "General/H.264 720p Fast" with its automatic settings (deinterlace auto, crop black borders)
# against the same job with both off (no look at the pictures), alternating, RUNS times each
# (default 3). Prints the median wall times and the share of the job the look takes.
#
#   bench/detection.sh [build-dir]       (CLIP=FILE: use FILE, made as below, instead of making it)
source "$(dirname "${BASH_SOURCE[0]}")/common.sh" "$@"

if [ -z "${CLIP:-}" ]; then
  CLIP="$WORK/clip.mp4"
  echo "==> Generating a 1080p 25 fps 60 s H.264 clip with stereo audio"
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=1920x1080:rate=25:duration=60" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=60" -ac 2 \
    -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -b:a 128k "$CLIP"
fi

# run <folder> <extra words...>: prints the wall seconds
run() {
  local out="$1"; shift
  rm -rf "$WORK/$out"
  /usr/bin/time -f "%e" -o "$WORK/time.txt" "$CLI" --profile "General/H.264 720p Fast" "$@" -o "$WORK/$out" "$CLIP" \
    >/dev/null 2>"$WORK/stderr.txt" || { echo "tellamo-cli failed" >&2; cat "$WORK/stderr.txt" >&2; exit 1; }
  tail -n 1 "$WORK/time.txt"
}

with=(); without=()
for ((i = 0; i < RUNS; i++)); do
  with+=("$(run auto)")
  without+=("$(run off --deinterlace off --crop none)")
done
w=$(printf '%s\n' "${with[@]}" | median)
o=$(printf '%s\n' "${without[@]}" | median)
printf '\n%-40s %10s\n' "job" "median s"
printf '%-40s %10s\n' "automatic settings (pictures looked at)" "$w"
printf '%-40s %10s\n' "deinterlace off, crop none" "$o"
printf '%-40s %9.1f%%\n' "cost of the look" "$(echo "($w - $o) * 100 / $o" | bc -l)"
echo "runs: with ${with[*]}; without ${without[*]}"
