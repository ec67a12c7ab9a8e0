#!/usr/bin/env python3
"""Runs the same option texts through tellamo-cli and the ffmpeg program and compares the outputs.

For every pair (input recipe, option text) of the chosen slice:
  status    both succeed or both fail
  streams   the same number of streams, of the same kinds and codecs, in the same order
  shape     video width x height; audio sample rate and channel count
  frames    video frame count within 1
  duration  video durations within one frame
  samples   audio sample count within one encoder frame
  psnr      decoded pictures of the two outputs close (PSNR above 35 dB)
A disagreement listed in known-differences.txt (with its reason) is counted as known; any other
makes the exit status 1. Only the Python standard library is used.
"""
import argparse
import concurrent.futures
import fnmatch
import json
import os
import re
import shlex
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, HERE)
import matrix  # noqa: E402

PSNR_FLOOR = 35.0
# Pictures are paired by their place in the stream, not by time stamp: two outputs whose first
# pictures carry slightly different times would otherwise be compared one picture apart. As the
# frame counts may differ by one, the two streams may also be paired one picture apart (the
# first picture of one left out) when that pairs them better.
PSNR_GRAPH = ("[0:v:0]trim=start_frame={a},settb=AVTB,setpts=N[a];"
              "[1:v:0]trim=start_frame={b},settb=AVTB,setpts=N[b];[a][b]psnr=shortest=1")
RUN_TIMEOUT = 300


def run(cmd, timeout=RUN_TIMEOUT):
    try:
        p = subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                           errors="replace", timeout=timeout)
        return p.returncode, p.stdout, p.stderr
    except subprocess.TimeoutExpired:
        return 124, "", f"timed out after {timeout} s"


def last_line(text):
    lines = [l.strip() for l in text.strip().splitlines() if l.strip()]
    return lines[-1][:160] if lines else ""


def make_input(recipe, work, duration):
    rid, ext, args, _tags, _what = recipe
    folder = os.path.join(work, "inputs", f"{duration}s")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, f"{rid}.{ext}")
    if os.path.exists(path):
        return path, None
    for name, text in (("subtitles.srt", matrix.SUBTITLES), ("chapters.txt", matrix.CHAPTERS)):
        side = os.path.join(folder, name)
        if not os.path.exists(side):
            with open(side, "w") as f:
                f.write(text)
    # A recipe of several steps: each later step reads the previous one's file as {prev}.
    steps = args if isinstance(args, (list, tuple)) else [args]
    prev = None
    for number, step in enumerate(steps):
        text = step.replace("{d}", str(duration)).replace("{dir}", folder)
        argv = [prev if a == "{prev}" else a for a in shlex.split(text)]
        part = os.path.join(folder, f".{rid}.part{number}.{ext}")
        rc, _out, err = run(["ffmpeg", "-nostdin", "-y", "-v", "error"] + argv + [part])
        if rc != 0:
            return None, f"could not make {rid}: {last_line(err)}"
        if prev:
            os.remove(prev)
        prev = part
    os.replace(prev, path)
    return path, None


def probe(path):
    """Streams and per-stream decoded frame facts of one output."""
    rc, out, err = run(["ffprobe", "-v", "error", "-show_entries",
                        "stream=index,codec_type,codec_name,width,height,sample_rate,channels,"
                        "r_frame_rate:frame=stream_index,best_effort_timestamp_time,pkt_duration_time,"
                        "nb_samples", "-of", "json", path])
    if rc != 0:
        return None, last_line(err)
    data = json.loads(out or "{}")
    streams = data.get("streams", [])
    facts = {s["index"]: {"frames": 0, "samples": 0, "first": None, "end": None, "max_samples": 0,
                          "durations": []} for s in streams}
    for fr in data.get("frames", []):
        f = facts.get(fr.get("stream_index"))
        if f is None:
            continue
        f["frames"] += 1
        n = int(fr.get("nb_samples", 0) or 0)
        f["samples"] += n
        f["max_samples"] = max(f["max_samples"], n)
        ts = to_float(fr.get("best_effort_timestamp_time"))
        dur = to_float(fr.get("pkt_duration_time"))
        if dur is not None:
            f["durations"].append(dur)
        if ts is not None:
            f["first"] = ts if f["first"] is None else min(f["first"], ts)
            end = ts + (dur or 0.0)
            f["end"] = end if f["end"] is None else max(f["end"], end)
    return {"streams": streams, "facts": facts}, None


def to_float(v):
    try:
        return float(v)
    except (TypeError, ValueError):
        return None


def frame_interval(stream, fact):
    rate = stream.get("r_frame_rate", "0/0")
    try:
        num, den = (int(x) for x in rate.split("/"))
        if num > 0 and den > 0:
            return den / num
    except ValueError:
        pass
    d = sorted(fact["durations"])
    return d[len(d) // 2] if d else 0.04


def psnr_at(a, b, skip_a, skip_b):
    rc, _out, err = run(["ffmpeg", "-nostdin", "-hide_banner", "-nostats", "-i", a, "-i", b,
                         "-lavfi", PSNR_GRAPH.format(a=skip_a, b=skip_b), "-f", "null", "-"])
    m = re.search(r"PSNR .*average:(inf|[0-9.]+)", err)
    if rc != 0 or not m:
        return None, last_line(err)
    return (float("inf") if m.group(1) == "inf" else float(m.group(1))), None


def psnr(a, b):
    """The average PSNR of the two outputs' first video streams, in stream order; when that is
    below the floor, the better of the pairings one picture apart."""
    value, err = psnr_at(a, b, 0, 0)
    if value is None or value >= PSNR_FLOOR:
        return value, err
    for skip_a, skip_b in ((1, 0), (0, 1)):
        other, _err = psnr_at(a, b, skip_a, skip_b)
        if other is not None and other > value:
            value = other
    return value, None


def compare(tel, ff, tel_path, ff_path):
    """Returns a list of (check, detail) disagreements between two probed outputs."""
    out = []
    ks = lambda p: [f"{s['codec_type']}:{s.get('codec_name', '?')}" for s in p["streams"]]
    if ks(tel) != ks(ff):
        out.append(("streams", f"tellamo {' '.join(ks(tel)) or '-'} / ffmpeg {' '.join(ks(ff)) or '-'}"))
        return out
    psnr_checked = False
    for st, sf in zip(tel["streams"], ff["streams"]):
        kind, idx = st["codec_type"], st["index"]
        ft, fo = tel["facts"][st["index"]], ff["facts"][sf["index"]]
        if kind == "video":
            if (st.get("width"), st.get("height")) != (sf.get("width"), sf.get("height")):
                out.append(("shape", f"#{idx} {st.get('width')}x{st.get('height')} / "
                            f"{sf.get('width')}x{sf.get('height')}"))
                continue
            if abs(ft["frames"] - fo["frames"]) > 1:
                out.append(("frames", f"#{idx} {ft['frames']} / {fo['frames']} frames"))
            if ft["end"] is not None and fo["end"] is not None:
                dt, df = ft["end"] - ft["first"], fo["end"] - fo["first"]
                one = max(frame_interval(st, ft), frame_interval(sf, fo))
                if abs(dt - df) > one + 1e-3:
                    out.append(("duration", f"#{idx} {dt:.3f} / {df:.3f} s (one frame {one:.3f} s)"))
            if not psnr_checked:
                psnr_checked = True
                value, err = psnr(tel_path, ff_path)
                if value is None:
                    out.append(("psnr", f"not measured: {err}"))
                elif value < PSNR_FLOOR:
                    out.append(("psnr", f"{value:.1f} dB"))
        elif kind == "audio":
            if (st.get("sample_rate"), st.get("channels")) != (sf.get("sample_rate"), sf.get("channels")):
                out.append(("shape", f"#{idx} {st.get('sample_rate')} Hz {st.get('channels')} ch / "
                            f"{sf.get('sample_rate')} Hz {sf.get('channels')} ch"))
                continue
            one = max(ft["max_samples"], fo["max_samples"])
            if abs(ft["samples"] - fo["samples"]) > one:
                out.append(("samples", f"#{idx} {ft['samples']} / {fo['samples']} samples "
                            f"(one frame {one})"))
    return out


def run_pair(cli, recipe, option, work, duration):
    rid = recipe[0]
    oid, ext, text, _tags = option
    src, err = make_input(recipe, work, duration)
    if src is None:
        return [("input", err)], 0.0
    folder = os.path.join(work, "outputs", f"{duration}s")
    os.makedirs(folder, exist_ok=True)
    tel_path = os.path.join(folder, f"{rid}__{oid}.tellamo.{ext}")
    ff_path = os.path.join(folder, f"{rid}__{oid}.ffmpeg.{ext}")
    for p in (tel_path, ff_path):
        if os.path.lexists(p):
            os.remove(p)
    start = time.monotonic()
    rt, _o, et = run([cli, "--options", text, "--existing", "overwrite", "--output", tel_path, src])
    rf, _o, ef = run(["ffmpeg", "-nostdin", "-y", "-v", "error", "-i", src] + shlex.split(text) + [ff_path])
    took = time.monotonic() - start
    ok_t = rt == 0 and os.path.exists(tel_path)
    ok_f = rf == 0 and os.path.exists(ff_path)
    if ok_t != ok_f:
        why = last_line(et) if not ok_t else last_line(ef)
        return [("status", f"tellamo {'ok' if ok_t else 'failed'} / ffmpeg {'ok' if ok_f else 'failed'}: "
                 f"{why}")], took
    if not ok_t:
        return [], took
    pt, e1 = probe(tel_path)
    pf, e2 = probe(ff_path)
    if pt is None or pf is None:
        return [("probe", f"tellamo: {e1 or 'ok'} / ffmpeg: {e2 or 'ok'}")], took
    return compare(pt, pf, tel_path, ff_path), took


def load_known(path):
    known = []
    if not os.path.exists(path):
        return known
    with open(path) as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            parts = line.split(None, 3)
            if len(parts) < 4:
                sys.exit(f"{path}:{number}: want INPUT OPTION CHECK REASON")
            known.append({"input": parts[0], "option": parts[1], "check": parts[2], "reason": parts[3],
                          "line": number, "used": False})
    return known


def find_known(known, rid, oid, check):
    for k in known:
        if (fnmatch.fnmatchcase(rid, k["input"]) and fnmatch.fnmatchcase(oid, k["option"])
                and fnmatch.fnmatchcase(check, k["check"])):
            k["used"] = True
            return k
    return None


def select(items, slice_name, pattern):
    chosen = [i for i in items if slice_name == "full" or slice_name in i[3]]
    if pattern:
        chosen = [i for i in chosen if re.search(pattern, i[0])]
    return chosen


def run_pairs(cli, recipes, pairs, work, duration, jobs, known):
    """Makes the inputs, then runs and compares every pair, printing a line as each ends.
    Returns {(input id, option id): [(check, detail), ...]}."""
    results = {}
    lock = threading.Lock()
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, jobs)) as pool:
        # Inputs are made once, before the pairs run, so two pairs never make the same file.
        made = [pool.submit(make_input, r, work, duration) for r in recipes]
        for fut in made:
            _path, err = fut.result()
            if err:
                print(f"  {err}", flush=True)
        futures = {pool.submit(run_pair, cli, r, o, work, duration): (r[0], o[0]) for r, o in pairs}
        for fut in concurrent.futures.as_completed(futures):
            rid, oid = futures[fut]
            diffs, took = fut.result()
            with lock:
                results[(rid, oid)] = diffs
                marks = [f"{'known' if find_known(known, rid, oid, c) else 'DIFF'} {c}: {d}" for c, d in diffs]
                state = "; ".join(marks) if diffs else "agree"
                print(f"  {rid:28} {oid:16} {took:5.1f} s  {state}", flush=True)
    return results


def print_table(results, options, known):
    """The table: one row per option text, then the total. Returns the unexplained
    disagreements as (input id, option id, check, detail)."""
    counts = {o[0]: {"agree": 0, "known": 0, "differ": 0} for o in options}
    unexplained = []
    for (rid, oid), diffs in sorted(results.items()):
        new = [(c, d) for c, d in diffs if not find_known(known, rid, oid, c)]
        key = "agree" if not diffs else ("differ" if new else "known")
        counts[oid][key] += 1
        unexplained += [(rid, oid, c, d) for c, d in new]
    print()
    print("| option text | pairs | agree | known difference | disagree |")
    print("|---|---|---|---|---|")
    total = {"agree": 0, "known": 0, "differ": 0}
    for o in options:
        c = counts[o[0]]
        for key in total:
            total[key] += c[key]
        print(f"| {o[0]} (`{o[2]}` → .{o[1]}) | {sum(c.values())} | {c['agree']} | {c['known']} | {c['differ']} |")
    print(f"| all | {sum(total.values())} | {total['agree']} | {total['known']} | {total['differ']} |")
    return unexplained


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--cli", default=None, help="tellamo-cli to test (default: <build>/bin/tellamo-cli)")
    ap.add_argument("--build", default=os.path.join(HERE, "..", "..", "build"), help="build folder")
    ap.add_argument("--work", default=None, help="folder for inputs and outputs (default: <build>/differential)")
    ap.add_argument("--slice", choices=["full", "ci"], default="full",
                    help="full: every recipe and option text; ci: the small slice of the test suite")
    ap.add_argument("--inputs", default="", help="regular expression: only recipes whose id matches")
    ap.add_argument("--options", default="", help="regular expression: only option texts whose id matches")
    ap.add_argument("--duration", type=float, default=None, help="clip length in s (full: 2, ci: 1)")
    ap.add_argument("--jobs", type=int, default=1, help="pairs run at once (default 1)")
    ap.add_argument("--known", default=os.path.join(HERE, "known-differences.txt"))
    ap.add_argument("--list", action="store_true", help="list the recipes and option texts and stop")
    a = ap.parse_args()

    recipes = [(r[0], r[1], r[2], r[3], r[4]) for r in matrix.INPUTS]
    recipes = [r for r in recipes if a.slice == "full" or a.slice in r[3]]
    if a.inputs:
        recipes = [r for r in recipes if re.search(a.inputs, r[0])]
    options = select(matrix.OPTIONS, a.slice, a.options)
    if a.list:
        for r in recipes:
            print(f"input  {r[0]:28} {r[4]}")
        for o in options:
            print(f"option {o[0]:28} .{o[1]:5} {o[2]}")
        print(f"{len(recipes)} inputs x {len(options)} option texts = {len(recipes) * len(options)} pairs")
        return 0
    build = os.path.abspath(a.build)
    cli = os.path.abspath(a.cli or os.path.join(build, "bin", "tellamo-cli"))
    if not os.access(cli, os.X_OK):
        sys.exit(f"no tellamo-cli at {cli}: build it first (cmake --build build --target tellamo-cli)")
    work = os.path.abspath(a.work or os.path.join(build, "differential"))
    duration = a.duration or (1 if a.slice == "ci" else 2)
    duration = int(duration) if float(duration).is_integer() else duration
    known = load_known(a.known)

    pairs = [(r, o) for r in recipes for o in options]
    print(f"{len(recipes)} inputs x {len(options)} option texts = {len(pairs)} pairs, "
          f"{duration} s clips, {a.jobs} at once", flush=True)
    started = time.monotonic()
    results = run_pairs(cli, recipes, pairs, work, duration, a.jobs, known)
    elapsed = time.monotonic() - started
    unexplained = print_table(results, options, known)
    print(f"\n{len(recipes)} inputs x {len(options)} option texts = {len(pairs)} pairs in {elapsed:.0f} s")
    if unexplained:
        print("\nUnexplained disagreements:")
        for rid, oid, c, d in unexplained:
            print(f"  {rid} {oid} {c}: {d}")
    if a.slice == "full" and not a.inputs and not a.options:
        for k in known:
            if not k["used"]:
                print(f"known-differences line {k['line']} matched nothing with {duration} s clips: "
                      f"{k['input']} {k['option']} {k['check']}")
    return 1 if unexplained else 0


if __name__ == "__main__":
    sys.exit(main())
