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
status=$?

# Short fuzzing of the option texts, the presets and the media probe (clang, ASan + UBSan,
# libFuzzer), each target for TELLAMO_FUZZ_SECONDS (0 skips fuzzing).
FUZZ_SECONDS="${TELLAMO_FUZZ_SECONDS:-5}"
FUZZ_TARGETS=(options presets probe)
if [ "$status" -eq 0 ] && [ "$FUZZ_SECONDS" != "0" ]; then
  set +e +o pipefail
  FUZZ_DIR="$ROOT/build-fuzz"
  if [ ! -f "$FUZZ_DIR/build.ninja" ]; then
    say "Configuring $FUZZ_DIR"
    CC=clang CXX=clang++ cmake -S "$ROOT" -B "$FUZZ_DIR" -G Ninja -DTELLAMO_FUZZ=ON -DTELLAMO_SANITIZE=ON \
      -DCMAKE_BUILD_TYPE=Debug -DTELLAMO_BUILD_GUI=OFF -DTELLAMO_BUILD_TESTS=OFF
  fi
  say "Building the fuzz targets"
  cmake --build "$FUZZ_DIR" --target "${FUZZ_TARGETS[@]/#/fuzz_}" -j "$(nproc)" || exit 1
  for target in "${FUZZ_TARGETS[@]}"; do
    corpus="$(mktemp -d)"
    cp -r "$ROOT/fuzz/corpus/$target/." "$corpus/"
    if [ "$target" = probe ] && ! "$ROOT/fuzz/make-probe-seeds.sh" "$corpus"; then
      say "Could not make the probe seeds"
      status=1
    fi
    say "Fuzzing $target for ${FUZZ_SECONDS}s"
    # A crash file (crash-<hash>) is written to the current folder, the build folder.
    "$FUZZ_DIR/bin/fuzz_$target" -max_total_time="$FUZZ_SECONDS" -timeout=5 -rss_limit_mb=2048 \
      -print_final_stats=0 "$corpus" 2>&1 | tail -n 3
    rc=${PIPESTATUS[0]}
    rm -rf "$corpus"
    if [ "$rc" -ne 0 ]; then
      say "Fuzzing $target found a problem (exit $rc)"
      status=1
    fi
  done
fi
exit $status
