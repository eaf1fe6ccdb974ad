#!/usr/bin/env python3
"""Two checkouts' live paths side by side: live-path.py of each, run in turn (A, B, A, B, ...), and
the median and spread (lowest to highest) of each figure over the runs.

Each checkout runs its own scripts/bench/live-path.py (and so its own run.sh) on its own release
build, with --switches; the figures are CPU per epoch idle and streaming, context switches a
second, and the wake-ups a second and CPU per epoch of the busiest threads. Pin the whole run off
the cores that other work measures on, for example:

    taskset -c 2-14 scripts/bench/live-path-ab.py --a ../base --b . [--runs 5] [--seconds 30]

A checkout is a project folder with build/release built (or --a-build/--b-build).
"""

import argparse
import os
import re
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

RUN_LINE = re.compile(r"^(idle|streaming)\s+cpu .* ([0-9.]+) ms per epoch")
SWITCH_LINE = re.compile(r"^switches\s+(\d+) a second")
THREAD_LINE = re.compile(r"^  (\S.*?)\s+x(\d+)\s+([0-9.]+)\s+([0-9.]+)\s+([0-9.]+)$")


def run_once(project, build, seconds, settle):
    cmd = [os.path.join(project, "scripts", "bench", "live-path.py"), "--build", build, "--seconds", str(seconds),
           "--settle", str(settle), "--switches"]
    out = subprocess.run(cmd, cwd=project, capture_output=True, text=True)
    if out.returncode != 0:
        sys.exit(f"live-path-ab: {' '.join(cmd)} failed:\n{out.stdout[-2000:]}{out.stderr[-2000:]}")
    figures = {}
    phase = None
    unnamed = 0
    for line in out.stdout.splitlines():
        m = RUN_LINE.match(line)
        if m:
            phase = m.group(1)
            figures[f"{phase} ms/epoch"] = float(m.group(2))
            continue
        m = SWITCH_LINE.match(line)
        if m and phase:
            figures[f"{phase} switches/s"] = float(m.group(1))
            unnamed = 0
            continue
        m = THREAD_LINE.match(line)
        if m and phase:
            name = m.group(1).strip()
            # Threads that kept the program's name, told apart by their rank in CPU (live-path.py
            # lists the busiest first); a checkout that names its threads shows them by name.
            if re.fullmatch(r"Brandel/\d+", name):
                unnamed += 1
                name = f"unnamed #{unnamed}"
            figures[f"{phase} {name} wake-ups/s"] = figures.get(f"{phase} {name} wake-ups/s", 0) + float(m.group(3))
            figures[f"{phase} {name} ms/epoch"] = figures.get(f"{phase} {name} ms/epoch", 0) + float(m.group(5))
    if "streaming ms/epoch" not in figures:
        sys.exit(f"live-path-ab: no figures from {project}:\n{out.stdout[-3000:]}")
    return figures


def summary(values):
    return f"{statistics.median(values):9.3f} ({min(values):.3f}-{max(values):.3f})"


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--a", required=True, help="project folder A (the baseline)")
    ap.add_argument("--b", default=HERE, help="project folder B (default: this one)")
    ap.add_argument("--a-build")
    ap.add_argument("--b-build")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--seconds", type=float, default=30)
    ap.add_argument("--settle", type=float, default=15)
    args = ap.parse_args()
    sides = {
        "A": (os.path.abspath(args.a), os.path.abspath(args.a_build or os.path.join(args.a, "build", "release"))),
        "B": (os.path.abspath(args.b), os.path.abspath(args.b_build or os.path.join(args.b, "build", "release"))),
    }
    results = {"A": [], "B": []}
    for i in range(args.runs):
        for side, (project, build) in sides.items():
            figures = run_once(project, build, args.seconds, args.settle)
            results[side].append(figures)
            print(f"run {i + 1} {side}: idle {figures.get('idle ms/epoch', 0):.3f} ms/epoch, streaming "
                  f"{figures['streaming ms/epoch']:.3f} ms/epoch, {figures.get('streaming switches/s', 0):.0f} "
                  "switches/s streaming", flush=True)
    print(f"A = {sides['A'][0]}\nB = {sides['B'][0]}\n{args.runs} runs each, interleaved; median (lowest-highest)")
    # Figures that every run of at least one side has; a thread the other side does not have
    # (named there, unnamed here) shows "-".
    keys = []
    for side in ("A", "B"):
        for k in results[side][0]:
            if k not in keys and all(k in r for r in results[side]):
                keys.append(k)
    # The process figures first, then the threads, busiest first.
    process = {f"{p} {f}" for p in ("idle", "streaming") for f in ("ms/epoch", "switches/s")}
    keys.sort(key=lambda k: (k not in process, not k.startswith("streaming"),
                             -max(statistics.median(r.get(k, 0) for r in results[s]) for s in ("A", "B"))))
    # Of the threads, those at 0.01 ms an epoch or one wake-up a second or more on either side.
    shown = [k for k in keys if k in process or any(
        statistics.median(r.get(k, 0) for r in results[s]) >= (0.01 if k.endswith("ms/epoch") else 1)
        for s in ("A", "B"))]
    print(f"{'figure':52s} {'A':>26s} {'B':>26s}")
    for k in shown:
        cells = [summary([r[k] for r in results[s]]) if all(k in r for r in results[s]) else "-" for s in ("A", "B")]
        print(f"{k:52s} {cells[0]:>26s} {cells[1]:>26s}")


if __name__ == "__main__":
    main()
