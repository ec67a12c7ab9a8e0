#!/usr/bin/env bash
# One film's chunks shared by the tasks of a real scheduler: each task runs
#   tellamo-cli --chunks 2 --shard K/N ... film.mp4
# and the checks are that every chunk was encoded exactly once over all tasks, that exactly one
# task assembled the file, and that the file has every picture of the source.
#
#   cluster-test.sh slurm    BUILD_DIR   a one-node Slurm cluster (munged, slurmctld, slurmd)
#                                        started here, running a job array of N tasks
#   cluster-test.sh parallel BUILD_DIR   GNU parallel running the N tasks at once
#
# The Slurm part needs root (the daemons run as root, as SlurmUser); without root or without
# the Debian packages the test is skipped (exit status 77). The daemons are stopped on every way
# out.
set -uo pipefail

MODE="$1"
BUILD="$(cd "$2" && pwd)"
CLI="$BUILD/bin/tellamo-cli"
TASKS=3
WORK="$(mktemp -d /tmp/tellamo-cluster.XXXXXX)"
chmod 755 "$WORK"
DAEMONS=()

cleanup() {
  local pid
  for pid in "${DAEMONS[@]}"; do
    kill "$pid" 2>/dev/null
  done
  for pid in "${DAEMONS[@]}"; do
    for _ in $(seq 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null
  done
  rm -rf "$WORK"
}
trap cleanup EXIT

failures=0
fail() {
  printf 'FAILED: %s\n' "$*"
  failures=$((failures + 1))
}
skip() {
  printf 'skipped: %s\n' "$*"
  exit 77
}

# 24 s at 25 fps with a key frame every second, and a tone: twelve 2 s chunks and the sound.
mkdir -p "$WORK/films" "$WORK/out" "$WORK/data"
ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=320x240:rate=25 \
  -f lavfi -i sine=frequency=440:sample_rate=48000 -t 24 -c:v libx264 -g 25 -c:a aac "$WORK/films/film.mp4" ||
  fail "the source cannot be made"

# The command of task K (the scheduler's task number, 1-based, or the shell text of a variable
# that holds it) as a shell text.
task_command() {
  printf '%q ' env XDG_DATA_HOME="$WORK/data" "$CLI" --options "-c:v libx264 -preset veryfast -c:a aac" \
    --extension .mp4 --chunks 2 --jobs 1 --existing skip -o "$WORK/out"
  printf -- '--shard %s/%s --report %q/report-%s.json ' "$1" "$TASKS" "$WORK" "$1"
  printf '%q\n' "$WORK/films/film.mp4"
}

start_slurm() {
  [ "$(id -u)" -eq 0 ] || skip "the one-node cluster runs its daemons as root"
  for program in munged slurmctld slurmd sbatch sinfo; do
    command -v "$program" >/dev/null || skip "$program is not installed"
  done
  local host
  host="$(hostname -s)"
  mkdir -p "$WORK/munge" "$WORK/state" "$WORK/spool"
  chmod 700 "$WORK/munge"
  dd if=/dev/urandom of="$WORK/munge/munge.key" bs=1024 count=1 status=none
  chmod 400 "$WORK/munge/munge.key"
  munged --foreground --force --socket="$WORK/munge/socket" --key-file="$WORK/munge/munge.key" \
    --pid-file="$WORK/munge/pid" --log-file="$WORK/munge/log" --seed-file="$WORK/munge/seed" \
    >"$WORK/munged.out" 2>&1 &
  DAEMONS+=($!)
  cat >"$WORK/slurm.conf" <<CONF
ClusterName=tellamo-test
SlurmctldHost=$host
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$WORK/munge/socket
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
MailProg=/bin/true
ReturnToService=2
SlurmctldPort=16817
SlurmdPort=16818
StateSaveLocation=$WORK/state
SlurmdSpoolDir=$WORK/spool
SlurmctldPidFile=$WORK/slurmctld.pid
SlurmdPidFile=$WORK/slurmd.pid
SlurmctldLogFile=$WORK/slurmctld.log
SlurmdLogFile=$WORK/slurmd.log
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
NodeName=$host CPUs=$(nproc) State=UNKNOWN
PartitionName=test Nodes=$host Default=YES MaxTime=INFINITE State=UP OverSubscribe=FORCE:$TASKS
CONF
  export SLURM_CONF="$WORK/slurm.conf"
  for _ in $(seq 100); do
    [ -S "$WORK/munge/socket" ] && break
    sleep 0.1
  done
  slurmctld -D -f "$SLURM_CONF" >"$WORK/slurmctld.out" 2>&1 &
  DAEMONS+=($!)
  slurmd -D -f "$SLURM_CONF" -N "$host" >"$WORK/slurmd.out" 2>&1 &
  DAEMONS+=($!)
  for _ in $(seq 300); do
    [ "$(sinfo -h -N -o %t 2>/dev/null)" = "idle" ] && return 0
    sleep 0.2
  done
  tail -n 10 "$WORK"/munged.out "$WORK"/slurmctld.out "$WORK"/slurmd.out 2>/dev/null
  fail "the node did not come up"
  exit 1
}

run_slurm() {
  start_slurm
  # The array's tasks are numbered 1..N, as --shard counts.
  task_command '${SLURM_ARRAY_TASK_ID}' >"$WORK/task.sh"
  if ! sbatch --wait --array=1-$TASKS --output="$WORK/task-%a.log" --chdir="$WORK" --wrap "bash $WORK/task.sh"; then
    fail "the job array failed"
    tail -n 10 "$WORK"/slurmctld.out "$WORK"/slurmd.out 2>/dev/null
  fi
}

run_parallel() {
  command -v parallel >/dev/null || skip "GNU parallel is not installed"
  for k in $(seq $TASKS); do task_command "$k"; done >"$WORK/tasks.txt"
  (cd "$WORK" && parallel --will-cite -j $TASKS --joblog "$WORK/joblog" <"$WORK/tasks.txt") ||
    fail "a task failed"
}

case "$MODE" in
  slurm) run_slurm ;;
  parallel) run_parallel ;;
  *)
    echo "usage: cluster-test.sh slurm|parallel BUILD_DIR" >&2
    exit 2
    ;;
esac

# Every task reports the film's chunks: together they encoded each one once and assembled once.
total=-1 encoded=0 assembled=0 reused=0
for k in $(seq $TASKS); do
  report="$WORK/report-$k.json"
  if [ ! -f "$report" ]; then
    fail "task $k wrote no report"
    cat "$WORK/task-$k.log" 2>/dev/null | tail -5
    continue
  fi
  chunks="$(grep -o '"chunks": {[^}]*}' "$report")"
  [ -n "$chunks" ] || fail "task $k reports no chunks: $(cat "$report")"
  t="$(sed -n 's/.*"total": \([0-9]*\).*/\1/p' <<<"$chunks")"
  e="$(sed -n 's/.*"encoded": \([0-9]*\).*/\1/p' <<<"$chunks")"
  r="$(sed -n 's/.*"reused": \([0-9]*\).*/\1/p' <<<"$chunks")"
  [ "$total" = -1 ] && total="$t"
  [ "$t" = "$total" ] || fail "task $k counts $t chunks, another one $total"
  [ "$e" -gt 0 ] || fail "task $k encoded no chunk"
  encoded=$((encoded + e))
  reused=$((reused + r))
  grep -q '"assembled": true' <<<"$chunks" && assembled=$((assembled + 1))
  printf 'task %s: %s\n' "$k" "$chunks"
done
[ "$total" = 12 ] || fail "the film has $total chunks, not 12"
[ "$encoded" = "$total" ] || fail "$encoded chunks were encoded for $total"
[ "$reused" = 0 ] || fail "$reused chunks were reused in a first run"
[ "$assembled" = 1 ] || fail "the film was assembled $assembled times"

# The film has every picture once, at its time, and its sound.
frames="$(ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames -of csv=p=0 \
  "$WORK/out/film.mp4" 2>&1)"
[ "$frames" = 600 ] || fail "the film has $frames pictures, not 600"
audio="$(ffprobe -v error -select_streams a -show_entries stream=codec_name -of csv=p=0 "$WORK/out/film.mp4" 2>&1)"
[ "$audio" = aac ] || fail "the film's sound is '$audio'"
[ ! -e "$WORK/out/.film.mp4.tellamo-chunks" ] || fail "the work folder is still there"
leftovers="$(find "$WORK/out" -name '*.tellamo-part' | wc -l)"
[ "$leftovers" = 0 ] || fail "$leftovers partial files are left"

if [ "$failures" -gt 0 ]; then
  for log in "$WORK"/task-*.log; do [ -f "$log" ] && tail -3 "$log"; done
  echo "$failures checks failed"
  exit 1
fi
echo "all checks passed"
