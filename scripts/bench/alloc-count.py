#!/usr/bin/env python3
"""Heap allocations of the whole live Brandel, a second and per published message.

Compiles scripts/bench/alloc-count.cpp (a counting allocator) into a scratch folder, starts
./run.sh (release build, no rebuild) as live-path.py does, with the allocator preloaded into
Brandel only, and reads its counts while it runs: idle (no terminal asks for anything), then with
two TCP terminals streaming PV, GGA and the RTCM 3 1077 frames every 0.05 s. A published message
is a notification posted on one of Brandel's notification centres (the SBF blocks, the receiver
messages, NMEA, corrections, system events). For each run it prints allocations a second, posts
a second, allocations per post and the threads that allocate most.

    scripts/bench/alloc-count.py [--seconds 60] [--pace 20] [--build build/release] [--stacks N] [--top 25]

--stacks N also samples the call stack of every Nth allocation in the streaming run and prints
the commonest callers (function names from the program's symbol table).
"""

import argparse
import bisect
import collections
import importlib.util
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location("live_path", os.path.join(HERE, "live-path.py"))
live = importlib.util.module_from_spec(spec)
spec.loader.exec_module(live)

MAGIC = 0x31746E636F6C6C61
HEADER = 16 * 8
SLOT = 16
# The centre of a build that posts through its own keeps this count.
OWN_POSTS = "_ZN3zek18NotificationCenter7_postedE"


class Counts:
    """The counter file of one process."""

    def __init__(self, path):
        self.path = path
        with open(path, "rb") as f:
            head = f.read(HEADER)
        magic, pid, slots, depth, stacks = struct.unpack_from("<5Q", head)
        if magic != MAGIC:
            raise RuntimeError(f"{path}: not a counter file")
        self.pid, self.slots, self.depth, self.stacks = pid, slots, depth, stacks

    def read(self):
        with open(self.path, "rb") as f:
            data = f.read(HEADER + self.slots * SLOT)
        used, unslotted, posts, written = struct.unpack_from("<4Q", data, 5 * 8)
        threads = {}
        for i in range(min(used, self.slots)):
            tid, n = struct.unpack_from("<2Q", data, HEADER + i * SLOT)
            if tid:
                threads[tid] = threads.get(tid, 0) + n
        return {"threads": threads, "unslotted": unslotted, "posts": posts, "stacks": written}

    def stack_ring(self):
        with open(self.path, "rb") as f:
            f.seek(HEADER + self.slots * SLOT)
            data = f.read(self.stacks * (8 + 8 * self.depth))
        size = 8 + 8 * self.depth
        out = []
        for i in range(self.stacks):
            fields = struct.unpack_from(f"<{1 + self.depth}Q", data, i * size)
            if fields[0]:
                out.append(fields[1:])
        return out


def total(c):
    return sum(c["threads"].values()) + c["unslotted"]


def mappings(pid):
    """(start, end, file) of every mapping of a file."""
    out = []
    with open(f"/proc/{pid}/maps") as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 6 and parts[5].startswith("/"):
                start, end = (int(x, 16) for x in parts[0].split("-"))
                out.append((start, end, parts[5], int(parts[2], 16)))
    return out


def exe_base(pid, exe):
    """Where the program's file is mapped (the first mapping of its offset 0)."""
    real = os.path.realpath(exe)
    for start, _, path, offset in mappings(pid):
        if os.path.realpath(path) == real and offset == 0:
            return start
    return None


def symbols(exe):
    """The program's functions and objects by address, from its symbol table."""
    out = subprocess.run(["nm", "--defined-only", exe], capture_output=True, text=True).stdout
    table = []
    for line in out.splitlines():
        parts = line.split(maxsplit=2)
        if len(parts) == 3:
            table.append((int(parts[0], 16), parts[2]))
    table.sort()
    return table


class OwnPosts:
    """The post count of a build with a centre of its own, read from the process's memory."""

    def __init__(self, pid, exe):
        self.address = None
        table = dict((name, addr) for addr, name in symbols(exe))
        if OWN_POSTS in table:
            base = exe_base(pid, exe)
            if base is not None:
                self.address = base + table[OWN_POSTS]
        self.pid = pid

    def read(self):
        with open(f"/proc/{self.pid}/mem", "rb") as f:
            f.seek(self.address)
            return struct.unpack("<Q", f.read(8))[0]


def thread_names(pid):
    names = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                names[int(tid)] = f.read().strip()
        except OSError:
            pass
    return names


def window(counts, posts_of, seconds):
    a, p0, t0 = counts.read(), posts_of(), time.monotonic()
    time.sleep(seconds)
    b, p1, t1 = counts.read(), posts_of(), time.monotonic()
    return a, b, p1 - p0, t1 - t0


def report(name, pid, a, b, posts, wall, top):
    allocations = total(b) - total(a)
    per_post = allocations / posts if posts else float("nan")
    print(f"{name:10s} {allocations / wall:9.1f} allocations/s, {posts / wall:8.1f} posts/s, "
          f"{per_post:.3f} allocations per post ({allocations} in {wall:.0f} s)")
    names = thread_names(pid)
    by_name = collections.Counter()
    for tid, n in b["threads"].items():
        by_name[names.get(tid, "(ended)")] += n - a["threads"].get(tid, 0)
    by_name["(unslotted)"] += b["unslotted"] - a["unslotted"]
    for thread, n in by_name.most_common(top):
        if n > 0:
            print(f"  {thread:20s} {n / wall:9.1f}/s {n / posts if posts else 0:7.3f} per post")


def report_stacks(counts, pid, exe, top):
    base = exe_base(pid, exe)
    real = os.path.realpath(exe)
    maps = mappings(pid)
    table = symbols(exe)
    addresses = [a for a, _ in table]
    demangle = {}

    def name_of(frame):
        """The program's function of a frame; a library's frame is named by its file (its symbols
        are not read)."""
        for start, end, path, _ in maps:
            if start <= frame < end:
                if os.path.realpath(path) != real:
                    return "[" + os.path.basename(path) + "]"
                i = bisect.bisect_right(addresses, frame - base) - 1
                return table[i][1] if i >= 0 else None
        return None

    sites = collections.Counter()
    stacks = counts.stack_ring()
    for frames in stacks:
        named = [n for n in (name_of(f) for f in frames if f) if n]
        # The library frames inside the allocator (libstdc++'s operator new, libc) say nothing.
        while named and named[0].startswith("[") and ("libstdc++" in named[0] or "libc.so" in named[0]):
            named.pop(0)
        sites[tuple(named[:3])] += 1
    mangled = {n for site in sites for n in site}
    if mangled:
        out = subprocess.run(["c++filt"], input="\n".join(mangled), capture_output=True, text=True).stdout.split("\n")
        demangle = dict(zip(mangled, out))
    print(f"callers of {len(stacks)} sampled allocations (three innermost frames above the allocator):")
    for site, n in sites.most_common(top):
        chain = " <- ".join(demangle.get(f, f)[:110] for f in site) or "(unknown)"
        print(f"  {100 * n / max(1, len(stacks)):5.1f} %  {chain}")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    live.run_args(ap)
    ap.add_argument("--warm", type=float, default=10,
                    help="seconds between the terminals' start and the streaming run (their settings are saved)")
    ap.add_argument("--stacks", type=int, default=0, metavar="N", help="sample every Nth allocation's call stack")
    ap.add_argument("--top", type=int, default=12)
    args = ap.parse_args()

    root = tempfile.mkdtemp(prefix="alloc-count-")
    lib = os.path.join(root, "alloc-count.so")
    subprocess.run(["c++", "-O2", "-shared", "-fPIC", "-o", lib, os.path.join(HERE, "alloc-count.cpp"), "-ldl"],
                   check=True)
    counters = os.path.join(root, "counts")
    os.makedirs(counters)
    extra = {"LD_PRELOAD": lib, "ZEK_ALLOC_COUNT_DIR": counters, "ZEK_ALLOC_COUNT_ONLY": "Brandel"}
    if args.stacks:
        extra["ZEK_ALLOC_COUNT_SAMPLE"] = str(args.stacks)
    run, ports, password, out = live.start_run(args.build, root, args.pace, args.corr_rate, extra_env=extra)
    terminals = []
    pid = None
    try:
        pid = live.await_brandel(run, out, 180, "alloc-count")
        exe = os.path.join(args.build, "AppFw", "Brandel")
        print(f"alloc-count: Brandel pid {pid}, root {root}, pace {args.pace}, corrections {args.corr_rate} B/s")
        live.require_log(root, "alloc-count")
        time.sleep(args.settle)
        counts = Counts(os.path.join(counters, str(pid)))
        own = OwnPosts(pid, exe)
        if own.address is not None:
            posts_of = own.read
            print("alloc-count: posts counted by the program's own centre")
        else:
            posts_of = lambda: counts.read()["posts"]
            print("alloc-count: posts counted on Poco's centre")
        a, b, posts, wall = window(counts, posts_of, args.seconds)
        report("idle", pid, a, b, posts, wall, args.top)
        terminals = [live.Terminal(ports["TCP"], password, live.STREAMING) for _ in range(2)]
        time.sleep(args.warm)
        a, b, posts, wall = window(counts, posts_of, args.seconds)
        report("streaming", pid, a, b, posts, wall, args.top)
        if args.stacks:
            report_stacks(counts, pid, exe, args.top)
        for i, t in enumerate(terminals):
            print(f"alloc-count: terminal {i + 1} received {t.received} bytes")
            if t.received == 0:
                print("alloc-count: a terminal received nothing; the figures are not of the streaming path")
    finally:
        live.stop_run(run, pid, terminals)
    shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
