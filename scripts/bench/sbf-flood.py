#!/usr/bin/env python3
"""Brandel converting the 13-minute SBF log replayed as fast as the socket takes it (pace 0).

Starts ./run.sh (no rebuild) in a scratch root with ports of its own, as scripts/bench/live-path.py
does, with ZEK_RUN_PACE=0 and ZEK_RUN_REPLAY set to the shared 13-minute log, and measures over
--seconds: the blocks converted (counted in the internal SBF log, which the dispatch writes), the CPU
seconds of every Brandel process of the run (a Brandel that aborts is started again by run.sh), the
blocks a CPU-second, Brandel's peak resident memory and the aborts. With --baseline BUILD the same
runs go interleaved on that build (main's, say), and the medians of both are printed. From the
project folder after a release build:

    scripts/bench/sbf-flood.py [--seconds 60] [--rounds 3] [--build build/release] [--baseline DIR]
"""

import argparse
import glob
import importlib.util
import os
import shutil
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
_spec = importlib.util.spec_from_file_location("live_path", os.path.join(HERE, "scripts", "bench", "live-path.py"))
live = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(live)

LOG = "sbf/sbf_septentrio-base_2025-02-12_13min_with-damaged-blocks.sbf"


def blocks_logged(folder):
    """The blocks in the internal SBF log: whole blocks one after another, walked by their lengths."""
    n = 0
    for f in glob.glob(os.path.join(folder, "*.sbf")):
        with open(f, "rb") as fh:
            data = fh.read()
        i = 0
        while i + 8 <= len(data):
            length = data[i + 6] | data[i + 7] << 8
            if data[i] != 0x24 or data[i + 1] != 0x40 or length < 16:
                i += 1
                continue
            n += 1
            i += length
    return n


def brandel_pids(root):
    pids = []
    try:
        with open(os.path.join(root, "root", "tmp", "run.sh.pids")) as f:
            for line in f:
                name, _, pid = line.strip().partition(" ")
                if name == "Brandel":
                    pids.append(int(pid))
    except OSError:
        pass
    return pids


def one_run(build, data, seconds, settle):
    root = tempfile.mkdtemp(prefix="sbf-flood-")
    env = {"ZEK_SHARED_DATA": data, "ZEK_RUN_REPLAY": os.path.join(data, LOG),
           "ZEK_RUN_MODULE_PORT": str(live.free_ports(1)[0])}
    run, _, _, out = live.start_run(build, root, 0, 2000, extra_env=env)
    pid = None
    try:
        pid = live.await_brandel(run, out, 300, "sbf-flood")
        time.sleep(settle)
        folder = os.path.join(root, "root", "home", "root", "log", "internal", "sbf")
        brandel_log = os.path.join(root, "root", "tmp", "Brandel.log")
        aborts_before = open(brandel_log, errors="replace").read().count("Generating core file")
        first = blocks_logged(folder)
        # CPU seconds by process at the start (0 for one started during the run) and at its last look.
        start_cpu, last_cpu, rss = {}, {}, 0
        for p in brandel_pids(root):
            try:
                start_cpu[p] = live.stat(p)["cpu"]
            except OSError:
                pass
        t0 = time.monotonic()
        while time.monotonic() - t0 < seconds:
            for p in brandel_pids(root):
                try:
                    s = live.stat(p)
                except OSError:
                    continue
                start_cpu.setdefault(p, 0.0)
                last_cpu[p] = s["cpu"]
                rss = max(rss, s["rss"])
            time.sleep(0.5)
        wall = time.monotonic() - t0
        converted = blocks_logged(folder) - first
        used = sum(last_cpu[p] - start_cpu[p] for p in last_cpu)
        aborts = open(brandel_log, errors="replace").read().count("Generating core file") - aborts_before
        pid = (brandel_pids(root) or [pid])[-1]
        return {"blocks": converted, "cpu": used, "wall": wall, "rss": rss, "aborts": aborts,
                "starts": len(last_cpu)}
    finally:
        live.stop_run(run, pid, [])
        shutil.rmtree(root, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--seconds", type=float, default=60)
    ap.add_argument("--settle", type=float, default=10, help="seconds after the start before measuring")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--build", default=os.path.join(HERE, "build", "release"))
    ap.add_argument("--baseline", help="another build tree, run interleaved with --build")
    args = ap.parse_args()
    data = os.environ.get("ZEK_SHARED_DATA", os.path.join(os.path.dirname(HERE), "shared", "data"))
    if not os.path.isfile(os.path.join(data, LOG)):
        sys.exit(f"sbf-flood: no {LOG} in {data} (ZEK_SHARED_DATA)")
    builds = [("this", os.path.abspath(args.build))]
    if args.baseline:
        builds.append(("baseline", os.path.abspath(args.baseline)))
    results = {name: [] for name, _ in builds}
    for r in range(args.rounds):
        for name, build in builds if r % 2 == 0 else builds[::-1]:
            for attempt in range(3):
                try:
                    m = one_run(build, data, args.seconds, args.settle)
                    break
                except SystemExit as e:
                    # Another program took a port between the pick and the listen: once more.
                    if attempt == 2:
                        raise
                    print(f"sbf-flood: run.sh did not come up ({str(e).splitlines()[0]}); again", flush=True)
            results[name].append(m)
            rate = m["blocks"] / m["cpu"] if m["cpu"] > 0 else 0
            print(f"round {r + 1} {name:8s} {m['blocks']} blocks in {m['wall']:.0f} s ({m['blocks'] / m['wall']:.0f}/s), "
                  f"cpu {m['cpu']:.1f} s, {rate:.0f} blocks a CPU-second, rss {m['rss'] / 1048576:.1f} MiB, "
                  f"aborts {m['aborts']}, Brandel processes {m['starts']}", flush=True)
    for name, ms in results.items():
        med = lambda key: statistics.median(m[key] for m in ms)
        rate = statistics.median(m["blocks"] / m["cpu"] if m["cpu"] > 0 else 0 for m in ms)
        print(f"median {name:8s} {med('blocks') / args.seconds:.0f} blocks/s, {rate:.0f} blocks a CPU-second, "
              f"rss {med('rss') / 1048576:.1f} MiB, aborts {med('aborts'):.0f} in {args.seconds:.0f} s")


if __name__ == "__main__":
    main()
