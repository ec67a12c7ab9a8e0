#!/usr/bin/env bash
# Installs what is missing, builds Tellamo and starts the window.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_missing
build "$ROOT/build"
BIN="$ROOT/build/bin"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ "${QT_QPA_PLATFORM:-}" != "offscreen" ]; then
  say "No display found: the window cannot open here."
  echo "Use the command-line converter instead, for example:"
  echo "  $BIN/tellamo-cli --list-profiles"
  echo "  $BIN/tellamo-cli --profile \"AVI/Xvid\" -o Output movie.mp4"
  echo "  $BIN/tellamo-cli --help"
  exit 0
fi
say "Starting $BIN/tellamo"
cd "$BIN"
exec ./tellamo "$@"
