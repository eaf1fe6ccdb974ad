#!/usr/bin/env python3
"""The TCP client port against a server that accepts every connection and closes it at once.

Starts ./run.sh (no rebuild) in a scratch root with ports of its own, as scripts/bench/live-path.py
does, listens on a free loopback port with a server that closes each connection as soon as it has
accepted it, and points the receiver's TCP client port at it (set,/par/net/tcpc/addr, port and
enable on a logged-in TCP terminal). For --seconds it counts the connections and reads the CPU of
Brandel's "TCPClientController" thread from /proc/<pid>/task/<tid>/stat; it prints the connections
of the first --warm seconds and a second after them, and the thread's share of a core after them.
Run it from the project folder:

    scripts/bench/tcpc-accept-close.py [--seconds 60] [--warm 10] [--build build/release]
"""

import argparse
import importlib.util
import os
import shutil
import socket
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
_spec = importlib.util.spec_from_file_location("live_path", os.path.join(HERE, "scripts", "bench", "live-path.py"))
live = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(live)

TICKS = os.sysconf("SC_CLK_TCK")


def thread_cpu(pid, name):
    """CPU seconds of the threads of pid whose name begins with `name` (the kernel keeps 15 bytes)."""
    total = 0
    found = False
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        comm = stat[stat.index("(") + 1:stat.rindex(")")]
        if name.startswith(comm) or comm.startswith(name[:15]):
            fields = stat[stat.rindex(")") + 2:].split()
            total += int(fields[11]) + int(fields[12])
            found = True
    return total / TICKS if found else None


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--seconds", type=float, default=60)
    ap.add_argument("--warm", type=float, default=10)
    ap.add_argument("--build", default=os.path.join(HERE, "build", "release"))
    args = ap.parse_args()

    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(64)
    accepted = []

    def closer():
        while True:
            try:
                conn, _ = server.accept()
            except OSError:
                return
            accepted.append(time.monotonic())
            conn.close()

    threading.Thread(target=closer, daemon=True).start()

    root = tempfile.mkdtemp(prefix="tcpc-accept-close-")
    run, ports, password, out = live.start_run(args.build, root, 1, 2000, extra_env=live.web_ports())
    terminals = []
    pid = None
    try:
        pid = live.await_brandel(run, out, 300, "tcpc-accept-close")
        print(f"tcpc-accept-close: Brandel pid {pid}, root {root}", flush=True)
        line = live.Terminal(ports["TCP"], password, [], stream=False)
        terminals.append(line)
        for i, c in enumerate(["set,/par/net/tcpc/addr,127.0.0.1", f"set,/par/net/tcpc/port,{server.getsockname()[1]}",
                               "set,/par/net/tcpc/enable,on"]):
            answer = line.ask(f"%s{i}%{c}", f"%s{i}%".encode())
            line.sock.settimeout(2)
            try:
                answer += line.sock.recv(4096)
            except socket.timeout:
                pass
            if b"ER" in answer:
                sys.exit(f"tcpc-accept-close: {c} answered {answer!r}")
        t0 = time.monotonic()
        deadline = t0 + 30
        while not accepted:
            if time.monotonic() > deadline:
                sys.exit("tcpc-accept-close: the TCP client port never connected")
            time.sleep(0.1)
        time.sleep(args.warm)
        cpu0, w0, n0 = thread_cpu(pid, "TCPClientController"), time.monotonic(), len(accepted)
        time.sleep(max(0.0, args.seconds - args.warm))
        cpu1, w1, n1 = thread_cpu(pid, "TCPClientController"), time.monotonic(), len(accepted)
        wall = w1 - w0
        print(f"tcpc-accept-close: {n0} connections in the first {args.warm:.0f} s after the first, "
              f"then {n1 - n0} in {wall:.0f} s: {(n1 - n0) / wall:.2f} a second")
        gaps = [b - a for a, b in zip(accepted, accepted[1:])]
        if gaps:
            print("tcpc-accept-close: gaps between connections (s): "
                  + " ".join(f"{g:.2f}" for g in gaps[:12]) + (" ..." if len(gaps) > 12 else ""))
        if cpu0 is None or cpu1 is None:
            print("tcpc-accept-close: no TCPClientController thread found")
        else:
            print(f"tcpc-accept-close: TCPClientController thread {cpu1 - cpu0:.2f} s of CPU in {wall:.0f} s: "
                  f"{100 * (cpu1 - cpu0) / wall:.2f} % of a core")
    finally:
        live.stop_run(run, pid, terminals)
        server.close()
    shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
