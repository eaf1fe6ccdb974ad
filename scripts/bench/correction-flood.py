#!/usr/bin/env python3
"""How fast a correction port absorbs a flood of 0xD3 bytes, and what it costs Brandel.

Starts ./run.sh (release build, no rebuild) in a scratch root with ports of its own, as
scripts/bench/live-path.py does. One TCP terminal switches to RTCM 3 input and is sent 0xD3 bytes
(a preamble without a frame, every byte a framing error) as fast as the receiver takes them for
--seconds; a second terminal counts the epoch ends (ET) that keep coming meanwhile. Prints the
bytes absorbed a second, Brandel's resident memory before and at most during the flood (VmRSS of
/proc/<pid>/status, after a first 2-MiB flood has warmed the buffers up), its CPU share, the
epochs during the flood and the framing-error lines its log got. Run it from the project folder
after a release build:

    scripts/bench/correction-flood.py [--seconds 10] [--build build/release]
"""

import argparse
import importlib.util
import os
import re
import shutil
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
_spec = importlib.util.spec_from_file_location("live_path", os.path.join(HERE, "scripts", "bench", "live-path.py"))
live = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(live)

CHUNK = b"\xd3" * 65536


class EpochCounter:
    """Counts the epoch-end frames ("::" and three hex digits) in a terminal's stream."""

    FRAME = re.compile(rb"::[0-9A-F]{3}")

    def __init__(self):
        self.count = 0
        self._tail = b""

    def __call__(self, data):
        buf = self._tail + data
        self.count += len(self.FRAME.findall(buf))
        # A frame cut between two reads is counted with the next one.
        last = buf.rfind(b"::")
        self._tail = buf[last:] if last >= 0 and len(buf) - last < 5 else b""


def framing_lines(log, start):
    with open(log, "rb") as f:
        f.seek(start)
        return f.read().count(b"framing errors")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--seconds", type=float, default=10)
    ap.add_argument("--settle", type=float, default=10, help="seconds after the start before the flood")
    ap.add_argument("--build", default=os.path.join(HERE, "build", "release"))
    args = ap.parse_args()

    root = tempfile.mkdtemp(prefix="correction-flood-")
    # The module at its own pace and correction output: the receiver as shipped, idle.
    run, ports, password, out = live.start_run(args.build, root, 1, 2000)
    terminals = []
    pid = None
    try:
        pid = live.await_brandel(run, out, 180, "correction-flood")
        log = os.path.join(root, "root", "tmp", "Brandel.log")
        print(f"correction-flood: Brandel pid {pid}, root {root}")
        counter = EpochCounter()
        watch = live.Terminal(ports["TCP"], password, ["em,/cur/term,rvs/ET:1"], on_data=counter)
        terminals.append(watch)
        line = live.rtcm3_terminal(ports["TCP"], password, "correction-flood")
        terminals.append(line)
        deadline = time.monotonic() + 60
        while counter.count == 0:
            if time.monotonic() > deadline:
                sys.exit("correction-flood: no epoch ends before the flood")
            time.sleep(0.5)
        time.sleep(args.settle)
        line.sock.settimeout(60)
        for _ in range(32):
            line.sock.sendall(CHUNK)
        time.sleep(2)
        log_at = os.path.getsize(log)
        start_rss = live.resident_kib(pid)
        start_cpu = live.stat(pid)["cpu"]
        epochs0 = counter.count
        highest = start_rss
        sent = 0
        t0 = time.monotonic()
        next_look = t0
        while time.monotonic() - t0 < args.seconds:
            line.sock.sendall(CHUNK)
            sent += len(CHUNK)
            if time.monotonic() >= next_look:
                highest = max(highest, live.resident_kib(pid))
                next_look += 0.1
        wall = time.monotonic() - t0
        cpu = live.stat(pid)["cpu"] - start_cpu
        epochs = counter.count - epochs0
        highest = max(highest, live.resident_kib(pid))
        time.sleep(2)
        after = live.resident_kib(pid)
        lines = framing_lines(log, log_at)
        print(f"correction-flood: {sent} bytes absorbed in {wall:.1f} s: {sent / wall / 1e6:.1f} MB/s; "
              f"Brandel {100 * cpu / wall:.0f} % of a core")
        print(f"correction-flood: resident {start_rss} KiB before, at most {highest} KiB during "
              f"(+{highest - start_rss} KiB), {after} KiB 2 s after")
        print(f"correction-flood: {epochs} epoch ends during the flood; {lines} framing-error lines in Brandel.log")
    finally:
        live.stop_run(run, pid, terminals)
    shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
