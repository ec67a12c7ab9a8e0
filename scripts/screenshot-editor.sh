#!/usr/bin/env bash
# Builds the editor screenshot tool, makes a short clip and grabs the effects editor into
# docs/editor.png (crop tab) and docs/editor-watermark.png (watermark tab), offscreen.
#
#   scripts/screenshot-editor.sh [build-folder]
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

BUILD="${1:-$ROOT/build}"
install_missing
if [ ! -f "$BUILD/build.ninja" ]; then
  say "Configuring $BUILD"
  cmake -S "$ROOT" -B "$BUILD" -G Ninja
fi
say "Building the screenshot tool"
cmake --build "$BUILD" --target editor_screenshot -j 2

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
CLIP="$WORK/clip.mp4"
say "Making a clip"
ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1280x720:rate=25 -t 2 \
  -c:v libx264 -pix_fmt yuv420p "$CLIP"

mkdir -p "$ROOT/docs"
export QT_QPA_PLATFORM=offscreen
"$BUILD/bin/editor_screenshot" "$CLIP" "$ROOT/docs/editor.png" crop
"$BUILD/bin/editor_screenshot" "$CLIP" "$ROOT/docs/editor-watermark.png" watermark
say "Wrote docs/editor.png and docs/editor-watermark.png"
