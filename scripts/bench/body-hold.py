#!/usr/bin/env python3
"""What strangers without a login can make the front web server hold in request bodies.

Against a running stack (./run.sh, or a test's): --addresses loopback addresses (127.0.0.2 on) open
--each connections each to the configuration pages (POST /config/ with Content-Length 1000000, no
login) and as many more addresses the same to the API's login (POST /api/v2/openparams/doLogin
with Content-Length 262144); each sends its head and all but the last byte of its body at once,
then a byte every --byte-every seconds; one that the server answers or ends is opened again a
second later. Every 5 s it looks at nginx's workers (the children of the pid in --nginx-pid): the
bytes of the deleted files they hold open (their body temporaries) plus the growth of their
resident memory since the start, and the administrator on 127.0.0.1 logs in to the pages (digest,
--password) and, with --api-password, to the API, each with a limit (--login-limit s, 10). Prints one JSON line:
the most held at any look (bytes), the looks, the logins asked and answered, and the strangers'
connections opened and refused.

    scripts/bench/body-hold.py --pages-port 8090 --api-port 8080 --nginx-pid ROOT/var/run/nginx.pid \\
        --password PAGES_PASSWORD [--api-password PASSWORD] [--addresses 8] [--each 64] [--seconds 60] \\
        [--login-limit 10]
"""

import argparse
import collections
import hashlib
import http.client
import json
import os
import re
import selectors
import socket
import ssl
import threading
import time

REALM = "Meshtra Configuration Tool"
FILL = b"x" * 65536


def workers(master):
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == master:
            found.append(int(name))
    return found


def resident(pid, field="VmRSS"):
    """The process's resident memory in bytes: all of it, or one part of /proc/PID/status (RssAnon)."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    return 0


def deleted_bytes(pid):
    total = 0
    folder = f"/proc/{pid}/fd"
    try:
        names = os.listdir(folder)
    except OSError:
        return 0
    for fd in names:
        try:
            if os.readlink(f"{folder}/{fd}").endswith("(deleted)"):
                total += os.stat(f"{folder}/{fd}").st_size
        except OSError:
            pass
    return total


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


def pages_login(port, password, limit=10):
    """GET /config/ with the digest login from 127.0.0.1: True when answered 200 within `limit` s."""
    try:
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=limit)
        conn.request("GET", "/config/")
        reply = conn.getresponse()
        reply.read()
        nonce = re.search(r'nonce="([0-9a-f]+)"', reply.getheader("WWW-Authenticate") or "").group(1)
        cnonce = os.urandom(8).hex()
        ha1 = md5(f"admin:{REALM}:{password}")
        response = md5(f"{ha1}:{nonce}:00000001:{cnonce}:auth:{md5('GET:/config/')}")
        conn.request("GET", "/config/", headers={"Authorization": (
            f'Digest username="admin", realm="{REALM}", nonce="{nonce}", uri="/config/", algorithm=MD5, '
            f'response="{response}", qop=auth, nc=00000001, cnonce="{cnonce}"')})
        reply = conn.getresponse()
        reply.read()
        conn.close()
        return reply.status == 200
    except (OSError, AttributeError, http.client.HTTPException):
        return False


def api_login(port, password, tls=False, limit=10):
    try:
        if tls:
            # The board's own certificate is self-signed.
            conn = http.client.HTTPSConnection("127.0.0.1", port, timeout=limit,
                                               context=ssl._create_unverified_context())
        else:
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=limit)
        conn.request("POST", "/api/v2/openparams/doLogin", json.dumps({"user": "admin", "password": password}),
                     {"Content-Type": "application/json"})
        reply = conn.getresponse()
        reply.read()
        conn.close()
        return reply.status == 200
    except (OSError, http.client.HTTPException):
        return False


class Strangers:
    """Every connection on one thread: opened (a few at a time), fed, and opened again when ended.
    An answer ends a connection, unless `keep_reading`: then only the server's close does (what it
    sends is read and dropped, as a TLS server's first flight)."""

    def __init__(self, plan, byte_every, keep_reading=False):
        self.byte_every = byte_every
        self.keep_reading = keep_reading
        # Opened again a second after each end, so in the order they are due.
        self.due = collections.deque((0.0, port, source, head, length) for port, source, head, length in plan)
        self.selector = selectors.DefaultSelector()
        self.held = {}
        self.stop = False
        self.opened = self.refused = 0

    def open(self, port, source, head, length):
        s = socket.socket()
        s.setblocking(False)
        try:
            s.bind((source, 0))
            s.connect_ex(("127.0.0.1", port))
        except OSError:
            s.close()
            self.due.append((time.monotonic() + 1, port, source, head, length))
            return
        self.opened += 1
        # The head, then all but the last 64 bytes of the body as the socket drains.
        self.held[s] = [head, length - 64, (port, source, head, length)]
        self.selector.register(s, selectors.EVENT_READ | selectors.EVENT_WRITE)

    def end(self, s):
        again = self.held.pop(s)[2]
        self.selector.unregister(s)
        s.close()
        self.due.append((time.monotonic() + 1, *again))

    def run(self):
        last = time.monotonic()
        while not self.stop:
            now = time.monotonic()
            opened = 0
            while self.due and self.due[0][0] <= now and opened < 256:
                self.open(*self.due.popleft()[1:])
                opened += 1
            for key, events in self.selector.select(0 if self.due and self.due[0][0] <= now else 0.05):
                s = key.fileobj
                if events & selectors.EVENT_READ:
                    try:
                        answer = s.recv(65536)
                    except BlockingIOError:
                        answer = None
                    except OSError:
                        answer = b""
                    if answer and self.keep_reading:
                        answer = None
                    if answer is not None:
                        if answer[:9] == b"HTTP/1.1 ":
                            self.refused += 1
                        self.end(s)
                        continue
                if events & selectors.EVENT_WRITE:
                    entry = self.held[s]
                    try:
                        if entry[0]:
                            entry[0] = entry[0][s.send(entry[0]):]
                        elif entry[1] > 0:
                            entry[1] -= s.send(FILL[:min(len(FILL), entry[1])])
                    except BlockingIOError:
                        pass
                    except OSError:
                        self.end(s)
                        continue
                    if not entry[0] and entry[1] <= 0:
                        self.selector.modify(s, selectors.EVENT_READ)
            if now - last >= self.byte_every:
                last = now
                for s, entry in list(self.held.items()):
                    if not entry[0] and entry[1] <= 0:
                        try:
                            s.send(b"x")
                        except OSError:
                            pass
        for s in list(self.held):
            s.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pages-port", type=int, required=True)
    parser.add_argument("--api-port", type=int, required=True)
    parser.add_argument("--nginx-pid", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--api-password", default="")
    parser.add_argument("--addresses", type=int, default=8)
    parser.add_argument("--each", type=int, default=64)
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--byte-every", type=float, default=5)
    parser.add_argument("--login-limit", type=float, default=10)
    options = parser.parse_args()
    with open(options.nginx_pid) as f:
        master = int(f.read().strip())
    pages = (b"POST /config/ HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
             b"Content-Length: 1000000\r\n\r\n")
    login = (b"POST /api/v2/openparams/doLogin HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
             b"Content-Length: 262144\r\n\r\n")
    plan = []
    for a in range(options.addresses):
        for _ in range(options.each):
            plan.append((options.pages_port, f"127.0.0.{2 + a}", pages, 1000000))
            plan.append((options.api_port, f"127.0.0.{2 + options.addresses + a}", login, 262144))
    before = {pid: resident(pid) for pid in workers(master)}
    strangers = Strangers(plan, options.byte_every)
    thread = threading.Thread(target=strangers.run)
    thread.start()
    print("holding", flush=True)
    most, looks, asked, answered = 0, 0, 0, 0
    start = time.monotonic()
    while time.monotonic() - start < options.seconds:
        time.sleep(5)
        held = 0
        for pid in workers(master):
            held += deleted_bytes(pid) + max(0, resident(pid) - before.get(pid, 0))
        most = max(most, held)
        looks += 1
        asked += 1
        answered += pages_login(options.pages_port, options.password, options.login_limit)
        if options.api_password:
            asked += 1
            answered += api_login(options.api_port, options.api_password, limit=options.login_limit)
    strangers.stop = True
    thread.join()
    print(json.dumps({"most_held": most, "looks": looks, "logins_asked": asked, "logins_answered": answered,
                      "opened": strangers.opened, "refused": strangers.refused}), flush=True)


if __name__ == "__main__":
    main()
