#!/usr/bin/env python3
"""An administrator's answered share while strangers try to hold the front web server.

Starts ./run.sh (no rebuild) in a scratch root with ports of its own, as scripts/bench/live-path.py
does, and logs in as the administrator. Then strangers on --addresses loopback addresses (127.0.0.2
on) open --bodies slow bodies (a complete head POST /api/v2/openparams/doLogin with
Content-Length: 2000, the most the login takes, then one body byte every --byte-every seconds)
and --sockets WebSockets upgraded with a made-up cookie that then stay quiet; each connection that the server answers,
refuses or ends is opened again a second later. While they hold (--seconds), the administrator on
127.0.0.1 asks once a second, in turn, the API (GET /api/v2/config/basicFields with the session)
and the configuration pages (GET /config/ with the digest login), each with a 10-s limit. Prints
the share of each that was answered (200), the strangers' connections held, and nginx's worker and
calder at their most (descriptors, resident memory).

--nginx-template FILE puts another front server configuration in place before the load (another
checkout's calder/etc/nginx.conf.in, filled in by scripts/bench/nginx-swap.sh); --build another
build's programs (main's release build, say). Run it from the project folder after a release build:

    scripts/bench/web-hold.py [--bodies 3000] [--sockets 2000] [--addresses 32] [--seconds 60]
                              [--build build/release] [--nginx-template FILE]
"""

import argparse
import collections
import importlib.util
import os
import random
import resource
import selectors
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
_spec = importlib.util.spec_from_file_location("live_path", os.path.join(HERE, "scripts", "bench", "live-path.py"))
live = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(live)

BODY = (b"POST /api/v2/openparams/doLogin HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        b"Content-Type: application/json\r\nContent-Length: 2000\r\n\r\n{")
SOCKET = (b"GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
          b"Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
          b"Cookie: User=token:" + b"0" * 32 + b"\r\n\r\n")


class Strangers:
    """The strangers' connections, on one thread: a few opened at a time (each head sent before the
    next ones come), the slow bodies fed a byte every `byte_every` s, every ended one opened again
    after a second."""

    def __init__(self, port, addresses, bodies, sockets, byte_every):
        self.port, self.byte_every = port, byte_every
        kinds = ["body"] * bodies + ["socket"] * sockets
        random.Random(1).shuffle(kinds)
        self.due = collections.deque((0.0, f"127.0.0.{2 + i % addresses}", kind) for i, kind in enumerate(kinds))
        self.total = len(kinds)
        self.selector = selectors.DefaultSelector()
        self.bodies = set()  # the sockets of slow bodies whose head is sent and that are not answered
        self.stop = False
        self.tried = 0
        self.refused = self.upgraded = self.sockets_ended = self.most_bodies = 0

    def run(self):
        last_byte = time.monotonic()
        while not self.stop:
            now = time.monotonic()
            fresh = 0
            while self.due and self.due[0][0] <= now and fresh < 16:
                _, source, kind = self.due.popleft()
                self.open(source, kind)
                fresh += 1
            for key, events in self.selector.select(0.005 if fresh else 0.1):
                self.serve(key.fileobj, key.data)
            self.most_bodies = max(self.most_bodies, len(self.bodies))
            if now - last_byte >= self.byte_every:
                for s in list(self.bodies):
                    try:
                        s.send(b"a")
                    except OSError:
                        pass
                last_byte = now
        for key in list(self.selector.get_map().values()):
            key.fileobj.close()

    def open(self, source, kind):
        if self.tried < self.total:
            self.tried += 1
        s = socket.socket()
        s.setblocking(False)
        try:
            s.bind((source, 0))
            s.connect_ex(("127.0.0.1", self.port))
        except OSError:
            s.close()
            self.due.append((time.monotonic() + 1, source, kind))
            return
        self.selector.register(s, selectors.EVENT_WRITE, {"source": source, "kind": kind, "state": "connecting"})

    def end(self, s, data):
        self.bodies.discard(s)
        self.selector.unregister(s)
        s.close()
        self.due.append((time.monotonic() + 1, data["source"], data["kind"]))

    def serve(self, s, data):
        if data["state"] == "connecting":
            if s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) != 0:
                self.end(s, data)
                return
            try:
                s.send(BODY if data["kind"] == "body" else SOCKET)
            except OSError:
                self.end(s, data)
                return
            data["state"] = "sent"
            self.selector.modify(s, selectors.EVENT_READ, data)
            if data["kind"] == "body":
                self.bodies.add(s)
            return
        try:
            got = s.recv(4096)
        except BlockingIOError:
            return
        except OSError:
            got = b""
        if got.startswith(b"HTTP/1.1 101") and data["state"] == "sent":
            data["state"] = "upgraded"
            self.upgraded += 1
            return
        if got.startswith(b"HTTP/1.1 503"):
            self.refused += 1
        if got and data["state"] == "upgraded":
            return
        if data["state"] == "upgraded":
            self.sockets_ended += 1
        self.end(s, data)


def workers(master):
    """nginx's worker processes: the master's children."""
    try:
        with open(f"/proc/{master}/task/{master}/children") as f:
            return [int(p) for p in f.read().split()]
    except OSError:
        return []


def descriptors(pid):
    try:
        return len(os.listdir(f"/proc/{pid}/fd"))
    except OSError:
        return -1


def status(command):
    """The HTTP status that curl printed, 0 without an answer."""
    try:
        done = subprocess.run(command, capture_output=True, text=True, timeout=30)
        return int(done.stdout.strip() or 0)
    except (subprocess.TimeoutExpired, ValueError):
        return 0


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--bodies", type=int, default=3000)
    ap.add_argument("--sockets", type=int, default=2000)
    ap.add_argument("--addresses", type=int, default=32)
    ap.add_argument("--seconds", type=float, default=60)
    ap.add_argument("--byte-every", type=float, default=5)
    ap.add_argument("--build", default=os.path.join(HERE, "build", "release"))
    ap.add_argument("--nginx-template", help="another front server configuration template to run with")
    args = ap.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    if hard < args.bodies + args.sockets + 200:
        sys.exit(f"web-hold: {hard} descriptors are too few for {args.bodies + args.sockets} connections")

    scratch = tempfile.mkdtemp(prefix="web-hold-")
    # nginx's workers (www-data, when we are root) pass through it to the pages' socket.
    os.chmod(scratch, 0o755)
    root = os.path.join(scratch, "root")
    web = dict(zip(["WEB", "TLS", "HTTP", "WS"], live.free_ports(4)))
    # A serial daemon of its own, so that another stack on this machine cannot take the pages'.
    own = {f"ZEK_RUN_{n}_PORT": str(p) for n, p in web.items()}
    own["ZEK_RUN_SERIALD_SOCKET"] = f"@/web-hold/seriald/{os.getpid()}"
    run, ports, _, out = live.start_run(args.build, scratch, 1, 2000, extra_env=own)
    pid = None
    try:
        pid = live.await_brandel(run, out, 180, "web-hold")
        env = dict(os.environ, ZEK_RUN_ROOT=root, ZEK_RUN_WEB_PORT=str(web["WEB"]))
        if args.nginx_template:
            subprocess.run([os.path.join(HERE, "scripts", "bench", "nginx-swap.sh"), args.nginx_template],
                           env=env, check=True)
            print(f"web-hold: nginx runs {args.nginx_template}")
        jar = os.path.join(scratch, "jar")
        login = ("set -e; here=" + HERE + "; jar=" + jar + "; base=http://127.0.0.1:" + str(web["WEB"]) +
                 "/api/v2; root=" + root + "; new_password=web-hold-1; . $here/scripts/bench/bench-login.sh")
        subprocess.run(["bash", "-c", login], check=True)
        base = f"http://127.0.0.1:{web['WEB']}"
        pages = f"http://127.0.0.1:{ports['ORVELLE']}/config/"
        with open(os.path.join(root, "etc", "orvelle", "admin_password")) as f:
            page_password = f.read().strip()
        api = ["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "10", "-b", jar, "-X", "GET",
               "-H", "Content-Type: application/json", "-d", "{}", base + "/api/v2/config/basicFields"]
        page = ["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "10", "--digest", "-u",
                "admin:" + page_password, pages]
        before = (status(api), status(page))
        if before != (200, 200):
            sys.exit(f"web-hold: the administrator is not answered before the load (API {before[0]}, "
                     f"pages {before[1]})")
        master = int(open(os.path.join(root, "var", "run", "nginx.pid")).read())
        calder = int(subprocess.run(["pgrep", "-f", "-n", f"calder --config {root}/"], capture_output=True,
                                    text=True).stdout.split()[0])

        strangers = Strangers(web["WEB"], args.addresses, args.bodies, args.sockets, args.byte_every)
        load = threading.Thread(target=strangers.run, daemon=True)
        load.start()
        while strangers.tried < strangers.total:
            time.sleep(0.2)
        print(f"web-hold: {strangers.total} stranger connections opened over {args.addresses} addresses")
        most = {"nginx fds": 0, "nginx KiB": 0, "calder fds": 0, "calder KiB": 0}
        answered = {"api": [0, 0], "pages": [0, 0]}
        t0 = time.monotonic()
        turn = 0
        while time.monotonic() - t0 < args.seconds:
            started = time.monotonic()
            name = "api" if turn % 2 == 0 else "pages"
            answered[name][1] += 1
            answered[name][0] += status(api if name == "api" else page) == 200
            turn += 1
            for w in workers(master):
                most["nginx fds"] = max(most["nginx fds"], descriptors(w))
                most["nginx KiB"] = max(most["nginx KiB"], live.resident_kib(w))
            most["calder fds"] = max(most["calder fds"], descriptors(calder))
            most["calder KiB"] = max(most["calder KiB"], live.resident_kib(calder))
            time.sleep(max(0.0, 1 - (time.monotonic() - started)))
        held = len(strangers.bodies)
        strangers.stop = True
        load.join(timeout=30)
        total = [answered["api"][0] + answered["pages"][0], answered["api"][1] + answered["pages"][1]]
        for name, (ok, asked) in list(answered.items()) + [("all", total)]:
            print(f"web-hold: administrator {name}: {ok} of {asked} answered ({100 * ok / max(asked, 1):.0f} %)")
        print(f"web-hold: strangers: slow bodies held {held} at the end ({strangers.most_bodies} at most), "
              f"WebSockets upgraded {strangers.upgraded}, ended by the server {strangers.sockets_ended}, "
              f"refused with 503 {strangers.refused}")
        print("web-hold: at most: " + ", ".join(f"{k} {v}" for k, v in most.items()))
    finally:
        live.stop_run(run, pid, [])
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
