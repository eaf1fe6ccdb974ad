#!/usr/bin/env python3
"""Instructions per epoch of Brandel's SBF dispatch thread on the live path, counted by callgrind.

This VM has no hardware counters, so the count comes from valgrind: run.sh starts Brandel under
callgrind (through a copy of the build folder whose Brandel is a wrapper), with instrumentation
off until the streaming run has settled. The module replays the 42-s log at a pace that valgrind
keeps up with, two TCP terminals stream PV, GGA and RTCM 3 as in live-path.py, and a steady
stretch is counted. Epochs are the MeasEpoch blocks converted in that stretch. Run it after a
release build, on your own cores:

    taskset -c 2,3 scripts/bench/live-callgrind.py [--build build/release] [--pace 2] [--seconds 60] [--out DIR]

run.sh finds the shared data as the tests do (ZEK_SHARED_DATA, else shared/data beside the project);
without it the script stops and says so.

It prints the dispatch thread's instructions per epoch and the converters' inclusive shares, and
leaves the per-thread callgrind files in DIR for callgrind_annotate --inclusive=yes.
"""

import argparse
import importlib.util
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
_spec = importlib.util.spec_from_file_location("live_path", os.path.join(HERE, "scripts", "bench", "live-path.py"))
live_path = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(live_path)


def wrapped_build(build, work, out):
    """A folder that looks like the build, except that AppFw/Brandel starts the real one under callgrind."""
    tree = os.path.join(work, "build")
    os.makedirs(os.path.join(tree, "AppFw"))
    for entry in os.listdir(build):
        if entry != "AppFw":
            os.symlink(os.path.join(build, entry), os.path.join(tree, entry))
    wrapper = os.path.join(tree, "AppFw", "Brandel")
    with open(wrapper, "w") as f:
        f.write("#!/bin/sh\nexec valgrind --tool=callgrind --separate-threads=yes --instr-atstart=no "
                f"--callgrind-out-file={out}/brandel.%p \"{os.path.join(build, 'AppFw', 'Brandel')}\" \"$@\"\n")
    os.chmod(wrapper, 0o755)
    return tree


def inclusive(file):
    """Function name to inclusive instructions, from callgrind_annotate."""
    text = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--threshold=100", file],
                          capture_output=True, text=True).stdout
    costs = {}
    for line in text.splitlines():
        m = re.match(r"\s*([\d,]+) \([^)]*\)\s+\S*?:(.*) \[", line)
        if m:
            costs[m.group(2)] = int(m.group(1).replace(",", ""))
    return costs


def calls_to(file, name):
    """How often the counted stretch called functions whose name holds `name`."""
    names, total, callee = {}, 0, None
    with open(file) as f:
        for line in f:
            m = re.match(r"^c?fn=\((\d+)\)(?: (.*))?$", line.rstrip("\n"))
            if m:
                if m.group(2):
                    names[m.group(1)] = m.group(2)
                callee = names.get(m.group(1), "") if line.startswith("cfn") else None
            elif line.startswith("calls=") and callee is not None:
                if name in callee:
                    total += int(line[6:].split()[0])
                callee = None
    return total


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(HERE, "build", "release"))
    ap.add_argument("--pace", type=float, default=2)
    ap.add_argument("--seconds", type=float, default=60)
    ap.add_argument("--out", help="folder for the callgrind files (default: a new one in /tmp)")
    args = ap.parse_args()
    if shutil.which("valgrind") is None:
        sys.exit("live-callgrind: valgrind is not installed")
    build = os.path.realpath(args.build)
    out = os.path.realpath(args.out or tempfile.mkdtemp(prefix="live-callgrind-out-"))
    os.makedirs(out, exist_ok=True)
    work = tempfile.mkdtemp(prefix="live-callgrind-")
    run, ports, password, out_file = live_path.start_run(wrapped_build(build, work, out), work, args.pace,
                                                         int(2000 * args.pace))
    terminals, pid = [], None
    try:
        pid = live_path.await_brandel(run, out_file, 900, "live-callgrind")
        live_path.require_log(work, "live-callgrind")
        time.sleep(30)
        commands = ["em,/cur/term,rvs/PV:0.05", "em,/cur/term,nmea/GGA:0.05", "em,/cur/term,/msg/rtcm3/1077"]
        terminals = [live_path.Terminal(ports["TCP"], password, commands) for _ in range(2)]
        time.sleep(20)
        quiet = dict(stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["callgrind_control", "-i", "on", str(pid)], **quiet)
        time.sleep(args.seconds)
        subprocess.run(["callgrind_control", "-i", "off", str(pid)], **quiet)
        subprocess.run(["callgrind_control", "-d", "steady", str(pid)], **quiet)
    finally:
        # valgrind takes its time to write and stop
        live_path.stop_run(run, pid, terminals, patience=300)
        shutil.rmtree(work, ignore_errors=True)
    # The dump of the steady stretch is brandel.PID.1-NN, one file a thread; the dispatch thread
    # is the one that runs SBFtoZEKConverter::run.
    for f in os.listdir(out):
        if not f.startswith(f"brandel.{pid}.1-"):
            os.remove(os.path.join(out, f))
    dispatch = None
    for f in sorted(os.listdir(out)):
        with open(os.path.join(out, f)) as fh:
            if "SBFtoZEKConverter::consider" in fh.read():
                dispatch = os.path.join(out, f)
                break
    if dispatch is None:
        sys.exit(f"live-callgrind: no dispatch thread in {out}")
    epochs = calls_to(dispatch, "SbfConverterFromMeasEpoch::convertSbfBlock")
    costs = inclusive(dispatch)
    total = max(costs.values())
    print(f"live-callgrind: {build}, pace {args.pace}, {epochs} epochs counted; dispatch thread {dispatch}")
    print(f"dispatch thread: {total / max(epochs, 1):,.0f} instructions per epoch")
    routes = {}
    for name, cost in costs.items():
        m = re.match(r"SbfConverter::routeOf<([^,]+(?:<[^>]*>)?), (\w+)>", name)
        if m:
            key = f"{m.group(1)} / {m.group(2).replace('SbfNotification', '') or 'any block'}"
            routes[key] = routes.get(key, 0) + cost
    for key, cost in sorted(routes.items(), key=lambda kv: -kv[1])[:20]:
        print(f"  {key:60s} {cost / max(epochs, 1):10,.0f}  {100 * cost / total:5.1f} %")


if __name__ == "__main__":
    main()
