#!/usr/bin/env python3
"""The most frequent lines of Brandel.log, numbers and file names masked.

Counts the lines of the logs it is given, or of a run it makes: with --load it starts ./run.sh
(release build, no rebuild, default configuration) in a scratch root with ports of its own, as
scripts/bench/live-path.py does, puts the load on it for --seconds and counts what Brandel.log
gained meanwhile, following it across its rotation. The loads:

  pace0    the module replays its log as fast as Brandel takes it (ZEK_RUN_PACE=0), the 42-s log
           or the one --replay names (ZEK_RUN_REPLAY), such as the 13-min log with damaged blocks;
  urandom  random bytes on the loopback terminal as fast as it reads them, the answers read and
           dropped, a new connection whenever the terminal closes one.
  crc3     a noisy radio link: a TCP terminal switched to RTCM 3 input gets the shared MSM7 stream
           with every second frame's CRC broken, over and over, as fast as it reads it.

The loggers' notices of files they remove are left out: they come with the data. It
prints the total, the top lines with their counts, and ends 1 when the most frequent line is
written more than --limit times. From the project folder after a release build:

    scripts/bench/log-top.py [--top 15] [--limit N] LOG...
    scripts/bench/log-top.py --load pace0|urandom|crc3 [--seconds 300] [--replay SBF] [--keep] [--build build/release]

The ports are free ones unless the environment names them (ZEK_RUN_<NAME>_PORT, as a ports file
sourced before sets them); the rest of ZEK_RUN_* reaches run.sh as it stands.
"""

import argparse
import collections
import importlib.util
import os
import queue
import re
import shutil
import signal
import socket
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# Masked: paths, file names, hexadecimal and decimal numbers.
MASK = re.compile(r"(?P<path>(?<![\w.])(?:~|\.{1,2})?/[^\s,;:'\")\]}]+)"
                  r"|(?P<file>\b[\w-]+\.(?:sbf|log|zek|rtcm3?|cmr|imu|xml|txt|gz|bin|tmp)\b)"
                  r"|\b0x[0-9A-Fa-f]+\b|\d+")
# The loggers' notices of the files they remove, which come with the data logged.
FILE_NOTICES = ("to keep the logger within its limits",)
# A line's kind: its logger, priority and the start of its text, up to what a caller fills in.
KIND = re.compile(r"^(\[[^]]*\] \[[^]]*\] \[[^]]*\] [^:{(\"=]{0,60})")


def mask(line):
    # Only the start counts, and a long line of a client's bytes would cost the most.
    return MASK.sub(lambda m: "<path>" if m.group("path") else "<file>" if m.group("file") else "#",
                    line[:240])[:200].rstrip()


class Counts:
    """Lines by their masked text and by their kind (the text up to the first part a caller fills
    in, so that lines quoting a client's bytes count as one)."""

    def __init__(self):
        self.lines, self.kinds, self.left_out = collections.Counter(), collections.Counter(), 0

    def add(self, lines):
        for line in lines:
            if any(n in line for n in FILE_NOTICES):
                self.left_out += 1
                continue
            masked = mask(line)
            self.lines[masked] += 1
            k = KIND.match(masked)
            self.kinds[k.group(1).rstrip() if k else masked[:80]] += 1


def report(counts, top, limit, what):
    total = sum(counts.lines.values())
    print(f"log-top: {total} lines{what} ({counts.left_out} file notices left out), {len(counts.lines)} distinct")
    most = 0
    for title, table in (("lines", counts.lines), ("kinds of line", counts.kinds)):
        print(f"log-top: the most frequent {title}:")
        for text, n in table.most_common(top):
            print(f"  {n:8d}  {text}")
        most = max([most] + [n for _, n in table.most_common(1)])
    if limit is not None and most > limit:
        print(f"log-top: a line is written {most} times, above {limit}")
        return 1
    return 0


class Follower:
    """Reads what a log gains from now on, across a rotation that moves it to <log>.1, and counts
    it on a thread of its own: reading never waits for the counting, so that no rotation is missed."""

    def __init__(self, path, counts):
        self.path, self.counts = path, counts
        self.f = open(path, "rb")
        self.f.seek(0, os.SEEK_END)
        self.rest = b""
        self.rotations = 0
        self.chunks = queue.Queue()
        self.counter = threading.Thread(target=self._count, daemon=True)
        self.counter.start()

    def poll(self):
        self._take()
        try:
            moved = os.stat(self.path).st_ino != os.fstat(self.f.fileno()).st_ino
        except FileNotFoundError:
            return
        if moved:
            # The old file, now <log>.1, is read to its end first.
            self.rotations += 1
            self._take()
            self.f.close()
            self.f = open(self.path, "rb")
            self._take()

    def finish(self):
        """Counts what was read; the lines counted so far when the counting is not done in time."""
        self.poll()
        self.chunks.put(None)
        self.counter.join(600)

    def _take(self):
        data = self.f.read()
        if data:
            self.chunks.put(data)

    def _count(self):
        rest = b""
        while (data := self.chunks.get()) is not None:
            *whole, rest = (rest + data).split(b"\n")
            self.counts.add(line.decode("utf-8", "replace") for line in whole)


def flood_loop_terminal(port, stop, stats):
    """Random bytes on the loopback terminal; the terminal's answers are read and dropped."""
    while not stop.is_set():
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=5)
        except OSError:
            time.sleep(0.1)
            continue
        stats["connections"] += 1
        done = threading.Event()

        def drain():
            try:
                while s.recv(65536):
                    pass
            except OSError:
                pass
            done.set()

        threading.Thread(target=drain, daemon=True).start()
        try:
            while not stop.is_set() and not done.is_set():
                s.sendall(os.urandom(4096))
                stats["bytes"] += 4096
        except OSError:
            pass
        s.close()
        done.wait(5)


def flood_noisy_rtcm3(live, port, password, data, stop, stats):
    """Every second frame of the stream with a broken CRC, on a TCP terminal in RTCM 3 input."""
    spec = importlib.util.spec_from_file_location("send_base", os.path.join(HERE, "scripts", "send-base.py"))
    send_base = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(send_base)
    frames = send_base.frames(data)
    noisy = b"".join(f if k % 2 == 0 else f[:-1] + bytes([f[-1] ^ 1]) for k, f in enumerate(frames))
    line = live.rtcm3_terminal(port, password, "log-top")
    stats["terminals"].append(line)
    line.sock.settimeout(60)
    stats["frames"] = len(frames)
    while not stop.is_set():
        line.sock.sendall(noisy)
        stats["bytes"] += len(noisy)
        stats["rounds"] += 1


def run_load(args):
    spec = importlib.util.spec_from_file_location("live_path", os.path.join(HERE, "scripts", "bench", "live-path.py"))
    live = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(live)
    data = os.environ.get("ZEK_SHARED_DATA", os.path.join(os.path.dirname(HERE), "shared", "data"))
    replay = args.replay or os.environ.get("ZEK_RUN_REPLAY")
    if replay and not os.path.isfile(replay):
        sys.exit(f"log-top: no replay file {replay}")
    if not replay and not os.path.isfile(os.path.join(data, "sbf", "sbf_mosaic_2020-09-18_all-streams_42s.sbf")):
        sys.exit(f"log-top: no shared data at {data} (set ZEK_SHARED_DATA): the module would play its scenario")
    # Stopped by a signal, the stack goes with it (finally below).
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, lambda *_: sys.exit(1))
    root = tempfile.mkdtemp(prefix="log-top-")
    pace = 0 if args.load == "pace0" else 1
    # What start_run leaves at run.sh's defaults gets a place of its own too, so that another copy
    # of the stack may run beside this one.
    extra = {f"ZEK_RUN_{n}_PORT": str(p) for n, p in zip(["WEB", "TLS", "HTTP", "WS"], live.free_ports(4))}
    extra["ZEK_RUN_SERIALD_SOCKET"] = f"@/log-top/{os.getpid()}/seriald"
    extra = {k: os.environ.get(k, v) for k, v in extra.items()}
    extra["ZEK_SHARED_DATA"] = data
    if replay:
        extra["ZEK_RUN_REPLAY"] = os.path.abspath(replay)
    run, ports, password, out = live.start_run(args.build, root, pace, 2000, extra_env=extra)
    pid = None
    stop = threading.Event()
    stats = {"connections": 0, "bytes": 0, "rounds": 0, "terminals": []}
    try:
        pid = live.await_brandel(run, out, 300, "log-top")
        log = os.path.join(root, "root", "tmp", "Brandel.log")
        counts = Counts()
        follower = Follower(log, counts)
        print(f"log-top: Brandel pid {pid}, root {root}, load {args.load} for {args.seconds:.0f} s"
              + (f", replaying {replay}" if replay else ""))
        flood = None
        if args.load == "urandom":
            flood = threading.Thread(target=flood_loop_terminal, args=(ports["LOOP"], stop, stats), daemon=True)
            flood.start()
        elif args.load == "crc3":
            with open(os.path.join(data, "rtcm3", "rtcm3_msm7_gps-glo-gal-bds_ntrip-station25_2024-08-18.rtcm3"),
                      "rb") as f:
                stream = f.read()
            flood = threading.Thread(target=flood_noisy_rtcm3,
                                     args=(live, ports["TCP"], password, stream, stop, stats), daemon=True)
            flood.start()
        end = time.monotonic() + args.seconds
        # Often enough that the log never rotates twice between two looks: the middle file would
        # be gone unread.
        while time.monotonic() < end:
            time.sleep(0.1)
            follower.poll()
            if run.poll() is not None:
                break
        stop.set()
        if flood:
            flood.join(10)
            # What the end of the load makes Brandel say (a terminal's count as it closes).
            time.sleep(2)
        follower.finish()
        alive = pid is not None and os.path.exists(f"/proc/{pid}")
        if args.load == "urandom":
            print(f"log-top: {stats['bytes'] / 1e6:.1f} MB of random bytes in {stats['connections']} connections")
        if args.load == "crc3":
            print(f"log-top: {stats['bytes'] / 1e6:.1f} MB of RTCM 3, {stats['rounds']} rounds of "
                  f"{stats.get('frames', 0)} frames, every second one with a broken CRC")
        if not alive:
            print(f"log-top: Brandel {pid} ended during the load")
        print(f"log-top: Brandel.log rotated {follower.rotations} times")
        status = report(counts, args.top, args.limit, f" in {args.seconds:.0f} s of {args.load}")
        if args.max_rotations is not None and follower.rotations > args.max_rotations:
            print(f"log-top: Brandel.log rotated more than {args.max_rotations} times")
            status = 1
        return status if alive else 1
    finally:
        stop.set()
        live.stop_run(run, pid, stats["terminals"])
        if not args.keep:
            shutil.rmtree(root, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("logs", nargs="*", help="log files to count (in place of --load)")
    ap.add_argument("--load", choices=["pace0", "urandom", "crc3"], help="start ./run.sh and count under this load")
    ap.add_argument("--seconds", type=float, default=300)
    ap.add_argument("--top", type=int, default=15, help="how many of the most frequent lines to show")
    ap.add_argument("--limit", type=int, default=None, help="end 1 when the most frequent line is written more often")
    ap.add_argument("--max-rotations", type=int, default=None,
                    help="under --load, end 1 when Brandel.log rotates more often (0: not at all)")
    ap.add_argument("--replay", metavar="SBF", help="the SBF log the module replays under --load (ZEK_RUN_REPLAY)")
    ap.add_argument("--keep", action="store_true", help="keep the scratch root")
    ap.add_argument("--build", default=os.path.join(HERE, "build", "release"))
    args = ap.parse_args()
    if bool(args.logs) == bool(args.load):
        ap.error("give either log files or --load")
    if args.load:
        return run_load(args)
    counts = Counts()
    for name in args.logs:
        with open(name, errors="replace") as f:
            counts.add(f.read().splitlines())
    return report(counts, args.top, args.limit, "")


if __name__ == "__main__":
    sys.exit(main())
