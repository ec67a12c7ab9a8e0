#!/usr/bin/env bash
# Runs the differential matrix: the same option texts through tellamo-cli and the ffmpeg program
# on generated clips, then prints a table of agreements and disagreements and the time taken.
#   scripts/differential.sh                      the full matrix (build/bin/tellamo-cli)
#   scripts/differential.sh --slice ci           the small slice the test suite runs
#   scripts/differential.sh --inputs flac --options copy --jobs 2
#   scripts/differential.sh --list               the recipes and option texts
# Exit status 1 when a disagreement is not listed in tests/differential/known-differences.txt.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
exec python3 "$ROOT/tests/differential/differential.py" "$@"
