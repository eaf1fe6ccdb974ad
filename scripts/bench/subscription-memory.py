#!/usr/bin/env python3
"""Brandel's resident memory under what a client may repeat at will: subscription lines, other
commands and web reads.

Starts ./run.sh (release build, no rebuild) in a scratch root with ports of its own (every port a
free one unless the environment names it, as scripts/bench/live-path.py does) and drives the stack
as a user would, reading Brandel's VmRSS:

  rounds  3 rounds of 15 000 `out,,rvs/PO` on the login-free loopback terminal, then 2 000
          GET /api/v2/message/calder/position (body {}) of a logged-in session through nginx.
          Fails when the third round ends more than --within-mb (4) above the first, or the reads
          move Brandel more than that.
  repeat  the other commands and web routes a client can repeat, each in two rounds (the first
          warms, the second is the figure): what each round added, per round and per line.
  poll    a web page's poll: one position read a second through nginx, and em and dm of a
          subscription every 10 s on a TCP terminal, for --minutes (60); the level after --settle
          minutes (5) and the most it strays from it after. Fails beyond --within-mb (8).

From the project folder after a release build:

    scripts/bench/subscription-memory.py rounds|repeat|poll [--minutes 60] [--settle 5]
        [--within-mb 4|8] [--build build/release] [--keep]
"""

import argparse
import http.client
import importlib.util
import json
import os
import re
import shutil
import signal
import socket
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BENCH = os.path.dirname(os.path.abspath(__file__))
HEADERS = {"Content-Type": "application/json"}
NEW_PASSWORD = "memory-bench-pw1"


def _module(name, file):
    spec = importlib.util.spec_from_file_location(name, os.path.join(BENCH, file))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


live = _module("live_path", "live-path.py")


class Line:
    """A TOLK terminal over TCP (the loopback terminal without a login, a TCP terminal with one)
    that reads everything on a thread of its own, so that what the receiver writes back never
    holds back what is sent."""

    def __init__(self, port, password=None):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=30)
        self.cv = threading.Condition()
        self.tail = b""
        self.received = 0
        self.done = False
        threading.Thread(target=self._read, daemon=True).start()
        if password is not None:
            self.wait(b"Login:")
            self.sock.sendall(b"\r\n")
            self.wait(b"Password:")
            self.sock.sendall(password.encode() + b"\r\n")
            self.ask("print,/par/rcv/model")

    def _read(self):
        while True:
            try:
                data = self.sock.recv(65536)
            except OSError:
                data = b""
            with self.cv:
                if not data:
                    self.done = True
                    self.cv.notify_all()
                    return
                self.received += len(data)
                # Only the end is searched: a tag stands in the last reply.
                self.tail = (self.tail + data)[-65536:]
                self.cv.notify_all()

    def wait(self, token, seconds=600):
        deadline = time.monotonic() + seconds
        with self.cv:
            while token not in self.tail:
                left = deadline - time.monotonic()
                if left <= 0 or self.done:
                    raise RuntimeError(f"terminal: no {token!r} (got {self.tail[-200:]!r})")
                self.cv.wait(left)
            self.tail = self.tail[self.tail.index(token) + len(token):]

    def ask(self, command, seconds=600):
        """Sends a command with a tag of its own and waits for its reply."""
        tag = f"%m{time.monotonic_ns() % 1000000}%".encode()
        self.sock.sendall(tag + command.encode() + b"\r\n")
        self.wait(tag, seconds)

    def send(self, lines, times):
        """Each line `times` over, then waits until the receiver has answered all of them."""
        block = "".join(line + "\r\n" for line in lines).encode()
        batch = max(1, 64 * 1024 // len(block))
        left = times
        while left > 0:
            n = min(batch, left)
            self.sock.sendall(block * n)
            left -= n
        self.ask("print,/par/rcv/model")

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


class Web:
    """A logged-in administrator's session on keep-alive connections through nginx."""

    def __init__(self, port, root):
        self.port = port
        with open(os.path.join(root, "etc", "calder", "calder.conf")) as f:
            first = re.search(r"^admin_password = (.*)$", f.read(), re.M).group(1)
        self.conn = None
        self.cookie = None
        # nginx answers 502 until calder listens.
        deadline = time.monotonic() + 180
        logged_in = False
        while not logged_in:
            for password in (first, NEW_PASSWORD):
                status, _, reply = self.request("POST", "/api/v2/openparams/doLogin",
                                                json.dumps({"user": "admin", "password": password}))
                if status == 200:
                    logged_in = True
                    break
            if not logged_in:
                if status != 502 or time.monotonic() > deadline:
                    sys.exit(f"subscription-memory: no login on port {port} ({status})")
                time.sleep(1)
        self.cookie = (reply.getheader("Set-Cookie") or "").split(";")[0]
        _, body, _ = self.request("GET", "/api/v2/openparams/config/isPasswordDefault")
        if body.strip() == b'"True"':
            change = {"admin": {"old": password, "new": NEW_PASSWORD, "confirm": NEW_PASSWORD}}
            status, body, _ = self.request("PUT", "/api/v2/config/settings/users", json.dumps(change))
            if status != 200:
                sys.exit(f"subscription-memory: the password change failed ({status} {body[:200]!r})")

    def request(self, method, path, body=None):
        for attempt in (0, 1):
            if self.conn is None:
                self.conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
            headers = dict(HEADERS, Cookie=self.cookie) if self.cookie else HEADERS
            try:
                self.conn.request(method, path, body=body, headers=headers)
                reply = self.conn.getresponse()
                data = reply.read()
            except (OSError, http.client.HTTPException):
                # nginx or calder closed the kept connection: once more on a new one.
                self.conn.close()
                self.conn = None
                if attempt:
                    raise
                continue
            if reply.getheader("Connection", "").lower() == "close":
                self.conn.close()
                self.conn = None
            return reply.status, data, reply

    def position(self):
        status, body, _ = self.request("GET", "/api/v2/message/calder/position", "{}")
        if status != 200:
            raise RuntimeError(f"position read answered {status}: {body[:200]!r}")
        return body


def mib(kib):
    return kib / 1024


class Stack:
    def __init__(self, args, who):
        self.who = who
        self.scratch = tempfile.mkdtemp(prefix=f"{who}-")
        extra = {f"ZEK_RUN_{n}_PORT": str(p) for n, p in zip(["WEB", "TLS", "HTTP", "WS"], live.free_ports(4))}
        extra["ZEK_RUN_SERIALD_SOCKET"] = f"@/{who}/{os.getpid()}/seriald"
        extra = {k: os.environ.get(k, v) for k, v in extra.items()}
        self.web_port = int(extra["ZEK_RUN_WEB_PORT"])
        self.run, self.ports, self.password, self.out = live.start_run(args.build, self.scratch, 1, 2000,
                                                                      extra_env=extra)
        try:
            self.pid = live.await_brandel(self.run, self.out, 300, who)
        except SystemExit:
            # A run.sh that is still starting is stopped; the scratch root goes unless asked to stay.
            live.stop_run(self.run, None, [])
            if not args.keep:
                shutil.rmtree(self.scratch, ignore_errors=True)
            raise
        self.root = os.path.join(self.scratch, "root")
        self.keep = args.keep
        self.calder = None
        # calder is up once it has written its log and logged in to Brandel.
        deadline = time.monotonic() + 120
        while not os.path.exists(os.path.join(self.root, "home", "root", "log", "calder", "calder.log")):
            if time.monotonic() > deadline:
                sys.exit(f"{who}: calder wrote no log")
            time.sleep(0.5)

    def calder_rss(self):
        """calder's resident size (KiB), 0 when run.sh named no calder."""
        if self.calder is None:
            self.out.seek(0)
            m = re.search(r"calder \(web back end, pid (\d+)\)", self.out.read())
            self.calder = int(m.group(1)) if m else 0
        return max(0, live.resident_kib(self.calder)) if self.calder else 0

    def rss(self):
        kib = live.resident_kib(self.pid)
        if kib < 0:
            sys.exit(f"{self.who}: Brandel ended (log {self.root}/tmp/Brandel.log)")
        return kib

    def settle(self):
        """The resident size once a moment has passed (the stream's buffers come and go)."""
        time.sleep(3)
        return self.rss()

    def stop(self):
        live.stop_run(self.run, self.pid, [])
        if self.keep:
            print(f"{self.who}: scratch root kept in {self.scratch}")
        else:
            shutil.rmtree(self.scratch, ignore_errors=True)


def rounds(stack, args):
    loop = Line(stack.ports["LOOP"])
    status = 0
    levels = [stack.settle()]
    print(f"rounds: Brandel {mib(levels[0]):.1f} MiB at the start", flush=True)
    for n in range(3):
        t0 = time.monotonic()
        loop.send(["out,,rvs/PO"], 15000)
        levels.append(stack.settle())
        print(f"rounds: round {n + 1} of 15000 out,,rvs/PO in {time.monotonic() - t0:.0f} s: "
              f"{mib(levels[-1]):.1f} MiB", flush=True)
    third = mib(levels[3] - levels[1])
    print(f"rounds: the third round ends {third:+.1f} MiB from the first", flush=True)
    if third > args.within_mb:
        status = 1
    loop.close()
    web = Web(stack.web_port, stack.root)
    web.position()
    before = stack.settle()
    calder_before = stack.calder_rss()
    t0 = time.monotonic()
    for _ in range(2000):
        web.position()
    after = stack.settle()
    moved = mib(after - before)
    print(f"rounds: 2000 position reads through nginx in {time.monotonic() - t0:.0f} s: "
          f"{mib(before):.1f} -> {mib(after):.1f} MiB ({moved:+.1f} MiB; calder "
          f"{mib(calder_before):.1f} -> {mib(stack.calder_rss()):.1f} MiB)", flush=True)
    if abs(moved) > args.within_mb:
        status = 1
    return status


# What a client repeats on the loopback terminal: (name, lines, repetitions a round).
COMMANDS = [
    ("em of the same subscription", ["em,/cur/term,rvs/PO:1"], 5000),
    ("em and dm of GGA", ["em,/cur/term,nmea/GGA:1", "dm,/cur/term,nmea/GGA"], 5000),
    ("refused em", ["em,/cur/term,rvs/ZZ:1"], 5000),
    ("out of the eight position messages", ["out,,rvs/{PO,PG,VG,SG,DP,PI,RT,RD}"], 2000),
    ("set of a value", ["set,/par/pos/elm,11", "set,/par/pos/elm,10"], 2500),
    ("print of a value", ["print,/par/rcv/ver"], 5000),
    ("print of a large group", ["print,/par/pos"], 500),
    ("create and remove of a message-set entry", ["create,/msg/def/rvs/PV", "remove,/msg/def/rvs/PV"], 2500),
]

# What a web client repeats: (name, method, path, body, repetitions a round).
ROUTES = [
    ("GET message/calder/position", "GET", "/api/v2/message/calder/position", "{}", 1000),
    ("GET message/calder/satelliteList", "GET", "/api/v2/message/calder/satelliteList", "{}", 500),
    ("GET par/position", "GET", "/api/v2/par/position", None, 1000),
    ("POST par/position", "POST", "/api/v2/par/position", None, 1000),
    ("POST receiver/terminal print", "POST", "/api/v2/receiver/terminal", json.dumps("print,/par/pos/elm"), 1000),
]


def repeat(stack, args):
    loop = Line(stack.ports["LOOP"])
    print(f"repeat: Brandel {mib(stack.settle()):.1f} MiB at the start", flush=True)
    for name, lines, times in COMMANDS:
        added = []
        for _ in range(2):
            before = stack.settle()
            loop.send(lines, times)
            added.append(stack.settle() - before)
        per = added[1] * 1024 / (times * len(lines))
        print(f"repeat: {name} ({' '.join(lines)}), {times * len(lines)} lines a round: "
              f"{mib(added[0]):+.2f} then {mib(added[1]):+.2f} MiB ({per:+.0f} bytes a line)", flush=True)
    loop.send(["dm,/cur/term"], 1)
    loop.close()
    web = Web(stack.web_port, stack.root)
    for name, method, path, body, times in ROUTES:
        added, calder = [], []
        for _ in range(2):
            before = stack.settle()
            calder_before = stack.calder_rss()
            for i in range(times):
                payload = body
                if payload is None and method == "POST":
                    payload = json.dumps({"elevationMask": 10 + i % 2})
                status, data, _ = web.request(method, path, payload)
                # 204: a message the receiver has not sent yet (no satellites at the start).
                if status not in (200, 204):
                    raise RuntimeError(f"{name} answered {status}: {data[:200]!r}")
            added.append(stack.settle() - before)
            calder.append(stack.calder_rss() - calder_before)
        per = added[1] * 1024 / times
        print(f"repeat: {name}, {times} requests a round: {mib(added[0]):+.2f} then {mib(added[1]):+.2f} MiB "
              f"({per:+.0f} bytes a request; calder {mib(calder[0]):+.2f} then {mib(calder[1]):+.2f} MiB)",
              flush=True)
    return 0


def poll(stack, args):
    web = Web(stack.web_port, stack.root)
    term = Line(stack.ports["TCP"], stack.password)
    began = time.monotonic()
    settle_at = args.settle * 60
    end_at = args.minutes * 60
    level, samples, subscribed = None, [], False
    next_read, next_toggle, next_sample, next_say = began, began, began, began
    reads = 0
    while True:
        now = time.monotonic()
        at = now - began
        if at >= end_at:
            break
        if now >= next_toggle:
            term.ask("dm,/cur/term,rvs/PV" if subscribed else "em,/cur/term,rvs/PV:1")
            subscribed = not subscribed
            next_toggle += 10
        if now >= next_read:
            web.position()
            reads += 1
            next_read += 1
        if now >= next_sample:
            kib = stack.rss()
            samples.append((at, kib))
            if level is None and at >= settle_at:
                level = kib
            next_sample += 10
        if now >= next_say:
            print(f"poll: {at / 60:5.1f} min {mib(samples[-1][1]):7.1f} MiB, {reads} reads", flush=True)
            next_say += 300
        time.sleep(max(0.0, min(next_read, next_toggle, next_sample) - time.monotonic()))
    term.close()
    after = [k for t, k in samples if t >= settle_at]
    if level is None or not after:
        print("poll: too short a run for a level")
        return 1
    most, least = max(after), min(after)
    stray = mib(max(most - level, level - least))
    print(f"poll: {args.minutes:g} min, {reads} position reads, {len(samples)} samples: "
          f"{mib(samples[0][1]):.1f} MiB at the start, {mib(level):.1f} MiB at {args.settle:g} min, then "
          f"{mib(least):.1f}-{mib(most):.1f} MiB (at most {stray:.1f} MiB from it; "
          f"{mib(samples[-1][1] - level):+.1f} MiB at the end)", flush=True)
    return 1 if stray > args.within_mb else 0


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("mode", choices=["rounds", "repeat", "poll"])
    ap.add_argument("--minutes", type=float, default=60)
    ap.add_argument("--settle", type=float, default=5)
    ap.add_argument("--within-mb", type=float)
    ap.add_argument("--build", default=os.path.join(HERE, "build", "release"))
    ap.add_argument("--keep", action="store_true", help="keep the scratch root")
    args = ap.parse_args()
    if args.within_mb is None:
        args.within_mb = 8 if args.mode == "poll" else 4
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, lambda *_: sys.exit(1))
    stack = Stack(args, f"subscription-memory-{args.mode}")
    status = 1
    try:
        status = {"rounds": rounds, "repeat": repeat, "poll": poll}[args.mode](stack, args)
    finally:
        stack.stop()
    sys.exit(status)


if __name__ == "__main__":
    main()
