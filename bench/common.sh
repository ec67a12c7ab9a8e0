# What every bench script begins with; sourced by them, not run:
#   source "$(dirname "${BASH_SOURCE[0]}")/common.sh" "$@"
# Sets ROOT, BUILD (the first argument, default build/), CLI, RUNS (default 3) and WORK (a
# folder removed at the end), and gives median (the median of the numbers on standard input, one
# a line) and measure <outfile> <command...> (prints "seconds kilobytes" of the command).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
CLI="$BUILD/bin/tellamo-cli"
RUNS="${RUNS:-3}"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
[ -x "$CLI" ] || { echo "build tellamo-cli first ($CLI not found)"; exit 1; }

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

measure() {
  local out="$1"; shift
  rm -f "$out"
  /usr/bin/time -f "%e %M" -o "$WORK/time.txt" "$@" >/dev/null 2>"$WORK/stderr.txt" || {
    echo "command failed: $*" >&2; cat "$WORK/stderr.txt" >&2; exit 1; }
  tail -n 1 "$WORK/time.txt"
}
