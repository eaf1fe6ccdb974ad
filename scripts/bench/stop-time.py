#!/usr/bin/env python3
"""How long a SIGTERM takes to end Brandel while the SBF logger is behind, and how its files end.

Makes a scratch root whose logger_sbf is held to --limit-mb MiB (1), starts ./run.sh (release build,
no rebuild) on it with the whole stack pinned to CPU --cpu (as on a busy board), the module replaying
the 13-minute log in a loop at --pace (0: as fast as the receiver takes it). --stops times (10) it
lets Brandel run --run-seconds (30), sends it SIGTERM, and times its end (SIGKILL after --stop-wait
seconds, 10, as run.sh would); then it walks every file of the SBF logger's folder by block lengths,
sync and CRC, and prints each stop's time, the files that do not end on a whole block and the line
in which Brandel said what its stop dropped. run.sh starts Brandel again for the next stop. From the
project folder after a release build:

    scripts/bench/stop-time.py [--stops 10] [--run-seconds 30] [--cpu 9] [--pace 0] [--limit-mb 1] [--build build/release] [--keep]
    scripts/bench/stop-time.py --check FILE...   (only the walk of the given SBF files)

Ends non-zero when a stop needed the kill or a file ends in a cut block.
"""

import argparse
import binascii
import importlib.util
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BENCH = os.path.dirname(os.path.abspath(__file__))
LOG = "sbf/sbf_septentrio-base_2025-02-12_13min_with-damaged-blocks.sbf"
DROPPED = re.compile(r"the stop (?:dropped|cut) .*")


def _module(name, file):
    spec = importlib.util.spec_from_file_location(name, os.path.join(BENCH, file))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def crc16(data):
    """CRC-16-CCITT (polynomial 0x1021, initial value 0), as SBF blocks carry it."""
    return binascii.crc_hqx(data, 0)


def whole_blocks(data):
    """(blocks, end of the last whole block): walks by sync, length and CRC, skipping bytes that start
    no whole block (damaged blocks the module sent). The data ends on a whole block when that end is
    its length."""
    pos, end, blocks = 0, 0, 0
    n = len(data)
    while pos + 8 <= n:
        if data[pos] == 0x24 and data[pos + 1] == 0x40:
            length = data[pos + 6] | data[pos + 7] << 8
            if length >= 8 and length % 4 == 0 and pos + length <= n:
                crc = data[pos + 2] | data[pos + 3] << 8
                if crc16(data[pos + 4:pos + length]) == crc:
                    blocks += 1
                    pos += length
                    end = pos
                    continue
        pos += 1
    return blocks, end


def check_file(path):
    """None when the file ends on a whole block (an empty file does), else what is wrong."""
    with open(path, "rb") as f:
        data = f.read()
    blocks, end = whole_blocks(data)
    if end == len(data):
        return None
    return f"{path}: {len(data)} bytes, {blocks} whole blocks, the last ends at {end}"


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


def next_pid(run, out, seen, seconds):
    """The pid of the Brandel that run.sh started after the `seen` ones."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if run.poll() is not None:
            sys.exit("stop-time: run.sh ended early")
        out.seek(0)
        pids = [int(p) for p in re.findall(r"Brandel (?:is running|started again) \(pid (\d+)\)", out.read())]
        if len(pids) > seen:
            return pids[seen]
        time.sleep(0.2)
    sys.exit("stop-time: run.sh did not start Brandel again")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--stops", type=int, default=10)
    ap.add_argument("--run-seconds", type=float, default=30)
    ap.add_argument("--cpu", type=int, default=9)
    ap.add_argument("--pace", type=float, default=0)
    ap.add_argument("--limit-mb", type=int, default=1)
    ap.add_argument("--stop-wait", type=float, default=10)
    ap.add_argument("--build", default=os.path.join(HERE, "build", "release"))
    ap.add_argument("--keep", action="store_true", help="keep the scratch root")
    ap.add_argument("--stacks", metavar="FILE",
                    help="append gdb's stacks of every thread of a Brandel still running 5 s after its TERM")
    ap.add_argument("--check", nargs="+", metavar="FILE", help="only walk these SBF files")
    args = ap.parse_args()

    if args.check:
        bad = [problem for problem in map(check_file, args.check) if problem]
        for problem in bad:
            print(f"stop-time: {problem}")
        print(f"stop-time: {len(args.check) - len(bad)} of {len(args.check)} files end on a whole block")
        return 1 if bad else 0

    data = os.environ.get("ZEK_SHARED_DATA") or os.path.join(os.path.dirname(HERE), "shared", "data")
    replay = os.path.join(data, LOG)
    if not os.path.isfile(replay):
        sys.exit(f"stop-time: no {LOG} in {data}; set ZEK_SHARED_DATA to the shared data folder")
    live = _module("live_path", "live-path.py")
    limited = _module("logger_limit", "logger-limit.py")
    # Everything started from here on inherits the one CPU.
    os.sched_setaffinity(0, {args.cpu})
    scratch = tempfile.mkdtemp(prefix="stop-time-")
    root = limited.limited_root(scratch, args.limit_mb)
    folder = os.path.join(root, "home", "root", "log", "internal", "sbf")
    brandel_log = os.path.join(root, "tmp", "Brandel.log")
    run, _, _, out = live.start_run(args.build, scratch, f"{args.pace:g}", 2000,
                                    extra_env={"ZEK_RUN_REPLAY": replay})
    times, killed, cut_files, said = [], 0, [], []
    log_offset = 0
    try:
        live.await_brandel(run, out, 300, "stop-time")
        for stop in range(args.stops):
            pid = next_pid(run, out, stop, 300)
            time.sleep(args.run_seconds)
            began = time.monotonic()
            os.kill(pid, signal.SIGTERM)
            stacked = not args.stacks
            while alive(pid) and time.monotonic() - began < args.stop_wait:
                if not stacked and time.monotonic() - began > 5:
                    stacked = True
                    with open(args.stacks, "a") as f:
                        f.write(f"==== stop {stop + 1}, pid {pid}\n")
                        f.flush()
                        subprocess.run(["gdb", "-p", str(pid), "-batch", "-ex", "thread apply all bt 16"],
                                       stdout=f, stderr=subprocess.DEVNULL, timeout=120)
                time.sleep(0.01)
            took = time.monotonic() - began
            if alive(pid):
                killed += 1
                os.kill(pid, signal.SIGKILL)
                while alive(pid):
                    time.sleep(0.01)
            times.append(took)
            # Before run.sh starts the next Brandel (1 s at least), which opens a file of its own.
            names = sorted(os.listdir(folder)) if os.path.isdir(folder) else []
            problems = [p for p in (check_file(os.path.join(folder, n)) for n in names) if p]
            cut_files += problems
            lines = []
            try:
                with open(brandel_log, errors="replace") as f:
                    f.seek(log_offset)
                    text = f.read()
                    log_offset = f.tell()
                lines = [m.group(0) for m in DROPPED.finditer(text)]
            except OSError:
                pass
            said += lines
            print(f"stop-time: stop {stop + 1}: {took:.2f} s{' (killed)' if took >= args.stop_wait else ''}, "
                  f"{len(names)} files, {len(problems)} not ending on a whole block"
                  + "".join(f"\n    {line}" for line in lines)
                  + "".join(f"\n    {p}" for p in problems), flush=True)
    finally:
        live.stop_run(run, None, [])
        if not args.keep:
            shutil.rmtree(scratch, ignore_errors=True)
        else:
            print(f"stop-time: scratch root kept in {scratch}")
    ordered = sorted(times)
    print(f"stop-time: pace {args.pace:g}, limit {args.limit_mb} MiB, CPU {args.cpu}, {len(times)} stops after "
          f"{args.run_seconds:g} s each: median {ordered[len(ordered) // 2]:.2f} s, most {ordered[-1]:.2f} s, "
          f"{killed} killed, {len(cut_files)} files ending in a cut block, {len(said)} drop lines")
    return 1 if killed or cut_files else 0


if __name__ == "__main__":
    sys.exit(main())
