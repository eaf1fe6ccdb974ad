#!/usr/bin/env python3
"""BLE devices that connect, turn notifications on and stall: Brandel's memory and the owner's link.

Starts ./run.sh (release build, no rebuild, default configuration) in a scratch root with ports of
its own, as scripts/bench/bt-bonds.py does, and switches the BLE streaming service on through the
loopback terminal. Through the Bluetooth stand-in's remote side every BLE app then takes no
notification (att-stall on); a first app subscribes its link to the default message set at 20 Hz
(em,/cur/term,/msg/def:0.05) so its notifying queue fills to its bound, and --devices (1000) more
apps of new addresses each connect and turn notifications on. It prints Brandel's resident memory
before the first app, after the flood and --settle (20) seconds later, how many connections were
answered and how many links the receiver refused or closed (its log), then lets the apps take
notifications again and checks that one more app (the owner's device) connects and gets the
answer to a command. From the project folder after a release build:

    scripts/bench/ble-link-flood.py [--devices 1000] [--settle 20] [--build build/release] [--keep]

Ends non-zero when the owner's device got no answer, Brandel grew by more than --bound MB (24)
or Brandel did not run on.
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
RX_VALUE = "0x0012"
TX_VALUE = "0x0014"
TX_CCCD = "0x0015"
# The streaming service's UUID as advertising data carries it.
SERVICE_ON_AIR = "F1E8D4C0A7521E9B2A4D4B3C01009E6F"


def _module(name, file):
    spec = importlib.util.spec_from_file_location(name, os.path.join(BENCH, file))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def address(n):
    return "5B:00:" + ":".join(f"{(n >> shift) & 0xFF:02X}" for shift in (24, 16, 8, 0))


def loop_command(port, line, seconds=120):
    """One command on the loopback terminal, tagged %b%; its answer (tried again until it comes)."""
    deadline = time.monotonic() + seconds
    while True:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
                s.sendall(b"%b%" + line.encode() + b"\r\n")
                got = b""
                s.settimeout(5)
                try:
                    while b"%b%" not in got:
                        chunk = s.recv(4096)
                        if not chunk:
                            break
                        got += chunk
                except socket.timeout:
                    pass
                if b"%b%" in got:
                    return got.decode(errors="replace")
        except OSError:
            pass
        if time.monotonic() > deadline:
            sys.exit(f"ble-link-flood: the loopback terminal did not answer {line!r}")
        time.sleep(0.5)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--devices", type=int, default=1000)
    ap.add_argument("--settle", type=float, default=20)
    ap.add_argument("--bound", type=float, default=24, help="MB Brandel may grow by")
    ap.add_argument("--build", default=os.path.join(HERE, "build", "release"))
    ap.add_argument("--keep", action="store_true", help="keep the scratch root")
    args = ap.parse_args()

    live = _module("live_path", "live-path.py")
    alive = _module("stop_time", "stop-time.py").alive
    Remote = _module("bt_bonds", "bt-bonds.py").Remote
    scratch = tempfile.mkdtemp(prefix="ble-link-flood-")
    root = os.path.join(scratch, "root")
    run, ports, _, out = live.start_run(args.build, scratch, "1", 2000)
    try:
        pid = live.await_brandel(run, out, 300, "ble-link-flood")
        answer = loop_command(ports["LOOP"], "set,/app/ble/device/enable,on")
        if "RE" not in answer:
            sys.exit(f"ble-link-flood: BLE streaming not switched on: {answer!r}")
        remote = Remote(ports["BT_REMOTE"])
        deadline = time.monotonic() + 120
        while SERVICE_ON_AIR not in remote.ask("advertising"):
            if time.monotonic() > deadline:
                sys.exit("ble-link-flood: the streaming service is not advertised")
            time.sleep(0.2)
        time.sleep(2)
        start = live.resident_kib(pid)
        remote.ask("att-stall on")

        def connect(n):
            answer = remote.ask(f"att-connect {address(n)}")
            if not answer.startswith("OK "):
                return None
            handle = answer.split()[1]
            remote.ask(f"att-write {handle} {TX_CCCD} 0100")
            return handle

        first = connect(0)
        if first is None:
            sys.exit("ble-link-flood: the first app did not connect")
        remote.ask(f"att-write {first} {RX_VALUE} {'em,/cur/term,/msg/def:0.05'.encode().hex()}0d0a")
        time.sleep(5)
        answered = 1
        began = time.monotonic()
        for n in range(1, args.devices + 1):
            answered += connect(n) is not None
        flooded = time.monotonic() - began
        after = live.resident_kib(pid)
        time.sleep(args.settle)
        settled = live.resident_kib(pid)

        # The owner's device, after all of them; the apps take notifications again.
        remote.ask("att-stall off")
        owner = connect(args.devices + 1)
        got = ""
        if owner is not None:
            remote.ask(f"att-write {owner} {RX_VALUE} {'%o%print,/par/rcv/model'.encode().hex()}0d0a")
            deadline = time.monotonic() + 30
            while "%o%" not in got and time.monotonic() < deadline:
                reply = remote.ask(f"notifications {owner} {TX_VALUE}")
                for piece in reply.split()[1:]:
                    got += bytes.fromhex(piece).decode(errors="replace")
                time.sleep(0.2)
        log = ""
        path = os.path.join(root, "tmp", "Brandel.log")
        if os.path.exists(path):
            with open(path, errors="replace") as f:
                log = f.read()
        turned = sum(int(m) for m in re.findall(r"(\d+) link\(s\) closed or refused", log))

        grown = (max(after, settled) - start) / 1024
        print(f"ble-link-flood: {args.devices + 1} apps in {flooded:.1f} s, {answered} connections answered, "
              f"{turned} links closed or refused (as logged so far)")
        print(f"ble-link-flood: Brandel resident {start / 1024:.1f} MB before, {after / 1024:.1f} MB after the "
              f"flood, {settled / 1024:.1f} MB {args.settle:.0f} s later: +{grown:.1f} MB")
        checks = {
            f"Brandel grew by at most {args.bound:.0f} MB (+{grown:.1f})": grown <= args.bound,
            "the owner's device connected and got its answer": owner is not None and "%o%" in got,
            "Brandel runs on (the same process)": alive(pid),
        }
        for text, ok in checks.items():
            print(f"ble-link-flood: {'ok  ' if ok else 'FAIL'} {text}")
        return 0 if all(checks.values()) else 1
    finally:
        live.stop_run(run, None, [])
        if not args.keep:
            shutil.rmtree(scratch, ignore_errors=True)
        else:
            print(f"ble-link-flood: scratch root kept in {scratch}")


if __name__ == "__main__":
    sys.exit(main())
