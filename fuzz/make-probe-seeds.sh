#!/usr/bin/env bash
# Writes the probe target's media seeds into a folder: very short clips in common containers,
# made with ffmpeg's test sources (no media files live in the repository). Each seed starts with
# the target's name selector byte 0 (the plain scratch name).
#   fuzz/make-probe-seeds.sh <folder>
set -euo pipefail
dir="${1:?usage: make-probe-seeds.sh <folder>}"
mkdir -p "$dir"
make_seed() {  # make_seed <name> <ffmpeg output options...>
  local name="$1"; shift
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc=size=32x24:rate=5:duration=0.2" \
    -f lavfi -i "sine=frequency=440:sample_rate=8000:duration=0.2" -shortest "$@" "$dir/$name"
}
make_seed avi-mpeg4 -c:v mpeg4 -c:a pcm_u8 -f avi
make_seed mp4-mpeg4-aac -c:v mpeg4 -c:a aac -b:a 16k -f mp4
make_seed mkv-mjpeg-pcm -c:v mjpeg -c:a pcm_s16le -f matroska
make_seed ts-mpeg2-mp2 -c:v mpeg2video -c:a mp2 -b:a 32k -f mpegts
make_seed flv-flv1 -c:v flv1 -an -f flv
ffmpeg -nostdin -v error -y -f lavfi -i "sine=sample_rate=8000:duration=0.05" -c:a pcm_s16le -f wav "$dir/wav-pcm"
# The selector byte in front of each clip.
for seed in avi-mpeg4 mp4-mpeg4-aac mkv-mjpeg-pcm ts-mpeg2-mp2 flv-flv1 wav-pcm; do
  { printf '\0'; cat "$dir/$seed"; } > "$dir/$seed.tmp" && mv "$dir/$seed.tmp" "$dir/$seed"
done
