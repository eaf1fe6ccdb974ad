#!/usr/bin/env python3
"""KILLs of every relay of the module port forwarder while another account binds their ports in a
0.2-ms loop: does the account ever hold a relay port, does the caster login reach it, and how soon
is the module's NTRIP client back?

Starts ./run.sh (no rebuild) in a scratch root with ports of its own, as scripts/bench/late-health.py
does, a test caster (tests/scripts/ntrip-caster.py) on loopback, the NTRIP client switched on
towards it with a user and password, and the module's web port forwarded (an inbound rule), so that
both kinds of relay run. The account nobody (uid 65534, through setpriv) tries to bind every relay
port, 0.2 ms apart, for the whole run, and reads what reaches a port it wins. Each relay (the child
that `gnss-module-forward` starts on the port it holds) is killed --kills times (SIGKILL); after each
KILL of the client's relay the time until the caster has a new GET is measured. Last, the caster's
name is set to one that does not resolve and the relay of the rule that then holds the client's
port (passing nothing) is killed --kills times as well. Prints, per relay,
the KILLs and the longest time back, then the binds the account won and the bytes it received.
Needs root (setpriv). Run it from the project folder:

    scripts/bench/relay-kills.py [--kills 10] [--build build/release]
"""

import argparse
import importlib.util
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
_spec = importlib.util.spec_from_file_location("late_replies", os.path.join(HERE, "scripts", "bench", "late-replies.py"))
late = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(late)
live = late.live

# The account's squatter: binds each port of argv 0.2 ms apart until SIGTERM; a port it wins it
# listens on and reads. Prints its counts as one JSON line.
SQUATTER = r"""
import json, select, signal, socket, sys, time
ports = [int(p) for p in sys.argv[1:]]
stop = []
signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
counts = {"tries": 0, "won": 0, "connections": 0, "bytes": 0, "seconds": 0.0}
held, peers = [], []
# One socket a port, its bind tried again and again (a failed bind leaves it free to try).
trying = {}
for port in ports:
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    trying[port] = s
start = time.monotonic()
while not stop:
    for port, s in list(trying.items()):
        counts["tries"] += 1
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            continue
        s.listen(8)
        s.setblocking(False)
        held.append(s)
        counts["won"] += 1
        del trying[port]
    if held or peers:
        for s in select.select(held + peers, [], [], 0)[0]:
            if s in held:
                try:
                    c, _ = s.accept()
                    counts["connections"] += 1
                    peers.append(c)
                except OSError:
                    pass
            else:
                data = s.recv(65536)
                counts["bytes"] += len(data)
                if not data:
                    peers.remove(s)
                    s.close()
    time.sleep(0.0002)
counts["seconds"] = round(time.monotonic() - start, 1)
print(json.dumps(counts), flush=True)
"""


def ask(terminal, command):
    answer = terminal.ask("%k%" + command, b"%k%")
    terminal.sock.settimeout(0.5)
    try:
        answer += terminal.sock.recv(4096)
    except socket.timeout:
        pass
    terminal.sock.settimeout(30)
    return answer.decode(errors="replace")


def relay_of(holder):
    """The relaying child of a rule's holder, or None."""
    try:
        with open(f"/proc/{holder}/task/{holder}/children") as f:
            children = f.read().split()
        return int(children[0]) if children else None
    except (OSError, ValueError):
        return None


def gets(caster_log):
    with open(caster_log) as f:
        return sum(1 for line in f if " get /MP1" in line)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--kills", type=int, default=10)
    ap.add_argument("--build", default=os.path.join(HERE, "build", "release"))
    args = ap.parse_args()
    if os.geteuid() != 0:
        sys.exit("relay-kills: another account's binds need root (setpriv)")

    root = tempfile.mkdtemp(prefix="relay-kills-")
    caster_log = os.path.join(root, "caster.log")
    caster = subprocess.Popen([sys.executable, os.path.join(HERE, "tests", "scripts", "ntrip-caster.py"), "0", "MP1",
                               caster_log])
    run, ports, password, out = live.start_run(args.build, root, 1, 2000, extra_env=live.web_ports())
    terminals = []
    pid = None
    squatter = None
    rules = os.path.join(root, "root", "var", "run", "zek", "mosaic-forward")
    try:
        deadline = time.monotonic() + 30
        caster_port = None
        while caster_port is None and time.monotonic() < deadline:
            time.sleep(0.1)
            if os.path.exists(caster_log):
                for line in open(caster_log):
                    if " ready " in line:
                        caster_port = int(line.split()[-1])
        if caster_port is None:
            sys.exit("relay-kills: the test caster did not start")
        pid = live.await_brandel(run, out, 300, "relay-kills")
        print(f"relay-kills: Brandel pid {pid}, root {root}", flush=True)
        t = live.Terminal(ports["TCP"], password, [], stream=False)
        terminals.append(t)
        web = live.free_ports(1)[0]
        for command in ["set,/par/ntrip/caster/addr,127.0.0.1", f"set,/par/ntrip/caster/port,{caster_port}",
                        "set,/par/ntrip/caster/mountpt,MP1", "set,/par/ntrip/caster/user,u",
                        "set,/par/ntrip/caster/passwd,s3cret", "set,/par/ntrip/mode,on", f"set,/par/net/mosaic/web,{web}"]:
            print(f"relay-kills: {command}: {ask(t, command).strip()!r}", flush=True)
        deadline = time.monotonic() + 60
        while gets(caster_log) == 0:
            if time.monotonic() > deadline:
                sys.exit("relay-kills: the caster got no GET in 60 s")
            time.sleep(0.2)
        relays = {}
        for name in sorted(os.listdir(rules)):
            if name.endswith(".pid"):
                with open(os.path.join(rules, name)) as f:
                    relays[name[:-4]] = int(f.readline())
        relay_ports = sorted({int(name.split("-")[2]) for name in relays})
        print(f"relay-kills: relays {sorted(relays)}", flush=True)
        squatter = subprocess.Popen(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", sys.executable,
                                     "-c", SQUATTER] + [str(p) for p in relay_ports], stdout=subprocess.PIPE, text=True)
        time.sleep(1)
        for name, holder in relays.items():
            longest = 0.0
            missing = 0
            for _ in range(args.kills):
                child = None
                deadline = time.monotonic() + 10
                while child is None and time.monotonic() < deadline:
                    child = relay_of(holder)
                    time.sleep(0.01)
                if child is None:
                    missing += 1
                    continue
                before = gets(caster_log)
                os.kill(child, signal.SIGKILL)
                killed = time.monotonic()
                if name.startswith(f"out-gps0-{ports['NTRIP_FWD']}-"):
                    while gets(caster_log) <= before and time.monotonic() - killed < 60:
                        time.sleep(0.05)
                    longest = max(longest, time.monotonic() - killed)
                else:
                    time.sleep(1)
            back = f", the NTRIP client back after {longest:.1f} s at most" if name.startswith("out-") else ""
            print(f"relay-kills: {name}: {args.kills - missing} KILLs{back}"
                  + (f", {missing} times no relay to kill" if missing else ""), flush=True)
        # The client's caster name no longer resolves: its port held by a rule that passes nothing,
        # whose relay is killed as well.
        ask(t, "set,/par/ntrip/caster/addr,no-such-caster.invalid")
        held = os.path.join(rules, f"out-gps0-{ports['NTRIP_FWD']}-0.0.0.0-0.pid")
        deadline = time.monotonic() + 30
        while not os.path.exists(held) and time.monotonic() < deadline:
            time.sleep(0.1)
        kills = 0
        if os.path.exists(held):
            with open(held) as f:
                holder = int(f.readline())
            for _ in range(args.kills):
                child, deadline = None, time.monotonic() + 10
                while child is None and time.monotonic() < deadline:
                    child = relay_of(holder)
                    time.sleep(0.01)
                if child is not None:
                    os.kill(child, signal.SIGKILL)
                    kills += 1
                    time.sleep(0.2)
        print(f"relay-kills: the held rule (a name that does not resolve): {kills} KILLs", flush=True)
        squatter.send_signal(signal.SIGTERM)
        counts = json.loads(squatter.communicate(timeout=30)[0].strip().splitlines()[-1])
        every = 1000 * counts["seconds"] * len(relay_ports) / max(1, counts["tries"])
        print(f"relay-kills: the account tried {counts['tries']} binds in {counts['seconds']} s (each port every "
              f"{every:.2f} ms), won {counts['won']}, took {counts['connections']} connections and "
              f"{counts['bytes']} bytes", flush=True)
    finally:
        if squatter and squatter.poll() is None:
            squatter.kill()
        live.stop_run(run, pid, terminals)
        caster.terminate()


if __name__ == "__main__":
    main()
