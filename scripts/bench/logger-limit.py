#!/usr/bin/env python3
"""The SBF logger at its size limit: what its folder holds after it first filled it.

Makes a scratch root whose logger_sbf is held to --limit-mb MiB (afrm_total_size_mb; 1), starts
./run.sh (release build, no rebuild) on it with ports of its own (those the environment names, as
for run.sh, are kept), the module replaying --replay (the 13-minute log with damaged blocks) in a
loop at --pace (100; 0: as fast as the receiver takes it), looks at the logger's folder every
--interval seconds (0.2) for --seconds (600) and prints, from the first look at which the folder came
within a block of the limit on, the least and the most it held, how many looks found less than half
the limit, the files it saw, the removals Brandel.log names and how many of them came within 10 ms
of the one before. From the project folder after a release build:

    scripts/bench/logger-limit.py [--pace 100] [--seconds 600] [--limit-mb 1] [--interval 0.2] [--replay FILE] [--build build/release] [--keep]
"""

import argparse
import datetime
import importlib.util
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BENCH = os.path.dirname(os.path.abspath(__file__))
LOG = "sbf/sbf_septentrio-base_2025-02-12_13min_with-damaged-blocks.sbf"
# The writer holds up to 8 KiB back; a folder this close to the limit has filled it.
NEAR = 65536


# scripts/bench/live-path.py as a module: its start and stop of ./run.sh.
_spec = importlib.util.spec_from_file_location("live_path", os.path.join(BENCH, "live-path.py"))
live = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(live)


def folder_bytes(folder):
    """The bytes of the folder's files and their names; files that go while it is read count 0."""
    total, names = 0, set()
    try:
        entries = list(os.scandir(folder))
    except OSError:
        return 0, names
    for e in entries:
        try:
            if e.is_file(follow_symlinks=False):
                total += e.stat(follow_symlinks=False).st_size
                names.add(e.name)
        except OSError:
            pass
    return total, names


def limited_root(scratch, limit_mb):
    """Makes `scratch`/root with logger_sbf held to `limit_mb` MiB; returns the root."""
    root = os.path.join(scratch, "root")
    # The working configuration first, with the limit: run.sh's make-root keeps a working file.
    subprocess.run([os.path.join(HERE, "scripts", "make-root.sh"), root], check=True, stdout=subprocess.DEVNULL)
    app = os.path.join(root, "home", "root", "config", "AppFwConfig.xml")
    with open(app) as f:
        text = f.read()
    start = text.index("<logger_sbf>")
    end = text.index("</logger_sbf>", start)
    section = re.sub(r"<afrm_total_size_mb>\d+</afrm_total_size_mb>",
                     f"<afrm_total_size_mb>{limit_mb}</afrm_total_size_mb>", text[start:end])
    with open(app, "w") as f:
        f.write(text[:start] + section + text[end:])
    return root


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--pace", type=float, default=100)
    ap.add_argument("--seconds", type=float, default=600)
    ap.add_argument("--limit-mb", type=int, default=1)
    ap.add_argument("--interval", type=float, default=0.2)
    ap.add_argument("--replay", help="the SBF log the module replays (default: the shared 13-minute log)")
    ap.add_argument("--build", default=os.path.join(HERE, "build", "release"))
    ap.add_argument("--keep", action="store_true", help="keep the scratch root")
    args = ap.parse_args()

    data = os.environ.get("ZEK_SHARED_DATA") or os.path.join(os.path.dirname(HERE), "shared", "data")
    replay = os.path.abspath(args.replay) if args.replay else os.path.join(data, LOG)
    if not os.path.isfile(replay):
        sys.exit(f"logger-limit: no {replay}; set ZEK_SHARED_DATA to the shared data folder or name one with --replay")
    scratch = tempfile.mkdtemp(prefix="logger-limit-")
    root = limited_root(scratch, args.limit_mb)
    limit = args.limit_mb << 20

    run, _, _, out = live.start_run(args.build, scratch, f"{args.pace:g}", 2000, extra_env={"ZEK_RUN_REPLAY": replay})
    try:
        live.await_brandel(run, out, 300, "logger-limit")
        folder = os.path.join(root, "home", "root", "log", "internal", "sbf")
        seen = set()
        filled_at = None
        least, most, looks, below_half = None, 0, 0, 0
        began = time.monotonic()
        next_look = began
        while time.monotonic() - began < args.seconds:
            if run.poll() is not None:
                sys.exit("logger-limit: run.sh ended early")
            total, names = folder_bytes(folder)
            seen |= names
            if filled_at is None and total + NEAR >= limit:
                filled_at = time.monotonic() - began
            if filled_at is not None:
                looks += 1
                least = total if least is None else min(least, total)
                most = max(most, total)
                below_half += total < limit // 2
            next_look += args.interval
            time.sleep(max(0.0, next_look - time.monotonic()))
        removed_at = []
        # A full disk (of the machine, not the logger's limit) removes closed files until a record
        # fits: a run that met one says so, as its looks below half come from it.
        disk_full = 0
        for name in ("Brandel.log.1", "Brandel.log"):
            try:
                with open(os.path.join(root, "tmp", name), errors="replace") as f:
                    for line in f:
                        if "[SbfMessageLogger]" in line and "fs full" in line:
                            disk_full += 1
                        if "SbfMessageLogger: removed " not in line:
                            continue
                        m = re.match(r"\[(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})\]", line)
                        if m:
                            removed_at.append(datetime.datetime.strptime(m.group(1), "%Y-%m-%d %H:%M:%S.%f"))
            except OSError:
                pass
        removals = len(removed_at)
        close_pairs = sum(1 for a, b in zip(removed_at, removed_at[1:]) if (b - a).total_seconds() <= 0.010)
    finally:
        live.stop_run(run, None, [])
        if not args.keep:
            shutil.rmtree(scratch, ignore_errors=True)
    print(f"logger-limit: {os.path.basename(replay)}, pace {args.pace:g}, limit {limit} bytes, {args.seconds:g} s, "
          f"a look every {args.interval:g} s")
    if filled_at is None:
        print("logger-limit: the folder never came near the limit")
        return 1
    print(f"logger-limit: first fill after {filled_at:.1f} s; then in {looks} looks least {least} bytes "
          f"({100 * least / limit:.1f} % of the limit), most {most} bytes ({100 * most / limit:.1f} %), "
          f"{below_half} looks below half")
    print(f"logger-limit: {len(seen)} files seen, {removals} removals in Brandel.log, "
          f"{close_pairs} within 10 ms of the one before")
    if disk_full:
        print(f"logger-limit: the disk was full {disk_full} times meanwhile (fs full in Brandel.log): "
              "the looks after it do not measure the size limit")
    return 0


if __name__ == "__main__":
    sys.exit(main())
