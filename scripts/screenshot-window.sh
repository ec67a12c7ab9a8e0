#!/usr/bin/env bash
# Builds Tellamo, makes a few short clips and grabs the main window, started under Xvfb with the
# clips in its list, into docs/window.png, its profile drop-down into docs/window-profiles.png and
# the window after a run with a finished, a failed and a stopped file into docs/window-converted.png,
# and the first window after a run on a 1600x1000 and on a 1024x700 screen into
# docs/window-1600x1000.png and docs/window-1024x700.png.
#
#   scripts/screenshot-window.sh [build-folder]
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

BUILD="$(realpath -m "${1:-$ROOT/build}")"
install_missing
if [ ! -f "$BUILD/build.ninja" ]; then
  say "Configuring $BUILD"
  cmake -S "$ROOT" -B "$BUILD" -G Ninja
fi
say "Building the program"
cmake --build "$BUILD" --target tellamo tellamo_profiles_copy -j 2

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
say "Making clips"
ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=320x240:rate=25 -t 3 \
  -c:v libx264 -pix_fmt yuv420p "$WORK/Holiday at the sea.mp4"
ffmpeg -hide_banner -loglevel error -y -f lavfi -i smptebars=size=320x240:rate=25 -t 5 \
  -c:v mpeg4 "$WORK/Colour bars.avi"
ffmpeg -hide_banner -loglevel error -y -f lavfi -i mandelbrot=size=320x240:rate=25 -t 2 \
  -c:v libx264 -pix_fmt yuv420p "$WORK/Mandelbrot zoom.mkv"
ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=320x240:rate=25 -t 12 \
  -c:v libx264 -pix_fmt yuv420p "$WORK/Long walk.mp4"

mkdir -p "$ROOT/docs"
# The window takes the shipped presets from beside the program, the user's from a scratch folder,
# and is started in another scratch folder.
export XDG_DATA_HOME="$WORK/data"
# Remembered settings too: the user's are neither read nor changed.
export XDG_CONFIG_HOME="$WORK/config"
mkdir -p "$WORK/start"
cd "$WORK/start"
xvfb-run -a -s "-screen 0 1024x768x24" "$BUILD/bin/tellamo" --screenshot "$ROOT/docs/window.png" \
  --dropdown "$ROOT/docs/window-profiles.png" \
  "$WORK/Holiday at the sea.mp4" "$WORK/Colour bars.avi" "$WORK/Mandelbrot zoom.mkv"
# After a run into a scratch destination: the first file is converted; the second fails, since a
# folder already has the name of its output (the first preset makes .m4v files) and the setting
# "If the output exists" is Overwrite (a folder is never replaced); the third is stopped a third
# of the way through.
mkdir -p "$WORK/out/Colour bars.m4v" "$WORK/config/tellamo"
printf '[General]\nExistingOutputs=overwrite\n' > "$WORK/config/tellamo/tellamo.conf"
XDG_CONFIG_HOME="$WORK/config" XDG_DATA_HOME="$WORK/data2" xvfb-run -a -s "-screen 0 1024x768x24" "$BUILD/bin/tellamo" --screenshot "$ROOT/docs/window-converted.png" \
  --convert --stop-in-row 2 --destination "$WORK/out" \
  "$WORK/Holiday at the sea.mp4" "$WORK/Colour bars.avi" "$WORK/Long walk.mp4"
# The first window on a large and on a small screen, after a run whose first output got a free
# name (a file of its name is there) and whose third file was stopped.
for screen in 1600x1000 1024x700; do
  rm -rf "$WORK/out2" "$WORK/config2" && mkdir -p "$WORK/out2" "$WORK/config2"
  printf 'older' > "$WORK/out2/Holiday at the sea.m4v"
  XDG_CONFIG_HOME="$WORK/config2" XDG_DATA_HOME="$WORK/data-$screen" xvfb-run -a -s "-screen 0 ${screen}x24" \
    "$BUILD/bin/tellamo" --screenshot "$ROOT/docs/window-$screen.png" --convert --stop-in-row 2 \
    --destination "$WORK/out2" "$WORK/Holiday at the sea.mp4" "$WORK/Colour bars.avi" "$WORK/Long walk.mp4"
done
say "Wrote docs/window.png, docs/window-profiles.png, docs/window-converted.png, docs/window-1600x1000.png and docs/window-1024x700.png"
