#!/usr/bin/env python3
"""The firmware updaters (quor_update) and installs (fwtool -u, and the configuration pages'
fwtool --upgrade) of one root, sampled from /proc.

  update-sampler.py ROOT OUT     samples every 50 ms until SIGTERM or SIGINT, one line per sample:
                                 "<ms since start> <updater pids, comma-separated, or -> <installs>"
  update-sampler.py --summary OUT
                                 prints "samples=N installs_max=N updaters_max=N second_ms=N": the
                                 most installs and updaters seen in one sample, and the longest
                                 that an updater lived which started while an older one ran (0
                                 when none did)

Only processes whose environment holds ZEK_ROOT=ROOT count, so that another root's (another
run.sh, a test) are left out."""
import os
import signal
import sys
import time


def words(pid, name):
    try:
        with open("/proc/%s/%s" % (pid, name), "rb") as f:
            return [w.decode(errors="replace") for w in f.read().split(b"\0") if w]
    except OSError:
        return []


def sample(mark):
    updaters, installs = [], 0
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        argv = words(pid, "cmdline")
        if not argv:
            continue
        updater = os.path.basename(argv[0]) == "quor_update"
        install = ("-u" in argv or "--upgrade" in argv) and any(os.path.basename(w) == "fwtool" for w in argv)
        if (updater or install) and mark in words(pid, "environ"):
            if updater:
                updaters.append(int(pid))
            else:
                installs += 1
    return sorted(updaters), installs


def record(root, out):
    mark = "ZEK_ROOT=" + root
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
    signal.signal(signal.SIGINT, lambda *_: stop.append(1))
    start = time.monotonic()
    with open(out, "w") as f:
        while not stop:
            updaters, installs = sample(mark)
            f.write("%d %s %d\n" % ((time.monotonic() - start) * 1000,
                                    ",".join(map(str, updaters)) or "-", installs))
            f.flush()
            time.sleep(0.05)


def summary(out):
    samples = installs_max = updaters_max = 0
    first, last = {}, {}
    second = set()
    for line in open(out):
        parts = line.split()
        if len(parts) != 3:
            continue
        ms, pids, installs = int(parts[0]), [int(p) for p in parts[1].split(",") if p != "-"], int(parts[2])
        samples += 1
        installs_max = max(installs_max, installs)
        updaters_max = max(updaters_max, len(pids))
        for pid in pids:
            first.setdefault(pid, ms)
            last[pid] = ms
        # Of two first seen in one sample, the lower number started first.
        for pid in pids:
            if first[pid] == ms and any(other != pid and (first[other] < ms or other < pid) for other in pids):
                second.add(pid)
    second_ms = max((last[p] - first[p] + 50 for p in second), default=0)
    print("samples=%d installs_max=%d updaters_max=%d second_ms=%d" % (samples, installs_max, updaters_max,
                                                                        second_ms))


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--summary":
        summary(sys.argv[2])
    elif len(sys.argv) == 3:
        record(sys.argv[1], sys.argv[2])
    else:
        sys.exit(__doc__)
