#!/usr/bin/env python3
"""New Bluetooth bonds one after another: what the link-key store keeps and what each bond writes.

Starts ./run.sh (release build, no rebuild, default configuration) in a scratch root with ports of
its own, as scripts/bench/live-path.py does. Through the Bluetooth stand-in's remote side a phone
gets the SPP terminal, which takes no PIN as shipped, and sets one there
(set,/par/bt/device/pincode,"0042"); then --bonds (3000) phones of new addresses each pair with it,
get their link and drop it. Every --batch (500) bonds it prints the bytes Brandel handed to write
calls per bond in that batch (/proc/PID/io wchar, all its files: the log included), the bytes that
reached the disk per bond (write_bytes, when the kernel counts them), the size of
home/root/config/bt_link_keys and Brandel's resident memory. At the end it checks that the file
holds at most bluetooth_config.max_bonds bonds of the root's AppFwConfig.xml, that the last bond is
among them and comes back without the PIN, and that Brandel still runs. From the project folder
after a release build:

    scripts/bench/bt-bonds.py [--bonds 3000] [--batch 500] [--build build/release] [--keep]

Ends non-zero when a bond failed or a check does not hold.
"""

import argparse
import importlib.util
import os
import re
import shutil
import socket
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BENCH = os.path.dirname(os.path.abspath(__file__))
PIN = "0042"


def _module(name, file):
    spec = importlib.util.spec_from_file_location(name, os.path.join(BENCH, file))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


class Remote:
    """The stand-in's remote side: one command line, one answer line."""

    def __init__(self, port, seconds=60):
        deadline = time.monotonic() + seconds
        while True:
            try:
                self.sock = socket.create_connection(("127.0.0.1", port), timeout=30)
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.2)
        self.buffer = b""

    def ask(self, line):
        self.sock.sendall(line.encode() + b"\n")
        while b"\n" not in self.buffer:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise RuntimeError("the remote side closed")
            self.buffer += chunk
        answer, self.buffer = self.buffer.split(b"\n", 1)
        return answer.decode().rstrip("\r")

    def connect(self, address, pin=""):
        """The cid, or None with the reason."""
        answer = self.ask(f"connect {address} 1" + (f" {pin}" if pin else ""))
        if answer.startswith("OK "):
            return int(answer.split()[1]), None
        return None, answer


def io_counters(pid):
    counters = {}
    with open(f"/proc/{pid}/io") as f:
        for line in f:
            name, value = line.split(":")
            counters[name] = int(value)
    return counters


def address(n):
    return "02:00:" + ":".join(f"{(n >> shift) & 0xFF:02X}" for shift in (24, 16, 8, 0))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--bonds", type=int, default=3000)
    ap.add_argument("--batch", type=int, default=500)
    ap.add_argument("--build", default=os.path.join(HERE, "build", "release"))
    ap.add_argument("--keep", action="store_true", help="keep the scratch root")
    args = ap.parse_args()

    live = _module("live_path", "live-path.py")
    alive = _module("stop_time", "stop-time.py").alive
    scratch = tempfile.mkdtemp(prefix="bt-bonds-")
    root = os.path.join(scratch, "root")
    keys = os.path.join(root, "home", "root", "config", "bt_link_keys")
    run, ports, _, out = live.start_run(args.build, scratch, "1", 2000)
    failures = []
    try:
        pid = live.await_brandel(run, out, 300, "bt-bonds")
        with open(os.path.join(root, "home", "root", "config", "AppFwConfig.xml")) as f:
            m = re.search(r"<max_bonds>(\d+)</max_bonds>", f.read())
        most = int(m.group(1)) if m else 16
        remote = Remote(ports["BT_REMOTE"])

        # The SPP terminal once the controller serves it; the phone sets a PIN there, which resets
        # the controller and drops the link.
        deadline = time.monotonic() + 120
        while True:
            cid, why = remote.connect("11:22:33:44:55:66")
            if cid is not None:
                break
            if time.monotonic() > deadline:
                sys.exit(f"bt-bonds: no SPP link: {why}")
            time.sleep(0.2)
        command = f'%p%set,/par/bt/device/pincode,"{PIN}"\r\n'.encode()
        remote.ask(f"send {cid} {command.hex()}")
        deadline = time.monotonic() + 60
        while str(cid) in remote.ask("channels").split()[1:]:
            if time.monotonic() > deadline:
                sys.exit("bt-bonds: the link stayed open after the PIN was set")
            time.sleep(0.1)
        deadline = time.monotonic() + 60
        while True:
            cid, why = remote.connect(address(0), PIN)
            if cid is not None:
                remote.ask(f"disconnect {cid}")
                break
            if time.monotonic() > deadline:
                sys.exit(f"bt-bonds: no paired link after the PIN was set: {why}")
            time.sleep(0.2)

        before = io_counters(pid)
        began = time.monotonic()
        per_batch = []
        for n in range(1, args.bonds + 1):
            cid, why = remote.connect(address(n), PIN)
            if cid is None:
                failures.append(f"bond {n} ({address(n)}): {why}")
                if len(failures) > 20:
                    break
                continue
            remote.ask(f"disconnect {cid}")
            if n % args.batch == 0 or n == args.bonds:
                now = io_counters(pid)
                done = n - (len(per_batch) * args.batch)
                written = (now["wchar"] - before["wchar"]) / done
                disk = (now["write_bytes"] - before["write_bytes"]) / done
                per_batch.append(written)
                before = now
                print(f"bt-bonds: {n} bonds, {time.monotonic() - began:.0f} s: {written:.0f} bytes written a bond "
                      f"({disk:.0f} to the disk), {os.path.getsize(keys)} bytes in bt_link_keys, "
                      f"{live.resident_kib(pid) / 1024:.1f} MB resident", flush=True)

        with open(keys) as f:
            lines = f.read().splitlines()
        last = address(args.bonds)
        checks = {
            f"at most {most} bonds kept ({len(lines)})": len(lines) <= most,
            f"the last bond ({last}) kept": any(line.startswith(last + " ") for line in lines),
            "the last bond comes back without the PIN": remote.connect(last)[0] is not None,
            "Brandel runs on (the same process)": alive(pid),
            f"no bond failed ({len(failures)})": not failures,
        }
        if len(per_batch) >= 2:
            ratio = per_batch[-1] / per_batch[0]
            # The other files Brandel writes now and then make small batches noisy; a store rewritten
            # whole without a bound would grow the figure by 53 bytes a bond made.
            checks[f"bytes a bond in the last batch / the first: {ratio:.2f}"] = ratio < 2
        for text, ok in checks.items():
            print(f"bt-bonds: {'ok  ' if ok else 'FAIL'} {text}")
        for failure in failures[:5]:
            print(f"bt-bonds: {failure}")
        return 0 if all(checks.values()) else 1
    finally:
        live.stop_run(run, None, [])
        if not args.keep:
            shutil.rmtree(scratch, ignore_errors=True)
        else:
            print(f"bt-bonds: scratch root kept in {scratch}")


if __name__ == "__main__":
    sys.exit(main())
