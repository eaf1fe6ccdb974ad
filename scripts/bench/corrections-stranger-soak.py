#!/usr/bin/env python3
"""Another account dialling the corrections port over and over while a user feeds RTCM 3 through a
TCP terminal: does every frame reach the module, and none the account?

Starts ./run.sh (no rebuild) in a scratch root with ports of its own, as scripts/bench/late-health.py
does, with the module simulator's control port open. One TCP terminal switches to RTCM 3 input and is
fed --minutes of RTCM 3 frames (message 1005, --rate a second). Meanwhile the account nobody (uid
65534, through setpriv) dials 127.0.0.1 at the corrections port --dials times spread over the feed,
each connection read for 2 s at most. Then the module's link is cut (the simulator's
`drop-corrections`) and one frame fed every 0.2 s until the module takes one again. Prints the
frames fed and those the module took (the simulator's DiffCorrIn count), the account's connections
and bytes, the refusal lines in Brandel.log and how long the module's own dial took after the cut.
Needs root (setpriv). Run it from the project folder:

    scripts/bench/corrections-stranger-soak.py [--minutes 10] [--dials 1000] [--rate 10] [--build build/release]
"""

import argparse
import importlib.util
import json
import os
import re
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
_spec = importlib.util.spec_from_file_location("late_replies", os.path.join(HERE, "scripts", "bench", "late-replies.py"))
late = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(late)
live = late.live
_spec = importlib.util.spec_from_file_location("send_base", os.path.join(HERE, "scripts", "send-base.py"))
send_base = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(send_base)

# The account's dialler: DIALS connections spread over SECONDS, each read until the far end closes
# it or for 2 s; prints its counts as one JSON line.
DIALLER = r"""
import json, socket, sys, time
port, dials, seconds = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
counts = {"dials": 0, "connected": 0, "bytes": 0}
start = time.monotonic()
for i in range(dials):
    time.sleep(max(0.0, start + i * seconds / dials - time.monotonic()))
    counts["dials"] += 1
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=2)
    except OSError:
        continue
    counts["connected"] += 1
    end = time.monotonic() + 2
    s.settimeout(0.2)
    while time.monotonic() < end:
        try:
            data = s.recv(65536)
        except socket.timeout:
            continue
        except OSError:
            break
        if not data:
            break
        counts["bytes"] += len(data)
    s.close()
print(json.dumps(counts), flush=True)
"""


def frame_1005(station):
    """An RTCM 3 message 1005 (the station's antenna position) of this station id."""
    bits = f"{1005:012b}{station & 0xFFF:012b}" + "0" * 6 + "1000" + "0" * 38 + "00" + "0" * 38 + "00" + "0" * 38
    payload = int(bits, 2).to_bytes(len(bits) // 8, "big")
    head = bytes([0xD3, len(payload) >> 8, len(payload) & 0xFF])
    return head + payload + send_base.crc24q(head + payload).to_bytes(3, "big")


def taken(control_port):
    m = re.search(r"diffcorrin (\d+)", late.control(control_port, "status"))
    return int(m.group(1)) if m else -1


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--minutes", type=float, default=10)
    ap.add_argument("--dials", type=int, default=1000)
    ap.add_argument("--rate", type=float, default=10, help="frames a second")
    ap.add_argument("--build", default=os.path.join(HERE, "build", "release"))
    args = ap.parse_args()
    if os.geteuid() != 0:
        sys.exit("corrections-stranger-soak: another account's dials need root (setpriv)")

    root = tempfile.mkdtemp(prefix="corrections-soak-")
    control_port = live.free_ports(1)[0]
    run, ports, password, out = live.start_run(args.build, root, 1, 2000,
                                               extra_env=dict(live.web_ports(), ZEK_RUN_MODULE_CONTROL_PORT=str(control_port)))
    terminals = []
    pid = None
    log = os.path.join(root, "root", "tmp", "Brandel.log")
    try:
        pid = live.await_brandel(run, out, 300, "corrections-stranger-soak")
        print(f"corrections-stranger-soak: Brandel pid {pid}, root {root}", flush=True)
        feeder = live.rtcm3_terminal(ports["TCP"], password, "corrections-stranger-soak")
        terminals.append(feeder)
        # The module's link up and taking frames before the count starts.
        deadline = time.monotonic() + 60
        while taken(control_port) <= 0:
            if time.monotonic() > deadline:
                sys.exit("corrections-stranger-soak: the module took no frame in 60 s")
            feeder.sock.sendall(frame_1005(0))
            time.sleep(0.2)
        time.sleep(1)
        before = taken(control_port)
        log_start = os.path.getsize(log)
        seconds = args.minutes * 60
        dialler = subprocess.Popen(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", sys.executable,
                                    "-c", DIALLER, str(ports["CORRECTIONS"]), str(args.dials), str(seconds)],
                                   stdout=subprocess.PIPE, text=True)
        fed = 0
        start = time.monotonic()
        while time.monotonic() - start < seconds:
            feeder.sock.sendall(frame_1005(fed + 1))
            fed += 1
            time.sleep(max(0.0, start + fed / args.rate - time.monotonic()))
        account = json.loads(dialler.communicate(timeout=seconds + 120)[0].strip().splitlines()[-1])
        # The module's count settles once Brandel has passed on what it holds.
        got, settle = -1, time.monotonic() + 30
        while time.monotonic() < settle:
            got = taken(control_port) - before
            if got >= fed:
                break
            time.sleep(0.5)
        with open(log, "rb") as f:
            f.seek(log_start)
            tail = f.read()
        refusals = tail.count(b"refused corrections connection")
        print(f"corrections-stranger-soak: {fed} frames fed in {args.minutes:g} min, the module took {got}; "
              f"the account dialled {account['dials']} times, connected {account['connected']}, "
              f"received {account['bytes']} bytes; refusal lines in Brandel.log {refusals}", flush=True)

        # The module's own dial after a cut of its link.
        cut_at = taken(control_port)
        print(f"corrections-stranger-soak: drop-corrections: {late.control(control_port, 'drop-corrections')}",
              flush=True)
        cut = time.monotonic()
        back = None
        while time.monotonic() - cut < 60:
            feeder.sock.sendall(frame_1005(4095))
            time.sleep(0.2)
            if taken(control_port) > cut_at + 1:
                back = time.monotonic() - cut
                break
        print("corrections-stranger-soak: after the cut the module's frames came again "
              + (f"after {back:.1f} s" if back is not None else "not within 60 s"), flush=True)
    finally:
        live.stop_run(run, pid, terminals)


if __name__ == "__main__":
    main()
