#!/usr/bin/env bash
# The cost of the quality figure: the same 720p H.264 "fast" job through tellamo-cli with
# --quality-check on and off, PAIRS times (default 6), taking turns at going first; prints the
# median wall and CPU seconds (user + system) of each and the medians of the pairs' ratios, and
# the ffmpeg program's plain job as the peer.
#
#   bench/quality.sh [build-dir]      (default: build)
#
# Goal: the figure costs at most 15 % of the job's CPU time.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh" "$@"
PAIRS="${PAIRS:-6}"
SECONDS_OF_CLIP="${CLIP_SECONDS:-20}"

CLIP="$WORK/clip720.mp4"
echo "==> Generating a 720p 25 fps ${SECONDS_OF_CLIP} s clip with stereo audio"
ffmpeg -v error -y -f lavfi -i "testsrc2=size=1280x720:rate=25:duration=$SECONDS_OF_CLIP" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$SECONDS_OF_CLIP" -ac 2 \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -b:a 128k "$CLIP"
OPTIONS="-c:v libx264 -preset fast -crf 23 -c:a aac -b:a 128k"

# timed <command...>: prints "wall cpu" (seconds; cpu = user + system)
timed() {
  /usr/bin/time -f "%e %U %S" -o "$WORK/time.txt" "$@" >/dev/null 2>"$WORK/stderr.txt" || {
    echo "command failed: $*" >&2; cat "$WORK/stderr.txt" >&2; exit 1; }
  tail -n 1 "$WORK/time.txt" | awk '{printf "%s %.2f\n", $1, $2 + $3}'
}
run() { timed "$CLI" --quality-check "$1" --options "$OPTIONS" --existing overwrite --output "$WORK/t.mp4" "$CLIP"; }

on_w=(); on_c=(); off_w=(); off_c=(); rw=(); rc=(); ff_w=(); ff_c=()
for ((i = 0; i < PAIRS; i++)); do
  if ((i % 2 == 0)); then
    read -r w1 c1 < <(run on); read -r w0 c0 < <(run off)
  else
    read -r w0 c0 < <(run off); read -r w1 c1 < <(run on)
  fi
  on_w+=("$w1"); on_c+=("$c1"); off_w+=("$w0"); off_c+=("$c0")
  rw+=("$(echo "$w1/$w0" | bc -l)"); rc+=("$(echo "$c1/$c0" | bc -l)")
  # shellcheck disable=SC2086
  read -r w c < <(timed ffmpeg -nostdin -v error -y -i "$CLIP" $OPTIONS "$WORK/f.mp4")
  ff_w+=("$w"); ff_c+=("$c")
done
m() { printf '%s\n' "$@" | median; }
printf '\n%-34s %8s %8s\n' "720p libx264 fast crf 23, ${SECONDS_OF_CLIP} s" "wall s" "CPU s"
printf '%-34s %8s %8s\n' "tellamo, --quality-check off" "$(m "${off_w[@]}")" "$(m "${off_c[@]}")"
printf '%-34s %8s %8s\n' "tellamo, --quality-check on" "$(m "${on_w[@]}")" "$(m "${on_c[@]}")"
printf '%-34s %8s %8s\n' "ffmpeg program (peer)" "$(m "${ff_w[@]}")" "$(m "${ff_c[@]}")"
printf '%-34s %8.3f %8.3f\n' "on / off (median of pairs)" "$(m "${rw[@]}")" "$(m "${rc[@]}")"
echo "Goal: CPU on / off at most 1.15."
