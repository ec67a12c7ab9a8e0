#!/usr/bin/env bash
# Builds Tellamo, makes a few short clips and grabs the main window, started under Xvfb with the
# clips in its list, into docs/window.png, its profile drop-down into docs/window-profiles.png and
# the window after converting two clips into docs/window-converted.png.
#
#   scripts/screenshot-window.sh [build-folder]
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

BUILD="${1:-$ROOT/build}"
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

mkdir -p "$ROOT/docs"
# The window takes its presets from the folder it is started in.
cd "$BUILD/bin"
xvfb-run -a -s "-screen 0 1024x768x24" ./tellamo --screenshot "$ROOT/docs/window.png" --dropdown "$ROOT/docs/window-profiles.png" \
  "$WORK/Holiday at the sea.mp4" "$WORK/Colour bars.avi" "$WORK/Mandelbrot zoom.mkv"
# After a run into a scratch destination: the progress column and the status bar.
mkdir -p "$WORK/out"
xvfb-run -a -s "-screen 0 1024x768x24" ./tellamo --screenshot "$ROOT/docs/window-converted.png" --convert \
  --destination "$WORK/out" "$WORK/Holiday at the sea.mp4" "$WORK/Colour bars.avi"
say "Wrote docs/window.png, docs/window-profiles.png and docs/window-converted.png"
