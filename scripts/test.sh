#!/usr/bin/env bash
# Installs what is missing, builds Tellamo and runs the whole test suite.
#   scripts/test.sh              normal build in build/
#   scripts/test.sh --sanitize   AddressSanitizer + UndefinedBehaviorSanitizer build in build-asan/
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_missing
DIR="$ROOT/build"
OPTS=()
if [ "${1:-}" = "--sanitize" ]; then
  DIR="$ROOT/build-asan"
  OPTS=(-DTELLAMO_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  shift
fi
build "$DIR" "${OPTS[@]}"
say "Running the tests"
cd "$DIR"
export QT_QPA_PLATFORM=offscreen
ctest --output-on-failure -j "$(nproc)" --timeout 900 "$@"
