#!/usr/bin/env bash
# The installed programs and the Debian package, checked from the outside.
#
#   install-test.sh tree    BUILD_DIR WITH_WINDOW   cmake --install into a temporary prefix
#   install-test.sh package BUILD_DIR WITH_WINDOW   cpack -G DEB, its fields, its files
#
# WITH_WINDOW is 1 when the build has the Qt window. Every check that fails is reported; the exit
# status is 1 when one did. The programs run from an empty folder with HOME and XDG_DATA_HOME in
# a temporary folder, so neither the working folder nor the user's presets can stand in for the
# shipped presets.
set -uo pipefail

PART="$1"
BUILD="$(cd "$2" && pwd)"
WINDOW="$3"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
export HOME="$WORK/home" XDG_DATA_HOME="$WORK/home/data" XDG_CONFIG_HOME="$WORK/home/config"
export XDG_RUNTIME_DIR="$WORK/runtime" QT_QPA_PLATFORM=offscreen
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$WORK/empty"
chmod 700 "$XDG_RUNTIME_DIR"

failures=0
fail() {
  printf 'FAILED: %s\n' "$*"
  failures=$((failures + 1))
}
pass() { printf 'ok: %s\n' "$*"; }

expect_files() {
  local root="$1"; shift
  for f in "$@"; do
    [ -f "$root/$f" ] || fail "$f is not installed in $root"
  done
}

# The files an installation has below its prefix, one a line (the window's only with the window).
installed_files() {
  printf '%s\n' bin/tellamo-cli share/tellamo/profile/New.xml share/tellamo/profile/AVI/H.264.xml \
    share/man/man1/tellamo-cli.1.gz
  if [ "$WINDOW" = 1 ]; then
    printf '%s\n' bin/tellamo share/tellamo/Help.html share/applications/tellamo.desktop \
      share/icons/hicolor/scalable/apps/tellamo.svg
  fi
}

# The build's own listing of the shipped presets (bin/profile beside the program), as reference.
REFERENCE="$WORK/reference.txt"
(cd "$WORK/empty" && "$BUILD/bin/tellamo-cli" --list-profiles >"$REFERENCE") || fail "the build's tellamo-cli cannot list its presets"

# tellamo-cli --list-profiles of an installation lists the shipped presets, the same as the build.
check_listing() {
  local prefix="$1" listing="$WORK/listing.txt" errors="$WORK/listing.err"
  if ! (cd "$WORK/empty" && "$prefix/bin/tellamo-cli" --list-profiles >"$listing" 2>"$errors"); then
    fail "$prefix/bin/tellamo-cli --list-profiles: $(cat "$errors")"
    return
  fi
  grep -q '^AVI/H.264 AVI  - ' "$listing" || fail "the listing of $prefix has no AVI/H.264 AVI"
  local presets
  presets=$(find "$prefix/share/tellamo/profile" -mindepth 2 -name '*.xml' | wc -l)
  [ "$(wc -l <"$listing")" -eq "$presets" ] || fail "the listing has $(wc -l <"$listing") lines for $presets presets"
  cmp -s "$listing" "$REFERENCE" || fail "the listing of $prefix differs from the build's: $(diff "$REFERENCE" "$listing")"
  [ -s "$errors" ] && fail "--list-profiles reported: $(cat "$errors")"
  pass "$prefix/bin/tellamo-cli --list-profiles lists the $presets shipped presets"
}

make_clip() {
  ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=10:duration=1 -f lavfi -i sine=duration=1 \
    -shortest -c:v mpeg4 -c:a aac "$1"
}

# The single output file in a folder has a video stream of at least one frame.
check_output() {
  local folder="$1" what="$2" outputs
  outputs=("$folder"/clip.*)
  if [ ! -f "${outputs[0]}" ] || [ ${#outputs[@]} -ne 1 ]; then
    fail "$what: expected one output clip.* in $folder, found: $(ls -A "$folder" 2>/dev/null)"
    return
  fi
  local frames
  frames=$(ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames \
    -of default=nw=1:nk=1 "${outputs[0]}")
  if [ "${frames:-0}" -gt 0 ] 2>/dev/null; then
    pass "$what: ${outputs[0]##*/} has $frames video frames"
  else
    fail "$what: ${outputs[0]} has no readable video (${frames:-nothing})"
  fi
}

# The desktop entry validates, and its program and icon are the installed ones.
check_desktop_entry() {
  local prefix="$1" entry="$1/share/applications/tellamo.desktop" report
  # Hints count too: the entry is to validate without a word.
  if ! report=$(desktop-file-validate "$entry" 2>&1) || [ -n "$report" ]; then
    fail "desktop-file-validate $entry: $report"
  else
    pass "desktop-file-validate accepts $entry"
  fi
  grep -qx 'Exec=tellamo %F' "$entry" || fail "the desktop entry does not start tellamo with the files"
  local icon
  icon=$(sed -n 's/^Icon=//p' "$entry")
  [ -f "$prefix/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "the entry's icon \"$icon\" is not installed"
  xmllint --noout "$prefix/share/icons/hicolor/scalable/apps/tellamo.svg" || fail "the icon is not well-formed SVG"
  for type in video/mp4 video/x-matroska video/x-msvideo video/quicktime video/webm video/mpeg; do
    grep -q "^MimeType=.*$type;" "$entry" || fail "the desktop entry does not open $type"
  done
}

# The manual page renders without a warning and names every option of tellamo-cli --help.
check_manual() {
  local prefix="$1" page="$1/share/man/man1/tellamo-cli.1.gz" text="$WORK/manual.txt" errors="$WORK/manual.err"
  if ! MANWIDTH=100 LC_ALL=C.UTF-8 man --warnings -l "$page" >"$text" 2>"$errors"; then
    fail "man -l $page: $(cat "$errors")"
    return
  fi
  [ -s "$errors" ] && fail "man -l $page warns: $(cat "$errors")"
  grep -q '^ *tellamo-cli - convert video files' "$text" || fail "the manual page has no NAME line"
  local option missing=()
  for option in $("$prefix/bin/tellamo-cli" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
    grep -q -- "$option" "$text" || missing+=("$option")
  done
  if [ ${#missing[@]} -eq 0 ]; then pass "the manual page renders and names every option of --help"; else fail "the manual page does not name ${missing[*]}"; fi
}

check_tree() {
  local prefix="$WORK/prefix" log="$WORK/install.log"
  if ! cmake --install "$BUILD" --prefix "$prefix" >"$log" 2>&1; then
    fail "cmake --install: $(cat "$log")"
    return
  fi
  local expected programs="tellamo-cli"
  mapfile -t expected < <(installed_files)
  expect_files "$prefix" "${expected[@]}"
  [ "$WINDOW" = 1 ] && programs="tellamo tellamo-cli"
  # Only the two programs go to bin: no test programs, no presets beside them.
  local found
  found=$(find "$prefix/bin" -mindepth 1 -printf '%f\n' | sort | tr '\n' ' ')
  [ "$found" = "$programs " ] || fail "bin holds $found"
  check_listing "$prefix"
  check_manual "$prefix"

  # The installed tellamo-cli converts with a shipped preset.
  make_clip "$WORK/empty/clip.mp4"
  (cd "$WORK/empty" && "$prefix/bin/tellamo-cli" --profile "AVI/MPEG-4 AVI" -o "$WORK/cli-out" clip.mp4 >"$WORK/cli.log" 2>&1) ||
    fail "installed tellamo-cli --profile AVI/MPEG-4 AVI: $(cat "$WORK/cli.log")"
  check_output "$WORK/cli-out" "installed tellamo-cli"

  if [ "$WINDOW" = 1 ]; then
    check_desktop_entry "$prefix"
    # As "Open with Tellamo" starts it: the file on the command line is queued; converting it
    # with the first shipped preset shows that the installed window found its presets.
    (cd "$WORK/empty" && timeout 300 "$prefix/bin/tellamo" --destination "$WORK/window-out" \
      --screenshot "$WORK/window.png" --convert clip.mp4 >"$WORK/window.log" 2>&1) ||
      fail "installed tellamo with clip.mp4 on its command line: $(cat "$WORK/window.log")"
    check_output "$WORK/window-out" "installed tellamo, file from the command line"
  fi
}

# The Debian package that holds a library file, under the name ldd gives, its real name, or that
# name in /lib (dpkg knows the files of merged-/usr systems by the names in the package).
package_of() {
  local real candidate
  real=$(readlink -f "$1")
  for candidate in "$1" "$real" "${real#/usr}"; do
    dpkg -S "$candidate" 2>/dev/null | head -n 1 | cut -d: -f1 | grep . && return
  done
}

check_package() {
  local out="$WORK/deb" log="$WORK/cpack.log"
  if ! cpack -G DEB -B "$out" --config "$BUILD/CPackConfig.cmake" >"$log" 2>&1; then
    fail "cpack -G DEB: $(cat "$log")"
    return
  fi
  local packages=("$out"/tellamo_*.deb)
  if [ ! -f "${packages[0]}" ] || [ ${#packages[@]} -ne 1 ]; then
    fail "cpack made no single tellamo_*.deb: $(ls "$out")"
    return
  fi
  local deb="${packages[0]}"
  dpkg -I "$deb" >"$WORK/info.txt" || fail "dpkg -I cannot read $deb"
  [ "$(dpkg-deb -f "$deb" Package)" = tellamo ] || fail "the package is not named tellamo"
  [ "$(dpkg-deb -f "$deb" Section)" = video ] || fail "the package's section is not video"
  [ "$(dpkg-deb -f "$deb" Maintainer)" = "Tellamo developers" ] || fail "the package's maintainer: $(dpkg-deb -f "$deb" Maintainer)"
  [ -n "$(dpkg-deb -f "$deb" Description)" ] || fail "the package has no description"

  # Every shared library the programs load comes from a package it depends on.
  local depends program library path owner
  depends=" $(dpkg-deb -f "$deb" Depends | sed 's/([^)]*)//g; s/,/ /g' | tr -s ' ') "
  for program in tellamo-cli $([ "$WINDOW" = 1 ] && echo tellamo); do
    for library in $(readelf -d "$BUILD/bin/$program" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p'); do
      path=$(ldd "$BUILD/bin/$program" | awk -v lib="$library" '$1 == lib { print $3 }')
      owner=$(package_of "$path")
      if [ -z "$owner" ]; then
        fail "no Debian package owns $library ($path)"
      elif [[ "$depends" != *" $owner "* ]]; then
        fail "$program needs $library from $owner, which is not in Depends:$depends"
      fi
    done
  done
  if [ "$WINDOW" = 1 ] && [[ "$depends" != *" qt6-qpa-plugins "* ]]; then
    fail "the package does not depend on qt6-qpa-plugins (the window's display plugins)"
  fi
  pass "dpkg -I $(basename "$deb"): Depends:$depends"

  # Unpacked, the package's tellamo-cli finds the package's presets.
  dpkg-deb -x "$deb" "$WORK/root" || fail "dpkg-deb -x $deb"
  local expected
  mapfile -t expected < <(installed_files)
  expect_files "$WORK/root/usr" "${expected[@]}"
  check_listing "$WORK/root/usr"
}

case "$PART" in
  tree) check_tree ;;
  package) check_package ;;
  *) echo "usage: $0 tree|package BUILD_DIR WITH_WINDOW" >&2; exit 2 ;;
esac
if [ "$failures" -ne 0 ]; then
  echo "$failures checks failed"
  exit 1
fi
echo "all checks passed"
