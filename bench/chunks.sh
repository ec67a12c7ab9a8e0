#!/usr/bin/env bash
# Long files in chunks against the same conversion in one piece, and the ffmpeg program on the
# same work as a peer.
#
#   bench/chunks.sh [build-dir]      (RUNS=1, CASES="vp9 batch", LENGTH=60 by default)
#
#   vp9:   one 854x480 25 fps clip of LENGTH s through "Web/WebM VP9 720p": tellamo-cli with
#          --chunks off, with --chunks auto, and the ffmpeg program with the option text the
#          preset gave (from the report). Goal: chunked <= 0.6 x the wall time of unchunked.
#   batch: four clips of 60, 10, 10 and 10 s (854x480) through the same preset with --chunks auto
#          (and off for comparison). Goal: wall time <= 1.05 x the CPU bound (CPU seconds over
#          the cores).
#
# Each row: wall s, CPU s (user + system of the process tree), the CPU bound (CPU s / cores),
# wall / bound, and bench/runnable_profile.py's estimate of wall / bound on an idle machine (the
# machine's other work does not count there). Ratios between rows of one run are the result.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
CLI="$BUILD/bin/tellamo-cli"
RUNS="${RUNS:-1}"
CASES="${CASES:-vp9 batch}"
LENGTH="${LENGTH:-60}"
CORES="$(nproc)"
PRESET="Web/WebM VP9 720p"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
[ -x "$CLI" ] || { echo "build tellamo-cli first ($CLI not found)"; exit 1; }

clip() {  # clip NAME SECONDS
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=854x480:rate=25" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000" -t "$2" -c:v libx264 -crf 18 -g 50 -c:a aac "$WORK/$1"
}

# run LABEL COMMAND...: one row (the command runs in $WORK/run, which starts empty).
run() {
  local label="$1"; shift
  rm -rf "$WORK/run"; mkdir -p "$WORK/run"
  local estimate
  (cd "$WORK/run" && python3 "$ROOT/bench/runnable_profile.py" --cores "$CORES" \
    /usr/bin/time -f "%e %U %S" -o "$WORK/time.txt" "$@" >"$WORK/profile.txt" 2>&1 </dev/null) ||
    { echo "$label failed:"; cat "$WORK/profile.txt"; return 1; }
  estimate="$(sed -n 's/.*estimated idle wall \/ bound: \([0-9.]*\).*/\1/p' "$WORK/profile.txt")"
  read -r wall user sys <"$WORK/time.txt"
  awk -v l="$label" -v w="$wall" -v u="$user" -v s="$sys" -v c="$CORES" -v e="${estimate:--}" \
    'BEGIN { cpu = u + s; bound = cpu / c; printf "%-34s %8.2f %8.2f %8.2f %8.2f %10s\n", l, w, cpu, bound, w / bound, e }'
  echo "$label $wall" >>"$WORK/walls.txt"
}

header() { printf '\n%-34s %8s %8s %8s %8s %10s\n' "$1" "wall s" "CPU s" "bound s" "w/bound" "idle est."; }

wall_of() { awk -v l="$1" '$0 ~ "^"l" " { print $NF }' "$WORK/walls.txt" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

if [[ " $CASES " == *" vp9 "* ]]; then
  clip film.mp4 "$LENGTH"
  # The option text the preset gives this clip, for the ffmpeg program.
  (cd "$WORK" && "$CLI" --profile "$PRESET" --chunks off -o probe --report probe.json film.mp4 >/dev/null 2>&1) || true
  options="$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))[0]["options"])' "$WORK/probe.json")"
  header "vp9: one ${LENGTH} s 480p file"
  for ((r = 1; r <= RUNS; r++)); do
    run "tellamo --chunks off" "$CLI" --profile "$PRESET" --chunks off -o out "$WORK/film.mp4"
    run "tellamo --chunks auto" "$CLI" --profile "$PRESET" --chunks auto -o out "$WORK/film.mp4"
    # shellcheck disable=SC2086
    run "ffmpeg (the same options)" ffmpeg -nostdin -v error -y -i "$WORK/film.mp4" $options out.webm
  done
  off="$(wall_of "tellamo --chunks off")" auto="$(wall_of "tellamo --chunks auto")"
  awk -v a="$auto" -v o="$off" 'BEGIN { printf "chunked / unchunked wall time: %.2f (goal <= 0.6)\n", a / o }'
fi

if [[ " $CASES " == *" batch "* ]]; then
  clip a60.mp4 60; clip b10.mp4 10; clip c10.mp4 10; clip d10.mp4 10
  header "batch: 60, 10, 10 and 10 s"
  for ((r = 1; r <= RUNS; r++)); do
    run "tellamo batch --chunks auto" "$CLI" --profile "$PRESET" --chunks auto -o out \
      "$WORK/a60.mp4" "$WORK/b10.mp4" "$WORK/c10.mp4" "$WORK/d10.mp4"
    run "tellamo batch --chunks off" "$CLI" --profile "$PRESET" --chunks off -o out \
      "$WORK/a60.mp4" "$WORK/b10.mp4" "$WORK/c10.mp4" "$WORK/d10.mp4"
  done
  echo "goal: tellamo batch --chunks auto within 1.05 x bound"
fi
