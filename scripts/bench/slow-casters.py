#!/usr/bin/env python3
"""The caster's source table printed against casters that never answer, answer late, close at once
or trickle, while the module health poll runs.

Starts ./run.sh (no rebuild) in a scratch root with ports of its own, as scripts/bench/live-path.py
does, and plays these casters on loopback: silent (accepts and never answers), answers after 0.2,
1, 3, 10 and 30 s, closes at once, trickles (the table a byte every 0.1 s). For each, it points
the receiver's caster settings at it (set,/par/ntrip/caster/addr and port on the TCP terminal)
and sends print,/par/ntrip/caster/table --prints times, --gap seconds apart, on the loopback
terminal and on a logged-in TCP terminal at once. It prints what each print answered (the table,
error 51, or anything else), and at the end whether Brandel kept its pid, the files that appeared
under the root's log folder (a logger split into a new file), and the health monitor's failure and
restart lines and the late replies dropped in Brandel.log. Run it from the project folder:

    scripts/bench/slow-casters.py [--prints 20] [--gap 7] [--kinds silent,0.2,1,3,10,30,close,trickle]
                                  [--build build/release]
"""

import argparse
import importlib.util
import os
import re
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


TABLE = (b"SOURCETABLE 200 OK\r\nServer: slow-casters\r\nContent-Type: text/plain\r\n\r\n"
         b"STR;BENCH1;Lab;RTCM 3.3;1005(10);2;GPS;SNIP;DEU;50.1;8.6;0;0;sim;none;N;N;0;\r\n"
         b"ENDSOURCETABLE\r\n")


class Caster:
    """One caster of a kind on a free loopback port, a thread a connection."""

    def __init__(self, kind):
        self.kind = kind
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.requests = 0
        self.stop = threading.Event()
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while not self.stop.is_set():
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.requests += 1
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        with conn:
            if self.kind == "close":
                return
            conn.settimeout(10)
            try:
                conn.recv(4096)
            except OSError:
                return
            try:
                if self.kind == "silent":
                    conn.settimeout(None)
                    while conn.recv(4096):
                        pass
                elif self.kind == "trickle":
                    for i in range(len(TABLE)):
                        conn.sendall(TABLE[i:i + 1])
                        if self.stop.wait(0.1):
                            return
                else:
                    if self.stop.wait(float(self.kind)):
                        return
                    conn.sendall(TABLE)
            except OSError:
                pass

    def close(self):
        self.stop.set()
        self.sock.close()


class Line:
    """A TOLK terminal over TCP: the loopback terminal (no login) or a TCP terminal with its password."""

    def __init__(self, port, password=None):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=120)
        self.buf = b""
        self.tags = 0
        if password is not None:
            self._wait(b"Login:")
            self.sock.sendall(b"\r\n")
            self._wait(b"Password:")
            self.sock.sendall(password.encode() + b"\r\n")
            time.sleep(0.5)

    def _wait(self, token, limit=120):
        deadline = time.monotonic() + limit
        while token not in self.buf:
            if time.monotonic() > deadline:
                raise RuntimeError(f"no {token!r} (got {self.buf[-200:]!r})")
            data = self.sock.recv(65536)
            if not data:
                raise RuntimeError(f"the terminal closed (got {self.buf[-200:]!r})")
            self.buf += data

    def ask(self, command):
        """The whole answer of a command: what comes before the reply of a marker sent after it."""
        self.tags += 1
        tag, marker = f"%q{self.tags}%", f"%m{self.tags}%"
        self.sock.sendall(f"{tag}{command}\r\n{marker}print,/par/power\r\n".encode())
        self._wait(marker.encode())
        end = self.buf.index(marker.encode())
        answer = self.buf[:end]
        # The marker's own frame, to its line end.
        rest = self.buf[end:]
        self.buf = rest[rest.index(b"\r\n") + 2:] if b"\r\n" in rest else b""
        start = answer.find(tag.encode())
        return answer[max(0, start - 5):].decode(errors="replace")

    def close(self):
        self.sock.close()


def kind_of(answer):
    if "STR;BENCH1;" in answer:
        return "table"
    if "{51,,unable to retrieve sourcetable}" in answer:
        return "51"
    return "other: " + answer.strip()[:120]


def log_files(root):
    found = set()
    for folder, _, files in os.walk(os.path.join(root, "root", "home", "root", "log")):
        for f in files:
            found.add(os.path.relpath(os.path.join(folder, f), root))
    return found


def count(log, text, start):
    with open(log, "rb") as f:
        f.seek(start)
        return f.read().count(text.encode())


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--prints", type=int, default=20)
    ap.add_argument("--gap", type=float, default=7)
    ap.add_argument("--kinds", default="silent,0.2,1,3,10,30,close,trickle")
    ap.add_argument("--build", default=os.path.join(HERE, "build", "release"))
    args = ap.parse_args()

    root = tempfile.mkdtemp(prefix="slow-casters-")
    run, ports, password, out = live.start_run(args.build, root, 1, 2000, extra_env=live.web_ports())
    lines = []
    pid = None
    try:
        pid = live.await_brandel(run, out, 300, "slow-casters")
        log = os.path.join(root, "root", "tmp", "Brandel.log")
        print(f"slow-casters: Brandel pid {pid}, root {root}", flush=True)
        time.sleep(10)
        log_at = os.path.getsize(log)
        files_before = log_files(root)
        tcp = Line(ports["TCP"], password)
        loop = Line(ports["LOOP"])
        lines += [tcp, loop]
        print(f"slow-casters: {tcp.ask('set,/par/ntrip/caster/addr,127.0.0.1').strip()}", flush=True)
        for kind in args.kinds.split(","):
            caster = Caster(kind)
            answer = tcp.ask(f"set,/par/ntrip/caster/port,{caster.port}")
            if "RE" not in answer:
                sys.exit(f"slow-casters: the port was not set: {answer!r}")
            results = {"tcp": [], "loop": []}
            took = {"tcp": [], "loop": []}

            def prints(name, line):
                for i in range(args.prints):
                    t0 = time.monotonic()
                    results[name].append(kind_of(line.ask("print,/par/ntrip/caster/table")))
                    took[name].append(time.monotonic() - t0)
                    left = args.gap - (time.monotonic() - t0)
                    if left > 0 and i + 1 < args.prints:
                        time.sleep(left)

            threads = [threading.Thread(target=prints, args=(n, l)) for n, l in (("tcp", tcp), ("loop", loop))]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            caster.close()
            for name in ("tcp", "loop"):
                tally = {}
                for r in results[name]:
                    tally[r] = tally.get(r, 0) + 1
                print(f"slow-casters: caster {kind:>7s} on the {name:4s} terminal: "
                      + ", ".join(f"{v} x {k}" for k, v in sorted(tally.items()))
                      + f"; answered in {min(took[name]):.1f} to {max(took[name]):.1f} s", flush=True)
            print(f"slow-casters: caster {kind:>7s}: {caster.requests} connections", flush=True)
        alive = os.path.exists(f"/proc/{pid}") and open(f"/proc/{pid}/stat").read().split()[2] != "Z"
        out.seek(0)
        starts = len(re.findall(r"Brandel is running \(pid (\d+)\)", out.read()))
        print(f"slow-casters: Brandel pid {pid} {'still runs' if alive else 'is gone'}; run.sh started Brandel "
              f"{starts} time(s)")
        new = sorted(log_files(root) - files_before)
        print(f"slow-casters: files that appeared under the log folder: {len(new) if new else 'none'}")
        # A logger's next file after its size rule (a third of afrm_total_size_mb) is no split: the
        # file before it holds that much.
        for name in new:
            folder = os.path.dirname(os.path.join(root, name))
            sizes = [(f, os.path.getsize(os.path.join(folder, f))) for f in sorted(os.listdir(folder))]
            before = [s for f, s in sizes if f < os.path.basename(name)]
            print(f"slow-casters:   {name}; the file before it holds {before[-1] if before else 0} bytes")
        for text in ("REBOOT DETECTED", "Call to Mosaic Failed", "Dropped the late reply", "Still no reply",
                     "No reply came for"):
            print(f"slow-casters: \"{text}\" in Brandel.log: {count(log, text, log_at)}")
    finally:
        live.stop_run(run, pid, lines)
    shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
