#!/usr/bin/env python3
"""A get of a large file to a client that reads slowly, and what it costs Brandel.

Starts ./run.sh (no rebuild) in a scratch root with ports of its own, as
scripts/bench/live-path.py does, writes a file of --mib MiB of random bytes into the root's
transfer folder and asks for it with `get,/slow-get.bin:{2,4096}` on a TCP terminal, then reads
it at --rate bytes a second, --times times one after another. Prints for each the bytes that
arrived, whether they are the file's, the time taken and Brandel's resident memory before, at most
during and 2 s after the transfer (VmRSS of /proc/<pid>/status). Run it from the project folder after a build:

    scripts/bench/slow-get.py [--mib 100] [--rate 1000000] [--times 1] [--build build/release]
"""

import argparse
import hashlib
import importlib.util
import os
import shutil
import socket
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
_spec = importlib.util.spec_from_file_location("live_path", os.path.join(HERE, "scripts", "bench", "live-path.py"))
live = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(live)


def take(line, pid, size, expected, rate):
    """One get of the file at `rate`: (whole, bytes, seconds, closed, highest resident KiB)."""
    line.buf = b""
    line.sock.sendall(b"%g%get,/slow-get.bin:{2,4096}\r\n")
    line._wait(b"RE003%g%\r\n")
    rest = line.buf[line.buf.index(b"RE003%g%\r\n") + 10:]
    line.buf = b""
    got = hashlib.sha256(rest)
    received = len(rest)
    highest = live.resident_kib(pid)
    t0 = time.monotonic()
    next_look = t0
    line.sock.settimeout(5)
    closed = False
    while received < size:
        # Takes what the rate allows so far, in reads of at most 64 KiB.
        allowed = int((time.monotonic() - t0) * rate) - received
        if allowed <= 0:
            time.sleep(0.01)
        else:
            try:
                data = line.sock.recv(min(allowed, 65536, size - received))
            except socket.timeout:
                break
            if not data:
                closed = True
                break
            got.update(data)
            received += len(data)
        if time.monotonic() >= next_look:
            highest = max(highest, live.resident_kib(pid))
            next_look += 0.2
    wall = time.monotonic() - t0
    line.sock.settimeout(30)
    return received == size and got.hexdigest() == expected, received, wall, closed, highest


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--mib", type=int, default=100)
    ap.add_argument("--rate", type=float, default=1e6, help="bytes a second the client takes")
    ap.add_argument("--times", type=int, default=1, help="gets of the file one after another")
    ap.add_argument("--build", default=os.path.join(HERE, "build", "release"))
    args = ap.parse_args()

    root = tempfile.mkdtemp(prefix="slow-get-")
    # Every port of the stack, the web side's too, from one draw: none falls among the four that
    # run.sh derives from the module's.
    names = ["TCP", "SHELL", "LOOP", "MODULE", "CORRECTIONS", "NTRIP_FWD", "BT_REMOTE", "DTP", "ORVELLE",
             "HTTP", "TLS", "WEB", "WS"]
    own = {f"ZEK_RUN_{n}_PORT": str(p) for n, p in zip(names, live.free_ports(len(names)))
           if not os.environ.get(f"ZEK_RUN_{n}_PORT")}
    run, ports, password, out = live.start_run(args.build, root, 1, 2000, extra_env=own)
    terminals = []
    pid = None
    try:
        pid = live.await_brandel(run, out, 180, "slow-get")
        size = args.mib << 20
        digest = hashlib.sha256()
        path = os.path.join(root, "root", "home", "root", "dtp", "slow-get.bin")
        with open(path, "wb") as f:
            for _ in range(args.mib):
                block = os.urandom(1 << 20)
                digest.update(block)
                f.write(block)
        line = live.Terminal(ports["TCP"], password, [], stream=False)
        terminals.append(line)
        time.sleep(2)
        first = live.resident_kib(pid)
        failed = False
        for n in range(args.times):
            before = live.resident_kib(pid)
            whole, received, wall, closed, highest = take(line, pid, size, digest.hexdigest(), args.rate)
            time.sleep(2)
            after = live.resident_kib(pid)
            print(f"slow-get: {received} of {size} bytes in {wall:.1f} s ({received / wall / 1e6:.2f} MB/s), "
                  f"{'the file whole' if whole else 'NOT the whole file'}{'; the terminal was closed' if closed else ''}")
            print(f"slow-get: Brandel resident {before} KiB before, at most {highest} KiB during "
                  f"(+{highest - before} KiB), {after} KiB 2 s after (first transfer's start: {first} KiB)")
            if not whole:
                failed = True
                break
            if n + 1 < args.times:
                line.ask("%p%copy", b"%p%")
        if failed:
            sys.exit(1)
    finally:
        live.stop_run(run, pid, terminals)
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
