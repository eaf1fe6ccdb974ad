#!/usr/bin/env python3
"""What strangers' WebSockets can make calder hold, beside a running stack (./run.sh, or a test's).

--addresses loopback addresses (127.0.0.2 on) each open --each WebSockets through nginx's /ws with a
made-up cookie of their own ("User=token:junk<random>"); every --every seconds each one that was
upgraded sends a masked binary message of --bytes bytes (250 000: just below calder's message
limit; 7 with --every 2 for a socket that only keeps itself alive), and each that was refused or
ended is opened again then. Every 5 s it looks at calder (resident memory and open descriptors,
their growth since the flood began) and logs the administrator in from 127.0.0.1 (POST
/api/v2/openparams/doLogin, a 10-s limit, --login-limit), timing the answer. --calder-nofile N first lowers
calder's soft descriptor limit to N by hand (as at the usual 1024 of a process that does not raise
it), and puts it back at the end. Prints a line a look, then one JSON line: the looks, the most
growth of calder's memory (KiB) and descriptors at any look, the logins asked, answered and
answered within 2 s and the slowest, and the strangers' sockets upgraded, refused (by status) and
ended by the server.

Beside ./run.sh (same ZEK_RUN_ROOT and ZEK_RUN_WEB_PORT as given to it; it logs in as
scripts/bench/web-login.sh does, making the first password change the API demands):

    scripts/bench/ws-flood.py [--addresses 16] [--each 64] [--bytes 250000] [--every 3] [--seconds 40]
                              [--calder-nofile 1024] [--login-limit 10]
    scripts/bench/ws-flood.py --each 64 --bytes 7 --every 2 --calder-nofile 1024
"""

import argparse
import importlib.util
import json
import os
import resource
import selectors
import socket
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
_spec = importlib.util.spec_from_file_location("body_hold", os.path.join(HERE, "scripts", "bench", "body-hold.py"))
hold = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(hold)
KEY = b"dGhlIHNhbXBsZSBub25jZQ=="


def frame(size):
    """One masked binary WebSocket frame of `size` bytes, as a client sends it."""
    mask = b"\x37\xfa\x21\x3d"
    payload = bytes(b ^ mask[i % 4] for i, b in enumerate(b"x" * min(size, 4))) * (size // 4 + 1)
    if size < 126:
        length = bytes([0x80 | size])
    elif size < 65536:
        length = bytes([0x80 | 126]) + size.to_bytes(2, "big")
    else:
        length = bytes([0x80 | 127]) + size.to_bytes(8, "big")
    return b"\x82" + length + mask + payload[:size]


def looks_of(pid):
    """calder's resident memory (KiB) and open descriptors."""
    kib = 0
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                kib = int(line.split()[1])
    return kib, len(os.listdir(f"/proc/{pid}/fd"))


def login(port, password, limit=10):
    """The administrator's login from 127.0.0.1: (answered with 200, seconds taken)."""
    start = time.monotonic()
    ok = hold.api_login(port, password, limit=limit)
    return ok, time.monotonic() - start


class Strangers:
    """Every socket on one thread: opened, upgraded or refused, fed a message a period, opened
    again at its next period when refused or ended."""

    def __init__(self, port, addresses, each, message, every):
        self.port, self.message, self.every = port, memoryview(message), every
        self.selector = selectors.DefaultSelector()
        self.due = [(0.0, f"127.0.0.{2 + a}") for a in range(addresses) for _ in range(each)]
        self.stop = False
        self.opened = self.upgraded = self.ended = 0
        self.refused = {}

    def open(self, source):
        s = socket.socket()
        s.setblocking(False)
        try:
            s.bind((source, 0))
            s.connect_ex(("127.0.0.1", self.port))
        except OSError:
            s.close()
            self.due.append((time.monotonic() + self.every, source))
            return
        self.opened += 1
        head = ("GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
                "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: " + KEY.decode() + "\r\n"
                "Cookie: User=token:junk" + os.urandom(12).hex() + "\r\n\r\n").encode()
        state = {"source": source, "out": memoryview(head), "upgraded": False, "next": 0.0, "got": b""}
        self.selector.register(s, selectors.EVENT_READ | selectors.EVENT_WRITE, state)

    def end(self, s, state):
        self.selector.unregister(s)
        s.close()
        self.due.append((time.monotonic() + self.every, state["source"]))

    def serve(self, s, state, events, now):
        if events & selectors.EVENT_READ:
            try:
                got = s.recv(65536)
            except BlockingIOError:
                got = None
            except OSError:
                got = b""
            if got == b"":
                if state["upgraded"]:
                    self.ended += 1
                elif state["got"]:
                    self.count_refusal(state["got"])
                self.end(s, state)
                return
            if got and not state["upgraded"]:
                state["got"] += got
                if b"\r\n\r\n" in state["got"]:
                    if state["got"].startswith(b"HTTP/1.1 101"):
                        state["upgraded"] = True
                        self.upgraded += 1
                        state["next"] = now
                    else:
                        self.count_refusal(state["got"])
                        self.end(s, state)
                        return
        if state["out"] and events & selectors.EVENT_WRITE:
            try:
                sent = s.send(state["out"])
                state["out"] = state["out"][sent:]
            except BlockingIOError:
                pass
            except OSError:
                self.end(s, state)
                return
        if not state["out"]:
            self.selector.modify(s, selectors.EVENT_READ, state)

    def count_refusal(self, answer):
        status = answer[9:12].decode(errors="replace") if answer.startswith(b"HTTP/1.1 ") else "none"
        self.refused[status] = self.refused.get(status, 0) + 1

    def run(self):
        while not self.stop:
            now = time.monotonic()
            ready = [d for d in self.due if d[0] <= now][:64]
            for d in ready:
                self.due.remove(d)
                self.open(d[1])
            for key, events in self.selector.select(0.05):
                self.serve(key.fileobj, key.data, events, now)
            # Each upgraded socket's message of the period, sent as the socket takes it.
            for key in list(self.selector.get_map().values()):
                state = key.data
                if state["upgraded"] and not state["out"] and state["next"] <= now:
                    state["out"] = self.message
                    state["next"] = now + self.every
                    self.selector.modify(key.fileobj, selectors.EVENT_READ | selectors.EVENT_WRITE, state)
        for key in list(self.selector.get_map().values()):
            key.fileobj.close()


def run_login(root, port):
    """Logs in as web-login.sh does; the password that logs in now."""
    env = dict(os.environ, ZEK_RUN_ROOT=root, ZEK_RUN_WEB_PORT=str(port))
    new = os.environ.get("ZEK_WS_BENCH_PASSWORD", "bench-password-1")
    subprocess.run(["bash", "-c", f'set -e; here="{HERE}"; . "$here/scripts/bench/web-login.sh"'], env=env,
                   check=True)
    with open(os.path.join(root, "etc", "calder", "calder.conf")) as f:
        first = next((line.split("=", 1)[1].strip() for line in f if line.startswith("admin_password = ")), "")
    return first if login(port, first)[0] else new


def calder_of(root):
    """calder's pid as run.sh recorded it."""
    try:
        with open(os.path.join(root, "tmp", "run.sh.pids")) as f:
            pids = [int(pid) for name, pid in (line.split() for line in f if line.strip()) if name == "calder"]
    except (OSError, ValueError):
        pids = []
    if not pids:
        sys.exit(f"ws-flood: no calder in {root}/tmp/run.sh.pids (give --calder-pid)")
    return pids[-1]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--port", type=int, default=int(os.environ.get("ZEK_RUN_WEB_PORT", "8080")))
    ap.add_argument("--root", default=os.environ.get("ZEK_RUN_ROOT", os.path.join(HERE, "scratch", "root")))
    ap.add_argument("--calder-pid", type=int, default=0)
    ap.add_argument("--password", default="", help="the administrator's; without it, logs in as web-login.sh")
    ap.add_argument("--addresses", type=int, default=16)
    ap.add_argument("--each", type=int, default=64)
    ap.add_argument("--bytes", type=int, default=250000)
    ap.add_argument("--every", type=float, default=3)
    ap.add_argument("--seconds", type=float, default=40)
    ap.add_argument("--calder-nofile", type=int, default=0)
    ap.add_argument("--login-limit", type=float, default=10, help="seconds a login may take (10)")
    args = ap.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    if hard < args.addresses * args.each + 100:
        sys.exit(f"ws-flood: {hard} descriptors are too few for {args.addresses * args.each} sockets")
    pid = args.calder_pid or calder_of(args.root)
    password = args.password or run_login(args.root, args.port)
    if not login(args.port, password)[0]:
        sys.exit("ws-flood: the administrator does not log in before the flood")
    limit = resource.prlimit(pid, resource.RLIMIT_NOFILE)
    if args.calder_nofile:
        resource.prlimit(pid, resource.RLIMIT_NOFILE, (args.calder_nofile, limit[1]))
    base_kib, base_fds = looks_of(pid)
    print(f"ws-flood: calder {pid} at {base_kib} KiB and {base_fds} descriptors (soft limit "
          f"{resource.prlimit(pid, resource.RLIMIT_NOFILE)[0]}); flooding", flush=True)
    strangers = Strangers(args.port, args.addresses, args.each, frame(args.bytes), args.every)
    load = threading.Thread(target=strangers.run, daemon=True)
    load.start()
    summary = {"looks": 0, "most_kib": 0, "most_fds": 0, "logins": 0, "answered": 0, "within_2s": 0,
               "slowest_s": 0.0}
    start = time.monotonic()
    try:
        while time.monotonic() - start < args.seconds:
            time.sleep(max(0.0, 5 - (time.monotonic() - start) % 5))
            kib, fds = looks_of(pid)
            ok, took = login(args.port, password, args.login_limit)
            summary["looks"] += 1
            summary["most_kib"] = max(summary["most_kib"], kib - base_kib)
            summary["most_fds"] = max(summary["most_fds"], fds - base_fds)
            summary["logins"] += 1
            summary["answered"] += ok
            summary["within_2s"] += ok and took <= 2
            summary["slowest_s"] = round(max(summary["slowest_s"], took), 3)
            print(f"ws-flood: {time.monotonic() - start:5.1f} s: calder +{kib - base_kib} KiB, "
                  f"+{fds - base_fds} descriptors; login {'answered' if ok else 'NOT answered'} in {took:.2f} s; "
                  f"upgraded {strangers.upgraded}, refused {strangers.refused}", flush=True)
    finally:
        strangers.stop = True
        load.join(timeout=30)
        if args.calder_nofile:
            resource.prlimit(pid, resource.RLIMIT_NOFILE, limit)
    summary.update({"opened": strangers.opened, "upgraded": strangers.upgraded, "refused": strangers.refused,
                    "ended": strangers.ended})
    print(json.dumps(summary), flush=True)


if __name__ == "__main__":
    main()
