#!/usr/bin/env python3
"""Brandel's resident memory while its loggers' disk is slower than the stream, and how a TERM then ends it.

Starts ./run.sh (release build, no rebuild) in a scratch root with ports of its own, the module
replaying --replay (the 42-s log; --damaged: the 13-minute log with damaged blocks) in a loop at
--pace (0: as fast as the receiver takes it), optionally with the SBF logger held to --limit-mb MiB
(afrm_total_size_mb) and the whole stack on CPU --cpu. The internal loggers' folder
(home/root/log/internal) lies on the scratch disk (--disk plain), on a 16 MiB tmpfs filled with dd
once the SBF logger has its first file (--disk full), or on ext4 mounted sync on a loop device whose writes are throttled to --slow-kib
KiB/s through the blkio controller (--disk slow; needs root). It samples Brandel's VmRSS every
--interval seconds for --seconds, takes the level --settle seconds in, and prints the level, the
most after it and how far the samples strayed from it (ends non-zero beyond --within-mb MiB). With
--term it then sends Brandel SIGTERM, times its end (SIGKILL after 10 s, as run.sh would) and walks
the SBF logger's files by sync, length and CRC (scripts/bench/stop-time.py's walk). Also counts the
loggers' lines about their queue's bound. From the project folder after a release build:

    scripts/bench/logger-memory.py [--seconds 2400] [--settle 600] [--within-mb 32] [--pace 0]
        [--damaged] [--limit-mb N] [--cpu N] [--disk plain|full|slow] [--slow-kib 256] [--term]
        [--queue-limit-kb N]
        [--interval 5] [--build build/release] [--keep]

The 40-minute drift: --seconds 2400 --settle 600 --within-mb 32. A full disk: --damaged --limit-mb 1
--cpu 9 --disk full --seconds 130 --settle 10 --within-mb 64 --term; a slow one: the same with
--disk slow --seconds 100. The same with --queue-limit-kb 4000000 is the baseline of queues without a
bound.
"""

import argparse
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
DAMAGED = "sbf/sbf_septentrio-base_2025-02-12_13min_with-damaged-blocks.sbf"
BOUND_LINES = re.compile(r"(?:the queue holds its bound|dropped \d+ records \(\d+ bytes\)(?: so far)? beyond).*")
STOP_LINES = re.compile(r"the stop dropped .*")


def _module(name, file):
    spec = importlib.util.spec_from_file_location(name, os.path.join(BENCH, file))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def sh(*cmd, check=True):
    return subprocess.run(cmd, check=check, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True).stdout.strip()


class Disk:
    """The internal loggers' folder on the medium asked for; undone by close()."""

    def __init__(self, kind, folder, scratch, slow_kib):
        self.kind, self.folder, self.loop, self.cgroup = kind, folder, None, None
        os.makedirs(folder, exist_ok=True)
        if kind == "full":
            sh("mount", "-t", "tmpfs", "-o", "size=16m", "tmpfs", folder)
        elif kind == "slow":
            image = os.path.join(scratch, "slow.img")
            sh("truncate", "-s", "256M", image)
            sh("mkfs.ext4", "-q", "-F", image)
            self.loop = sh("losetup", "-f", "--show", image)
            sh("mount", "-o", "sync", self.loop, folder)
            major_minor = sh("lsblk", "-dno", "MAJ:MIN", self.loop).strip()
            self.cgroup = f"/sys/fs/cgroup/blkio/logger-memory-{os.getpid()}"
            os.makedirs(self.cgroup, exist_ok=True)
            with open(os.path.join(self.cgroup, "blkio.throttle.write_bps_device"), "w") as f:
                f.write(f"{major_minor} {slow_kib * 1024}\n")
            # Everything started from here on writes through the throttle.
            with open(os.path.join(self.cgroup, "cgroup.procs"), "w") as f:
                f.write(str(os.getpid()))

    def fill(self, seconds=120):
        """Fills a full disk once the SBF logger has its file: the loggers run, and then the disk is full."""
        if self.kind != "full":
            return
        folder = os.path.join(self.folder, "sbf")
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline and not (os.path.isdir(folder) and os.listdir(folder)):
            time.sleep(0.2)
        # dd ends with "No space left on device", which is the point.
        subprocess.run(["dd", "if=/dev/zero", f"of={self.folder}/fill", "bs=64k"], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        print(f"logger-memory: {self.folder} filled: {sh('df', '-h', self.folder).splitlines()[-1]}", flush=True)

    def close(self):
        if self.kind == "plain":
            return
        if self.cgroup:
            with open("/sys/fs/cgroup/blkio/cgroup.procs", "w") as f:
                f.write(str(os.getpid()))
        for _ in range(20):
            if subprocess.run(["umount", self.folder], stderr=subprocess.DEVNULL).returncode == 0:
                break
            time.sleep(0.5)
        if self.loop:
            subprocess.run(["losetup", "-d", self.loop])
        if self.cgroup:
            for _ in range(20):
                try:
                    os.rmdir(self.cgroup)
                    break
                except OSError:
                    time.sleep(0.5)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--seconds", type=float, default=2400)
    ap.add_argument("--settle", type=float, default=600)
    ap.add_argument("--within-mb", type=float, default=32)
    ap.add_argument("--interval", type=float, default=5)
    ap.add_argument("--pace", type=float, default=0)
    ap.add_argument("--damaged", action="store_true", help="replay the 13-minute log with damaged blocks")
    ap.add_argument("--limit-mb", type=int, help="hold the SBF logger to this many MiB")
    ap.add_argument("--cpu", type=int, help="pin the whole stack to this CPU")
    ap.add_argument("--disk", choices=["plain", "full", "slow"], default="plain")
    ap.add_argument("--slow-kib", type=int, default=256)
    ap.add_argument("--queue-limit-kb", type=int,
                    help="every logger queue's bound (a bound far above memory stands for none, as a baseline)")
    ap.add_argument("--term", action="store_true", help="end with a SIGTERM of Brandel, timed")
    ap.add_argument("--build", default=os.path.join(HERE, "build", "release"))
    ap.add_argument("--keep", action="store_true", help="keep the scratch root")
    args = ap.parse_args()

    live = _module("live_path", "live-path.py")
    limited = _module("logger_limit", "logger-limit.py")
    stops = _module("stop_time", "stop-time.py")
    extra = {}
    if args.damaged:
        data = os.environ.get("ZEK_SHARED_DATA") or os.path.join(os.path.dirname(HERE), "shared", "data")
        extra["ZEK_RUN_REPLAY"] = os.path.join(data, DAMAGED)
        if not os.path.isfile(extra["ZEK_RUN_REPLAY"]):
            sys.exit(f"logger-memory: no {DAMAGED} in {data}; set ZEK_SHARED_DATA to the shared data folder")
    if args.cpu is not None:
        os.sched_setaffinity(0, {args.cpu})
    scratch = tempfile.mkdtemp(prefix="logger-memory-")
    root = os.path.join(scratch, "root")
    if args.limit_mb is not None:
        limited.limited_root(scratch, args.limit_mb)
    else:
        subprocess.run([os.path.join(HERE, "scripts", "make-root.sh"), root], check=True, stdout=subprocess.DEVNULL)
    if args.queue_limit_kb is not None:
        app = os.path.join(root, "home", "root", "config", "AppFwConfig.xml")
        with open(app) as f:
            text = f.read()
        text = re.sub(r"<(user_)?queue_limit_kb>\d+</", lambda m: f"<{m.group(1) or ''}queue_limit_kb>{args.queue_limit_kb}</",
                      text)
        with open(app, "w") as f:
            f.write(text)
    internal = os.path.join(root, "home", "root", "log", "internal")
    disk = Disk(args.disk, internal, scratch, args.slow_kib)
    brandel_log = os.path.join(root, "tmp", "Brandel.log")
    run = None
    status = 0
    try:
        run, _, _, out = live.start_run(args.build, scratch, f"{args.pace:g}", 2000, extra_env=extra)
        pid = live.await_brandel(run, out, 300, "logger-memory")
        disk.fill()
        began = time.monotonic()
        level, samples, gone = None, [], False
        next_say = began
        while time.monotonic() - began < args.seconds:
            kib = live.resident_kib(pid)
            if kib < 0:
                gone = True
                break
            at = time.monotonic() - began
            samples.append((at, kib))
            if level is None and at >= args.settle:
                level = kib
            if time.monotonic() >= next_say:
                print(f"logger-memory: {at:6.0f} s {kib / 1024:7.1f} MiB", flush=True)
                next_say += 60
            time.sleep(args.interval)
        if gone:
            print("logger-memory: Brandel ended during the run", flush=True)
            status = 1
        after = [k for t, k in samples if t >= args.settle]
        if level is not None and after:
            most, least = max(after), min(after)
            stray = max(most - level, level - least) / 1024
            first = samples[0][1] / 1024
            print(f"logger-memory: disk {args.disk}, pace {args.pace:g}, {len(samples)} samples over "
                  f"{samples[-1][0]:.0f} s: {first:.1f} MiB at the start, {level / 1024:.1f} MiB at {args.settle:g} s, "
                  f"then {least / 1024:.1f}-{most / 1024:.1f} MiB (at most {stray:.1f} MiB from it; "
                  f"{(most - samples[0][1]) / 1024:.1f} MiB above the start)", flush=True)
            if stray > args.within_mb:
                status = 1
        if args.term and not gone:
            t0 = time.monotonic()
            os.kill(pid, signal.SIGTERM)
            while stops.alive(pid) and time.monotonic() - t0 < 10:
                time.sleep(0.01)
            took = time.monotonic() - t0
            killed = stops.alive(pid)
            if killed:
                os.kill(pid, signal.SIGKILL)
                status = 1
            folder = os.path.join(internal, "sbf")
            names = sorted(os.listdir(folder)) if os.path.isdir(folder) else []
            cut = [p for p in (stops.check_file(os.path.join(folder, n)) for n in names) if p]
            if cut:
                status = 1
            print(f"logger-memory: the TERM ended Brandel in {took:.2f} s{' (killed)' if killed else ''}; "
                  f"{len(names)} SBF files, {len(cut)} ending in a cut block" + "".join(f"\n    {c}" for c in cut),
                  flush=True)
        try:
            with open(brandel_log, errors="replace") as f:
                text = f.read()
            bound = BOUND_LINES.findall(text)
            print(f"logger-memory: {len(bound)} lines about the queues' bounds"
                  + "".join(f"\n    {line}" for line in bound[:6] + (["..."] + bound[-3:] if len(bound) > 9 else
                                                                      bound[6:]))
                  + "".join(f"\n    {line}" for line in STOP_LINES.findall(text)), flush=True)
        except OSError:
            pass
    finally:
        if run is not None:
            live.stop_run(run, None, [])
        disk.close()
        if not args.keep:
            shutil.rmtree(scratch, ignore_errors=True)
        else:
            print(f"logger-memory: scratch root kept in {scratch}")
    return status


if __name__ == "__main__":
    sys.exit(main())
