#!/usr/bin/env python3
"""The board's fetches from outside servers against servers that never finish, through ./run.sh's
stack and the real nginx, while every web route is polled.

Starts ./run.sh (no rebuild) in a scratch root with a free port for every ZEK_RUN_* variable and
waits for the whole stack. It makes a CA of its own (openssl) that orvelle trusts through
orvelle.bootstrap.ca_file (the shipped time bounds stay: 10 s to connect, 30 s a request, under
64 B/s for 10 s), and plays the cloud platform's bootstrap server (tests/e2e/bootstrap_server.py,
HTTPS) in each way of not finishing:

  endless     answers without end
  after-tls   completes TLS, takes the request and never answers
  before-tls  accepts and says nothing
  trickle     answers a byte a second

first on "register_client", then (except before-tls, which a second request on a fresh connection
cannot meet) on "acknowledge_bootstrap" after a good "register_client". For each, --submits
Submits of the OpenVPN page's bootstrap go at once (more than the pages' 4 workers), each through
nginx with the digest login; it prints each Submit's time and the page's message.

Then calder's caster monitor (the receiver's caster switched on, its port where this script plays
the caster: silent, request-then-silent, endless, trickle): --reads reads at once, in rounds for
--monitor-seconds, of a template holding the monitor's three fields; it prints the slowest read,
what the fields answered and how many connections the caster got.

Throughout, one poller a route reads each of ROUTES every --gap seconds (the pages with the digest
login, calder's with the administrator's session) and records the slowest answer. At the end:
each route's worst latency (bound --bound s), orvelle's and calder's resident size (VmRSS of
/proc/<pid>/status) before and after (bound 10 MB; the stack runs with ASAN_OPTIONS below unless
the environment names its own, so that a sanitizer build's quarantine does not count). Exit status 1 when a bound is missed. From the
project folder after a build:

    scripts/bench/outside-fetches.py [--build build/release] [--submits 6] [--kinds endless,...]
        [--casters silent,...] [--reads 6] [--monitor-seconds 15] [--gap 0.25] [--bound 2]
        [--no-bootstrap] [--no-monitor] [--keep]
"""

import argparse
import importlib.util
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def load(name, file):
    spec = importlib.util.spec_from_file_location(name, os.path.join(HERE, "scripts", "bench", file))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


live = load("live_path", "live-path.py")
store = load("template_store", "template-store.py")

# Routes polled throughout: the pages through nginx, and calder's, one answered by calder alone and
# the others asking the receiver.
PAGES = ["/config/", "/config/network/openvpn", "/config/service/assemblysn"]
CALDER = ["/api/v2/config/basicFields", "/api/v2/par/position", "/api/v2/message/calder/position",
          "/api/v2/message/calder/dateTime", "/api/v2/openparams/config/connectionstatus"]
MONITOR_FIELDS = {"clients": "Clients", "statistics": "Statistics", "servers": "Servers"}
KINDS = ["endless", "after-tls", "before-tls", "trickle"]
ASAN_OPTIONS = "quarantine_size_mb=0:thread_local_quarantine_size_kb=0:allocator_release_to_os_interval_ms=100"


class Stack:
    """./run.sh on the build in a scratch root, every port a free one."""

    def __init__(self, build, who):
        self.who = who
        self.scratch = tempfile.mkdtemp(prefix=who + "-")
        # nginx's workers pass through it to the pages' socket and keep bodies there.
        os.chmod(self.scratch, 0o755)
        env = live.web_ports()
        env["ZEK_RUN_SERIALD_SOCKET"] = f"@/{who}-{os.getpid()}/seriald/server"
        # A sanitizer build's quarantine keeps what is freed: without it, and with freed memory given
        # back, the resident size shows what the program holds.
        if "ASAN_OPTIONS" not in os.environ:
            env["ASAN_OPTIONS"] = ASAN_OPTIONS
        self.run, self.ports, self.password, self.out = live.start_run(os.path.abspath(build), self.scratch, 1,
                                                                       2000, extra_env=env)
        self.root = os.path.join(self.scratch, "root")
        self.web = int(env["ZEK_RUN_WEB_PORT"])
        self.pages = self.ports["ORVELLE"]

    def up(self, seconds=600):
        deadline = time.monotonic() + seconds
        while True:
            self.out.seek(0)
            if "Press Ctrl-C to stop everything" in self.out.read():
                break
            if self.run.poll() is not None or time.monotonic() > deadline:
                self.out.seek(0)
                sys.exit(f"{self.who}: run.sh did not come up:\n" + self.out.read()[-3000:])
            time.sleep(0.2)
        with open(os.path.join(self.root, "etc/orvelle/admin_password")) as f:
            self.pages_password = f.read().strip()
        _, cookie, _ = store.first_login(self.root, self.web, "fetch-bench-pw", self.who)
        self.cookie = cookie

    def pid_of(self, program):
        try:
            with open(os.path.join(self.root, "tmp", "run.sh.pids")) as f:
                pids = [int(line.split()[1]) for line in f if line.split()[:1] == [program]]
        except (OSError, ValueError, IndexError):
            return None
        return pids[-1] if pids else None

    def resident_mb(self, program):
        pid = self.pid_of(program)
        return live.resident_kib(pid) / 1024 if pid else -1

    def page(self, method, path, data=None, limit=60, kind="application/x-www-form-urlencoded"):
        """A page through nginx with the digest login: (seconds or None, status, body)."""
        cmd = ["curl", "-s", "--max-time", str(limit), "--digest", "-u", "admin:" + self.pages_password,
               "-o", "-", "-w", "\n%{http_code} %{time_total}", "-X", method, f"http://127.0.0.1:{self.pages}{path}"]
        if data is not None:
            cmd += ["-H", "Content-Type: " + kind, "--data-binary", data]
        return self._curl(cmd, limit)

    def api(self, method, path, body="{}", limit=60):
        """A route of calder through nginx with the administrator's session."""
        cmd = ["curl", "-s", "--max-time", str(limit), "-H", "Cookie: " + self.cookie, "-H",
               "Content-Type: application/json", "-o", "-", "-w", "\n%{http_code} %{time_total}", "-X", method,
               "--data-binary", body, f"http://127.0.0.1:{self.web}{path}"]
        return self._curl(cmd, limit)

    @staticmethod
    def _curl(cmd, limit):
        try:
            out = subprocess.run(cmd, capture_output=True, timeout=limit + 5).stdout.decode(errors="replace")
        except subprocess.TimeoutExpired:
            return None, 0, ""
        body, _, tail = out.rpartition("\n")
        code, _, took = tail.partition(" ")
        code = int(code) if code.isdigit() else 0
        return (float(took) if code else None), code, body

    def terminal(self, command, limit=10):
        """A TOLK command on the loopback terminal: the tagged reply's line, or None."""
        with socket.create_connection(("127.0.0.1", self.ports["LOOP"]), timeout=limit) as sock:
            sock.sendall(b"%b%" + command.encode() + b"\r\n")
            buf, deadline = b"", time.monotonic() + limit
            while time.monotonic() < deadline:
                at = buf.find(b"%b%")
                if at >= 0 and b"\n" in buf[at:]:
                    return buf[at:].split(b"\n")[0].decode(errors="replace").strip()
                chunk = sock.recv(65536)
                if not chunk:
                    break
                buf += chunk
        return None

    def stop(self):
        live.stop_run(self.run, None, [])

    def close(self, keep=False):
        """The stack stopped and its scratch folder removed, unless kept (its logs)."""
        self.stop()
        if keep:
            print(f"scratch kept: {self.scratch}")
        else:
            shutil.rmtree(self.scratch, ignore_errors=True)


class Poller:
    """One thread a route, reading it every gap seconds; the worst latency and the misses by route."""

    def __init__(self, stack, gap, bound):
        self.stack, self.gap, self.bound = stack, gap, bound
        self.worst = {}
        self.worst_all = {}
        self.count = {}
        self.missed = {}
        self.lock = threading.Lock()
        self.stopping = threading.Event()
        self.threads = [threading.Thread(target=self.poll, args=(kind, path), daemon=True)
                        for kind, paths in (("page", PAGES), ("api", CALDER)) for path in paths]

    def poll(self, kind, path):
        while not self.stopping.is_set():
            took, code, _ = (self.stack.page if kind == "page" else self.stack.api)("GET", path, limit=30)
            took = took if took is not None and code == 200 else None
            with self.lock:
                self.count[path] = self.count.get(path, 0) + 1
                if took is None or took > self.bound:
                    self.missed[path] = self.missed.get(path, 0) + 1
                seen = took if took is not None else float("inf")
                self.worst[path] = max(self.worst.get(path, 0), seen)
                self.worst_all[path] = max(self.worst_all.get(path, 0), seen)
            self.stopping.wait(self.gap)

    def start(self):
        for t in self.threads:
            t.start()

    def mark(self):
        """The worst latencies since the last mark (and their reset)."""
        with self.lock:
            worst, self.worst = dict(self.worst), {}
        return worst

    def stop(self):
        self.stopping.set()
        for t in self.threads:
            t.join(60)

    def report(self, title):
        """Each route's reads, worst latency and misses; True when none missed the bound."""
        print(title)
        for path in PAGES + CALDER:
            print(f"  {path:45s} {self.count.get(path, 0):5d} reads, worst {self.worst_all.get(path, 0) * 1000:6.0f} ms, "
                  f"{self.missed.get(path, 0)} over the bound")
        return not any(self.missed.values())


def show_worst(worst, bound):
    slow = max(worst.items(), key=lambda kv: kv[1]) if worst else ("-", 0)
    return f"slowest route {slow[0]} {slow[1] * 1000:.0f} ms{' (OVER ' + str(bound) + ' s)' if slow[1] > bound else ''}"


def make_pki(folder):
    run = lambda text: subprocess.run(text, shell=True, cwd=folder, check=True, capture_output=True)
    with open(os.path.join(folder, "san.ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\n")
    run("openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj '/CN=Bench CA'")
    run("openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj '/CN=127.0.0.1' && "
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
        "-extfile san.ext")


class BootstrapServer:
    def __init__(self, folder, kind, path):
        port = live.free_ports(1)[0]
        args = [sys.executable, os.path.join(HERE, "tests/e2e/bootstrap_server.py"), "--port", str(port),
                "--cert", os.path.join(folder, "server.pem"), "--key", os.path.join(folder, "server.key"),
                "--reply", os.path.join(folder, "reply.json"), "--log", os.path.join(folder, "bootstrap.log"),
                "--hold", kind]
        if path:
            args += ["--hold-path", path]
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.proc.stdout.readline()
        if not line.startswith("listening"):
            sys.exit("outside-fetches: the bootstrap server did not start")
        self.address = f"127.0.0.1:{port}"
        self.accepted = 0
        threading.Thread(target=self._count, daemon=True).start()

    def _count(self):
        for line in self.proc.stdout:
            if line.startswith("accepted"):
                self.accepted += 1

    def end(self):
        self.proc.terminate()
        self.proc.wait(10)


def submit(stack, address, results, lock):
    _, _, body = stack.page("GET", "/config/network/openvpn")
    token = re.search(r'name="csrf_token" value="([^"]*)"', body)
    device = re.search(r'id="cfg_rmvpn_deviceid"[^>]*value="([^"]*)"', body) or \
        re.search(r'value="([^"]*)"[^>]*id="cfg_rmvpn_deviceid"', body)
    data = (f"csrf_token={token.group(1) if token else ''}&remoteServer={address}&oneTimeCode=7731"
            f"&deviceId={device.group(1) if device else 'bench'}&submit=Submit")
    t0 = time.monotonic()
    took, code, body = stack.page("POST", "/config/network/openvpn", data=data, limit=120)
    took = time.monotonic() - t0
    m = re.search(r'class="[^"]*form_result_msg[^"]*"[^>]*>\s*(.*?)\s*<', body, re.S)
    with lock:
        results.append((took, code, m.group(1).replace("&#39;", "'") if m else "(no message)"))


def bootstraps(stack, args, pki, poller):
    ok = True
    cases = [(k, None) for k in args.kinds] + [(k, "/acknowledge_bootstrap") for k in args.kinds if k != "before-tls"]
    for kind, path in cases:
        server = BootstrapServer(pki, kind, path)
        results, lock = [], threading.Lock()
        before = stack.resident_mb("orvelle")
        poller.mark()
        threads = [threading.Thread(target=submit, args=(stack, server.address, results, lock))
                   for _ in range(args.submits)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(200)
        worst = poller.mark()
        server.end()
        after = stack.resident_mb("orvelle")
        held = [r for r in results if "Another bootstrap" not in r[2]]
        refused = len(results) - len(held)
        # Two requests of 30 s at most, and nginx's and the page's own time beside them.
        bound = 60 + 5
        late = [r for r in results if r[0] > bound or r[1] != 200]
        ok = ok and not late and len(results) == args.submits
        what = f"{kind} on {path or '/register_client'}"
        print(f"{what}: {len(results)} Submits answered, {refused} at once "
              f"({max((r[0] for r in results if r not in held), default=0) * 1000:.0f} ms at most) "
              f"'Another bootstrap is in progress'; the one that ran: "
              + "; ".join(f"{r[0]:.1f} s {r[1]} '{r[2]}'" for r in held)
              + f"; the server accepted {server.accepted}; orvelle {before:.1f} -> {after:.1f} MB; "
              + show_worst(worst, args.bound), flush=True)
    return ok


class Caster:
    """The receiver caster's administration pages played on one port, in one way at a time."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", live.free_ports(1)[0]))
        self.sock.listen(64)
        self.port = self.sock.getsockname()[1]
        self.kind = "silent"
        self.connections = 0
        self.held = []
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.connections += 1
            threading.Thread(target=self._serve, args=(conn, self.kind), daemon=True).start()

    def _serve(self, conn, kind):
        try:
            if kind == "silent":
                self.held.append(conn)
                return
            conn.settimeout(30)
            conn.recv(4096)
            if kind == "request-then-silent":
                self.held.append(conn)
                return
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<html>")
            chunk = b"x" if kind == "trickle" else b"<br>" * 16384
            while True:
                conn.sendall(chunk)
                if kind == "trickle":
                    time.sleep(1)
        except OSError:
            pass
        finally:
            if conn not in self.held:
                conn.close()

    def switch(self, kind):
        self.kind = kind
        for c in self.held:
            c.close()
        self.held = []
        self.connections = 0


def monitor_template(stack):
    template = {"/fetchbench": {"description": "d", "x-permission": {"admin": ["GET"]}, "properties": {
        name: {"field": "#/basic/Receiver/Ntrip/Caster/Monitor/" + field} for name, field in MONITOR_FIELDS.items()}}}
    _, code, body = stack.api("POST", "/api/v2/config/parameters", json.dumps(template))
    if code != 200:
        sys.exit(f"outside-fetches: the template was refused ({code} {body[:200]})")


def point_caster(stack, port):
    for command in (f"set,/app/ntrip/caster/1/port,{port}", "set,/app/ntrip/caster/mode,on"):
        if stack.terminal(command) is None:
            print(f"  {command}: no reply on the loopback terminal")


def monitor_reads(stack, reads, seconds):
    """Rounds of `reads` reads at once of the template for `seconds`: (slowest read, answers, rounds)."""
    slowest, answers, rounds = 0.0, set(), 0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        out, lock = [], threading.Lock()

        def read():
            r = stack.api("GET", "/api/v2/fetchbench", limit=30)
            with lock:
                out.append(r)
        threads = [threading.Thread(target=read) for _ in range(reads)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(60)
        rounds += 1
        for took, code, body in out:
            slowest = max(slowest, took if took is not None else float("inf"))
            answers.add(f"{code} {body[:150]}")
        time.sleep(0.5)
    return slowest, answers, rounds


def caster_monitor(stack, args, poller):
    caster = Caster()
    monitor_template(stack)
    point_caster(stack, caster.port)
    ok = True
    for kind in args.casters:
        caster.switch(kind)
        before = stack.resident_mb("calder")
        poller.mark()
        slowest, answers, rounds = monitor_reads(stack, args.reads, args.monitor_seconds)
        worst = poller.mark()
        after = stack.resident_mb("calder")
        # A read waits at most 0.3 s for the fetches it starts; it is a web route like the others.
        ok = ok and slowest <= args.bound
        print(f"caster {kind}: {rounds} rounds of {args.reads} reads, slowest {slowest * 1000:.0f} ms, "
              f"the caster took {caster.connections} connections; calder {before:.1f} -> {after:.1f} MB; "
              f"{show_worst(worst, args.bound)}; answered: {' | '.join(sorted(answers))[:400]}", flush=True)
    return ok


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(HERE, "build", "release"))
    ap.add_argument("--submits", type=int, default=6)
    ap.add_argument("--kinds", default=",".join(KINDS))
    ap.add_argument("--casters", default="silent,request-then-silent,endless,trickle")
    ap.add_argument("--reads", type=int, default=6)
    ap.add_argument("--monitor-seconds", type=float, default=15)
    ap.add_argument("--gap", type=float, default=0.25)
    ap.add_argument("--bound", type=float, default=2)
    ap.add_argument("--no-bootstrap", action="store_true")
    ap.add_argument("--no-monitor", action="store_true")
    ap.add_argument("--keep", action="store_true", help="keep the scratch root (its logs) at the end")
    args = ap.parse_args()
    args.kinds = [k for k in args.kinds.split(",") if k]
    args.casters = [k for k in args.casters.split(",") if k]
    stack = Stack(args.build, "outside-fetches")
    poller = None
    try:
        stack.up()
        pki = os.path.join(stack.scratch, "pki")
        os.makedirs(pki)
        make_pki(pki)
        with open(os.path.join(pki, "reply.json"), "w") as f:
            json.dump({"vpn_config": "client\nremote vpn.example 1194\n" + "#" * 1100 + "\n",
                       "client_full_name": "Bench", "organisation_name": "Lab"}, f)
        settings = os.path.join(stack.root, "etc/orvelle/orvelle.js")
        with open(settings) as f:
            text = f.read()
        text = re.sub(r'"ca_file": "[^"]*"', f'"ca_file": "{pki}/ca.pem"', text, count=1)
        with open(settings, "w") as f:
            f.write(text)
        _, code, _ = stack.page("POST", "/async/rpc", data='{"method":"reload","params":[],"id":1}',
                                kind="application/json")
        token = re.search(r'name="csrf_token" value="([^"]*)"', stack.page("GET", "/config/network/openvpn")[2])
        stack.page("POST", "/config/network/openvpn",
                   data=f"csrf_token={token.group(1) if token else ''}&enabled=y&submit=Save")
        time.sleep(2)
        rss = {p: stack.resident_mb(p) for p in ("orvelle", "calder")}
        print(f"start: orvelle {rss['orvelle']:.1f} MB, calder {rss['calder']:.1f} MB (reload {code})", flush=True)
        poller = Poller(stack, args.gap, args.bound)
        poller.start()
        ok = True
        if not args.no_bootstrap:
            ok = bootstraps(stack, args, pki, poller) and ok
        if not args.no_monitor:
            ok = caster_monitor(stack, args, poller) and ok
        poller.stop()
        time.sleep(2)
        end = {p: stack.resident_mb(p) for p in ("orvelle", "calder")}
        for p in ("orvelle", "calder"):
            grew = end[p] - rss[p]
            ok = ok and grew <= 10
            print(f"{p}: {rss[p]:.1f} -> {end[p]:.1f} MB ({grew:+.1f} MB; bound 10 MB)")
        ok = poller.report("routes polled (worst over the whole run, bound %.0f s):" % args.bound) and ok
        print("PASS" if ok else "MISSED A BOUND")
        return 0 if ok else 1
    finally:
        if poller:
            poller.stop()
        stack.close(args.keep)


if __name__ == "__main__":
    sys.exit(main())
