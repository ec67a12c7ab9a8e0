#!/usr/bin/env python3
"""Estimates how well a command fills the cores, on a machine that other work keeps busy.

    bench/runnable_profile.py [--cores N] COMMAND [ARG...]

Every 2 ms the threads of the command's process tree that are runnable (state R) are counted.
With r runnable threads sharing the machine alike, a stretch of the run holds work for r threads;
an idle machine with N cores would do it in that stretch's time times r / min(r, N). Summed over
the run and divided by the CPU bound (the work over N cores), this estimates the wall time an
idle machine would take relative to the bound: 1.00 means every core busy all the time. It also
prints the mean runnable count of each twentieth of the run, which shows where the cores would
idle (start-up, the tail). A sampler sees only what is runnable at its instants: take the median
of several runs.
"""
import os
import subprocess
import sys
import time


def process_tree(pid):
    pids = [pid]
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/children") as f:
                for child in f.read().split():
                    pids += process_tree(int(child))
    except OSError:
        pass
    return pids


def runnable_threads(pid):
    count = 0
    for p in process_tree(pid):
        try:
            for task in os.listdir(f"/proc/{p}/task"):
                with open(f"/proc/{p}/task/{task}/stat") as f:
                    if f.read().rsplit(")", 1)[1].split()[0] == "R":
                        count += 1
        except OSError:
            pass
    return count


def main():
    args = sys.argv[1:]
    cores = os.cpu_count() or 1
    if len(args) >= 2 and args[0] == "--cores":
        cores, args = int(args[1]), args[2:]
    if not args:
        sys.exit(__doc__)
    proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    samples = []
    while proc.poll() is None:
        samples.append(runnable_threads(proc.pid))
        time.sleep(0.002)
    if proc.returncode != 0:
        sys.exit(f"command failed ({proc.returncode}): {' '.join(args)}")
    n = len(samples)
    parts = [samples[b * n // 20:(b + 1) * n // 20] for b in range(20)]
    print("mean runnable per twentieth:", " ".join(f"{sum(p) / max(len(p), 1):.1f}" for p in parts))
    idle_wall = sum(r / min(r, cores) for r in samples if r > 0) * cores
    work = sum(samples)
    busy = sum(1 for r in samples if r > 0)
    print(f"samples {n}, share with >= {cores} runnable: {sum(1 for r in samples if r >= cores) / max(busy, 1):.3f}, "
          f"estimated idle wall / bound: {idle_wall / max(work, 1):.3f}")


if __name__ == "__main__":
    main()
