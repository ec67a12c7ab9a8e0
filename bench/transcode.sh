#!/usr/bin/env bash
# Runs the same conversions through tellamo-cli and through the ffmpeg program, alternating,
# and prints the median wall time and peak memory of each with their ratios.
#
#   bench/transcode.sh [build-dir]      (default: build; RUNS=3 by default)
#
# Cases: (a) H.264 -> MPEG-4 + MP3 in AVI, (b) libx264 at 720p, (c) stream copy to MKV,
# (d) as (a) with the input video hook on and a handler that draws nothing (tellamo only;
# compared with tellamo's own (a)).
# Batches (as (a) on several files): (e) four SD files of 10 s, (f) four SD files of 5, 5, 5 and
# 20 s in that order; tellamo-cli --jobs auto against one ffmpeg after another and two at a time
# (xargs -P2), with the CPU bound: the run's CPU seconds (user + system) over the cores.
# (g, h) a real one-line watermark (--watermark) against the same job without it, at 1080p and
# at 720p; and, for comparison, the same line through ffmpeg's drawtext against ffmpeg's plain job. (k) the share of (h) that is the codecs' own: the plain job on a 720p clip whose text
# was burnt in by ffmpeg's drawtext, against the plain job on the same clip made without the text
# (both made alike, so only the text differs): what drawing cannot save.
# (i) H.265 (libx265 -preset fast -crf 26) and (j) SVT-AV1 (-preset 10 -crf 35) of a 1080p 10 s
# clip, tellamo-cli against ffmpeg on the same option text, and against HandBrakeCLI on
# comparable settings where it is installed.
# CASES="a b c d e f g h i j k" chooses the cases (default: all).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh" "$@"

CASES="${CASES:-a b c d e f g h i j k}"
CLIP="$WORK/clip1080.mp4"
if [[ "$CASES" == *[abcdg]* ]]; then
  echo "==> Generating a 1080p 25 fps 20 s clip with stereo audio"
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=1920x1080:rate=25:duration=20" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=20" -ac 2 \
    -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -b:a 128k "$CLIP"
fi



declare -A OPTS EXT
OPTS[a]="-c:v mpeg4 -b:v 3000k -c:a libmp3lame -b:a 128k"; EXT[a]=avi
OPTS[b]="-c:v libx264 -preset veryfast -s 1280x720 -c:a aac -b:a 128k"; EXT[b]=mp4
OPTS[c]="-c copy"; EXT[c]=mkv

[[ "$CASES" == *[abcd]* ]] && printf '\n%-28s %10s %10s %10s %10s %8s %8s\n' case "tellamo s" "ffmpeg s" "tellamo MB" "ffmpeg MB" "time x" "mem x"
declare -A TT TM
for c in a b c d; do
  case " $CASES " in *" $c "*) ;; *) continue;; esac
  t_times=(); t_mems=(); f_times=(); f_mems=()
  for ((i = 0; i < RUNS; i++)); do
    if [ "$c" = d ]; then
      read -r s m < <(measure "$WORK/t.avi" "$CLI" --bench-null-hook --options "${OPTS[a]}" --output "$WORK/t.avi" "$CLIP")
      t_times+=("$s"); t_mems+=("$m")
      continue
    fi
    out_t="$WORK/t.${EXT[$c]}"; out_f="$WORK/f.${EXT[$c]}"
    read -r s m < <(measure "$out_t" "$CLI" --options "${OPTS[$c]}" --output "$out_t" "$CLIP")
    t_times+=("$s"); t_mems+=("$m")
    # shellcheck disable=SC2086
    read -r s m < <(measure "$out_f" ffmpeg -nostdin -v error -y -i "$CLIP" ${OPTS[$c]} "$out_f")
    f_times+=("$s"); f_mems+=("$m")
  done
  ts=$(printf '%s\n' "${t_times[@]}" | median); tm=$(printf '%s\n' "${t_mems[@]}" | median)
  TT[$c]=$ts; TM[$c]=$tm
  if [ "$c" = d ]; then
    printf '%-28s %10s %10s %10.1f %10s %8.2f %8.2f\n' "d: (a) + null video hook" "$ts" "-" \
      "$(echo "$tm/1024" | bc -l)" "-" "$(echo "$ts/${TT[a]}" | bc -l)" "$(echo "$tm/${TM[a]}" | bc -l)"
    continue
  fi
  fs=$(printf '%s\n' "${f_times[@]}" | median); fm=$(printf '%s\n' "${f_mems[@]}" | median)
  case $c in a) name="a: mpeg4+mp3 avi";; b) name="b: libx264 720p";; c) name="c: stream copy mkv";; esac
  printf '%-28s %10s %10s %10.1f %10.1f %8.2f %8.2f\n' "$name" "$ts" "$fs" \
    "$(echo "$tm/1024" | bc -l)" "$(echo "$fm/1024" | bc -l)" "$(echo "$ts/$fs" | bc -l)" "$(echo "$tm/$fm" | bc -l)"
done

# ---- modern encoders (i, j) ------------------------------------------------------------------
OPTS[i]="-c:v libx265 -preset fast -crf 26 -c:a aac -b:a 128k"; EXT[i]=mp4
OPTS[j]="-c:v libsvtav1 -preset 10 -crf 35 -c:a libopus -b:a 128k"; EXT[j]=mkv
# HandBrake's nearest settings: the same encoder, speed preset and constant quality, audio at
# 128 kb/s, no filters it would add on its own (deinterlace, denoise, crop).
declare -A HB
HB[i]="-e x265 --encoder-preset fast -q 26 -E av_aac -B 128 --crop 0:0:0:0 --non-anamorphic"
HB[j]="-e svt_av1 --encoder-preset 10 -q 35 -E opus -B 128 --crop 0:0:0:0 --non-anamorphic"
if [[ " $CASES " == *" i "* || " $CASES " == *" j "* ]]; then
  CLIP10="$WORK/clip1080_10s.mp4"
  echo
  echo "==> Generating a 1080p 25 fps 10 s clip with stereo audio"
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=1920x1080:rate=25:duration=10" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=10" -ac 2 \
    -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -b:a 128k "$CLIP10"
  HANDBRAKE=""
  if command -v HandBrakeCLI >/dev/null 2>&1; then HANDBRAKE=HandBrakeCLI; fi
  printf '\n%-28s %10s %10s %10s %10s %8s %8s\n' case "tellamo s" "ffmpeg s" "tellamo MB" "ffmpeg MB" "time x" "mem x"
  for c in i j; do
    case " $CASES " in *" $c "*) ;; *) continue;; esac
    t_times=(); t_mems=(); f_times=(); f_mems=(); h_times=(); h_mems=()
    for ((n = 0; n < RUNS; n++)); do
      out_t="$WORK/t.${EXT[$c]}"; out_f="$WORK/f.${EXT[$c]}"; out_h="$WORK/h.${EXT[$c]}"
      read -r s m < <(measure "$out_t" "$CLI" --options "${OPTS[$c]}" --output "$out_t" "$CLIP10")
      t_times+=("$s"); t_mems+=("$m")
      # shellcheck disable=SC2086
      read -r s m < <(measure "$out_f" ffmpeg -nostdin -v error -y -i "$CLIP10" ${OPTS[$c]} "$out_f")
      f_times+=("$s"); f_mems+=("$m")
      if [ -n "$HANDBRAKE" ]; then
        # shellcheck disable=SC2086
        read -r s m < <(measure "$out_h" "$HANDBRAKE" -i "$CLIP10" -o "$out_h" ${HB[$c]})
        h_times+=("$s"); h_mems+=("$m")
      fi
    done
    ts=$(printf '%s\n' "${t_times[@]}" | median); tm=$(printf '%s\n' "${t_mems[@]}" | median)
    fs=$(printf '%s\n' "${f_times[@]}" | median); fm=$(printf '%s\n' "${f_mems[@]}" | median)
    case $c in i) name="i: libx265 fast crf26 1080p";; j) name="j: svt-av1 p10 crf35 1080p";; esac
    printf '%-28s %10s %10s %10.1f %10.1f %8.2f %8.2f\n' "$name" "$ts" "$fs" \
      "$(echo "$tm/1024" | bc -l)" "$(echo "$fm/1024" | bc -l)" "$(echo "$ts/$fs" | bc -l)" "$(echo "$tm/$fm" | bc -l)"
    if [ -n "$HANDBRAKE" ]; then
      hs=$(printf '%s\n' "${h_times[@]}" | median); hm=$(printf '%s\n' "${h_mems[@]}" | median)
      printf '%-28s %10s %10s %10.1f %10.1f %8.2f %8.2f\n' "  against HandBrakeCLI" "$ts" "$hs" \
        "$(echo "$tm/1024" | bc -l)" "$(echo "$hm/1024" | bc -l)" "$(echo "$ts/$hs" | bc -l)" "$(echo "$tm/$hm" | bc -l)"
    fi
  done
  [ -n "$HANDBRAKE" ] || echo "HandBrakeCLI not installed: skipped"
  echo "Goal: i and j within noise of ffmpeg's time and peak memory (the encoder does the work)."
fi

# ---- batches ----------------------------------------------------------------------------------
CORES=$(nproc)
# sd <name> <seconds>: a 720x576 25 fps clip with stereo audio
sd() {
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=720x576:rate=25:duration=$2" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$2" -ac 2 \
    -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -b:a 128k "$WORK/$1.mp4"
}
# timed <command...>: prints "wall cpu" (seconds; cpu = user + system of all its processes)
timed() {
  /usr/bin/time -f "%e %U %S" -o "$WORK/time.txt" "$@" >/dev/null 2>"$WORK/stderr.txt" || {
    echo "command failed: $*" >&2; cat "$WORK/stderr.txt" >&2; exit 1; }
  tail -n 1 "$WORK/time.txt" | awk '{printf "%s %.2f\n", $1, $2 + $3}'
}
serial() { for f in "$@"; do ffmpeg -nostdin -v error -y -i "$WORK/$f.mp4" ${OPTS[a]} "$WORK/ff/$f.avi" || return 1; done; }
pairs() { printf '%s\n' "$@" | xargs -P2 -I{} ffmpeg -nostdin -v error -y -i "$WORK/{}.mp4" ${OPTS[a]} "$WORK/ff/{}.avi"; }

batch() {  # batch <label> <file...>
  local label="$1"; shift
  local inputs=() tw=() tc=() sw=() sc=() pw=() pc=()
  for f in "$@"; do inputs+=("$WORK/$f.mp4"); done
  mkdir -p "$WORK/ff"
  for ((i = 0; i < RUNS; i++)); do
    rm -rf "$WORK/tb" "$WORK/ff"/*
    read -r w cpu < <(timed "$CLI" --jobs auto --options "${OPTS[a]}" --extension .avi -o "$WORK/tb" "${inputs[@]}")
    tw+=("$w"); tc+=("$cpu")
    read -r w cpu < <(timed bash -c "$(declare -p OPTS WORK); $(declare -f serial); serial $*")
    sw+=("$w"); sc+=("$cpu")
    read -r w cpu < <(timed bash -c "$(declare -p OPTS WORK); $(declare -f pairs); pairs $*")
    pw+=("$w"); pc+=("$cpu")
  done
  local t s p tcpu
  t=$(printf '%s\n' "${tw[@]}" | median); s=$(printf '%s\n' "${sw[@]}" | median); p=$(printf '%s\n' "${pw[@]}" | median)
  tcpu=$(printf '%s\n' "${tc[@]}" | median)
  local bound; bound=$(echo "$tcpu/$CORES" | bc -l)
  printf '%-28s %9s %9s %9s %9s %9.2f %8.2f\n' "$label" "$t" "$s" "$p" "$tcpu" "$bound" "$(echo "$t/$bound" | bc -l)"
  printf '%-28s %9s %9s %9s %9s\n' "  CPU s (tellamo/serial/P2)" "$tcpu" "$(printf '%s\n' "${sc[@]}" | median)" \
    "$(printf '%s\n' "${pc[@]}" | median)" ""
}

if [[ " $CASES " == *" e "* || " $CASES " == *" f "* ]]; then
  echo
  echo "==> Generating SD clips (720x576 25 fps, stereo) for the batches; $CORES cores"
  for n in 1 2 3 4; do sd "sd$n" 10; done
  for n in 1 2 3; do sd "short$n" 5; done
  sd long 20
  printf '\n%-28s %9s %9s %9s %9s %9s %8s\n' batch "tellamo s" "serial s" "xargs-P2" "CPU s" "bound s" "x bound"
  [[ " $CASES " == *" e "* ]] && batch "e: 4 x 10 s SD" sd1 sd2 sd3 sd4
  [[ " $CASES " == *" f "* ]] && batch "f: 5, 5, 5, 20 s SD" short1 short2 short3 long
fi
if [[ " $CASES " == *" "[a-f]" "* ]]; then
  echo
  echo "Goals: a-c within 1.05x of ffmpeg's time and 1.2x of its peak memory; d within 1.4x of tellamo's (a);"
  echo "e-f: tellamo's wall time within 1.05x of the bound (its CPU seconds over $CORES cores)."
fi

if [[ " $CASES " == *" g "* || " $CASES " == *" h "* || " $CASES " == *" k "* ]]; then
# (g, h): the watermark cases. The plain job and the job with one watermark line run one after
# the other, PAIRS times (default 8), taking turns at going first; the times shown are medians, the ratios the medians of
# the pairs' own ratios, of wall time and of CPU time (user + system).
PAIRS="${PAIRS:-8}"
CLIP720="$WORK/clip720.mp4"
echo
echo "==> Generating a 720p 25 fps 20 s clip"
ffmpeg -v error -y -f lavfi -i "testsrc2=size=1280x720:rate=25:duration=20" \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p "$CLIP720"

# cpu_measure <outfile> <command...>: prints "wall-seconds cpu-seconds"
cpu_measure() {
  local out="$1"; shift
  rm -f "$out"
  /usr/bin/time -f "%e %U %S" -o "$WORK/time.txt" "$@" >/dev/null 2>"$WORK/stderr.txt" || {
    echo "command failed: $*" >&2; cat "$WORK/stderr.txt" >&2; exit 1; }
  tail -n 1 "$WORK/time.txt" | awk '{printf "%s %.2f\n", $1, $2 + $3}'
}

WM_OPTS="-c:v mpeg4 -b:v 3000k -an"
WM_LINE=(--watermark "Tellamo benchmark" --watermark-style "x=95%,y=95%,size=48,bold")
# The same line through ffmpeg's drawtext, for the peer's own cost of a watermark.
WM_DRAWTEXT="drawtext=fontfile=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf:text='Tellamo benchmark':fontsize=48:fontcolor=white:x=(w-tw)*0.95:y=(h-th)*0.95"
# ratio <a-list> <b-list>: the median of b[i]/a[i] over the pairs; a pair runs back to back, so
# its ratio is not moved by what the machine did minutes apart.
ratio() {
  local -n _a="$1" _b="$2"
  for ((r = 0; r < ${#_a[@]}; r++)); do echo "${_b[r]}/${_a[r]}" | bc -l; done | median
}
# watermark_rows <label> <plain command...> -- <mark command...>: PAIRS alternating runs
watermark_rows() {
  local label="$1"; shift
  local plain=() mark=()
  while [ "$1" != "--" ]; do plain+=("$1"); shift; done; shift
  mark=("$@")
  pw=(); pc=(); mw=(); mc=()
  # Which of the two runs first alternates (plain-mark, mark-plain, ...), so that whatever going
  # first or second does to a run's time falls on both sides alike.
  for ((i = 0; i < PAIRS; i++)); do
    if ((i % 2 == 0)); then
      read -r w u < <(cpu_measure "$WORK/p.avi" "${plain[@]}"); pw+=("$w"); pc+=("$u")
      read -r w u < <(cpu_measure "$WORK/m.avi" "${mark[@]}"); mw+=("$w"); mc+=("$u")
    else
      read -r w u < <(cpu_measure "$WORK/m.avi" "${mark[@]}"); mw+=("$w"); mc+=("$u")
      read -r w u < <(cpu_measure "$WORK/p.avi" "${plain[@]}"); pw+=("$w"); pc+=("$u")
    fi
  done
  printf '%-28s %10s %10s %10s %10s %8.3f %8.3f\n' "$label" \
    "$(printf '%s\n' "${pw[@]}" | median)" "$(printf '%s\n' "${mw[@]}" | median)" \
    "$(printf '%s\n' "${pc[@]}" | median)" "$(printf '%s\n' "${mc[@]}" | median)" \
    "$(ratio pw mw)" "$(ratio pc mc)"
}
printf '\n%-28s %10s %10s %10s %10s %8s %8s\n' case "plain s" "mark s" "plain cpu" "mark cpu" "time x" "cpu x"
for c in g h; do
  case " $CASES " in *" $c "*) ;; *) continue;; esac
  if [ "$c" = g ]; then clip="$CLIP"; name="g: watermark 1080p"; else clip="$CLIP720"; name="h: watermark 720p"; fi
  watermark_rows "$name" "$CLI" --options "$WM_OPTS" --output "$WORK/p.avi" "$clip" -- \
    "$CLI" "${WM_LINE[@]}" --options "$WM_OPTS" --output "$WORK/m.avi" "$clip"
  watermark_rows "  ffmpeg drawtext, same line" ffmpeg -nostdin -v error -y -i "$clip" $WM_OPTS "$WORK/p.avi" -- \
    ffmpeg -nostdin -v error -y -i "$clip" -vf "$WM_DRAWTEXT" $WM_OPTS "$WORK/m.avi"
done
if [[ " $CASES " == *" k "* ]]; then
  # The same text, font and place as (h), drawn by ffmpeg; both clips re-encoded alike.
  ffmpeg -v error -y -i "$CLIP720" -c:v libx264 -preset veryfast -pix_fmt yuv420p "$WORK/same720.mp4"
  ffmpeg -v error -y -i "$CLIP720" -vf "$WM_DRAWTEXT" \
    -c:v libx264 -preset veryfast -pix_fmt yuv420p "$WORK/burnt720.mp4"
  watermark_rows "k: text burnt in, 720p" "$CLI" --options "$WM_OPTS" --output "$WORK/p.avi" "$WORK/same720.mp4" -- \
    "$CLI" --options "$WM_OPTS" --output "$WORK/m.avi" "$WORK/burnt720.mp4"
fi
echo
echo "Goal: g and h within 1.05x of the plain job's time; k is the codecs' part of that, which"
echo "no drawing saves."
fi
