#!/usr/bin/env python3
"""Brandel under a cap on its address space, as a small board or a process limit leaves it.

Starts ./run.sh (no rebuild) in a scratch root with ports of its own, as tcp-login-flood.py does,
waits for calder's receiver link to log in, and caps Brandel's address space with
`prlimit --pid PID --as=CAP`. Prints Brandel's address space, resident size and threads after its
start (/proc/PID/status VmSize, VmRSS, Threads) and the deepest use of a thread's stack (the most
resident of its thread stacks, /proc/PID/smaps), the latter again after a terminal's heaviest
commands (print,/ and the rest) while it is still connected, then:

1. strangers: --strangers new addresses (127.1.0.1 ...), --new-per-second of them a second, each
   holding one idle connection to the main TCP port (again a second after the receiver closes it),
   while a user logs in every 5 s for --seconds; a try counts when print,/par/rcv/model is answered
   within 5 s of its connection;
2. gets: --getters logged-in users, each from an address of its own, doing get of a --file-mb MB
   file in rounds for --get-seconds; each get is whole (every byte as stored), refused with a line
   ("ERROR: ..." after the reply, or "The requested terminal is in use" at the login), or cut.

and whether Brandel kept its pid throughout (run.sh starts it again when it ends), and the lines
Brandel.log has of clients refused for want of a thread. Figures again after each phase.

    scripts/bench/address-space-cap.py [--cap 4294967296] [--strangers 64] [--new-per-second 2]
        [--seconds 90] [--getters 4] [--get-seconds 120] [--file-mb 2] [--port-base 32000]
        [--arenas N] [--start-only]

--cap 0 runs without a cap. --arenas N runs the whole stack with MALLOC_ARENA_MAX=N (Brandel takes
the environment's number before its own). --start-only prints the figures after the start and stops.
"""

import argparse
import asyncio
import importlib.util
import multiprocessing
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def load(name, file):
    spec = importlib.util.spec_from_file_location(name, os.path.join(HERE, "scripts", "bench", file))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


flood = load("tcp_login_flood", "tcp-login-flood.py")
live = flood.live


def figures(pid):
    """VmSize and VmRSS in MB, threads, and the most resident thread stack in KiB."""
    size, rss, threads = (flood.live.status_kib(pid, f) for f in ("VmSize", "VmRSS", "Threads"))
    deepest = 0
    try:
        with open(f"/proc/{pid}/smaps") as f:
            text = f.read()
    except OSError:
        return size, rss, threads, -1
    # A thread stack: an anonymous read-write mapping of glibc's default 8 MB less its guard page;
    # its resident pages are the most the thread has used.
    for m in re.finditer(r"^([0-9a-f]+)-([0-9a-f]+) rw-p 00000000 00:00 0 *\n(?:.*\n)*?Rss: +(\d+) kB", text, re.M):
        if (8 << 20) - (64 << 10) <= int(m.group(2), 16) - int(m.group(1), 16) <= 8 << 20:
            deepest = max(deepest, int(m.group(3)))
    return size, rss, threads, deepest


def say(what, pid):
    size, rss, threads, deepest = figures(pid)
    print(f"{what}: VmSize {size / 1024:.0f} MB, VmRSS {rss / 1024:.1f} MB, {threads} threads, "
          f"deepest thread stack {deepest} KiB")


# A terminal's heaviest commands, for the depth of its thread's stack.
HEAVY = ["print,/", "print,/par", "print,/par/lock", "print,/par/pwr", "print,/par/antdb", "print,/msg",
         "print,/cur", "set,/par/com/c/id,probe", "em,/cur/term,nmea/GGA:1", "dm,/cur/term", "list", "help",
         "print,/par/net", "print,/par/rcv", "print,/par/dev", "print,/log", "create,/log/probe",
         "remove,/log/probe"]


def heavy_prints(port, password, pid):
    """Runs HEAVY on a logged-in terminal and says the deepest stack while it is still connected
    (a thread's stack pages stay resident while it runs; a thread that ends gives them back)."""
    s = socket.create_connection(("127.0.0.1", port), timeout=60)
    got = b""

    def until(text):
        nonlocal got
        while text not in got:
            chunk = s.recv(65536)
            if not chunk:
                raise SystemExit(f"address-space-cap: the terminal closed: {got[-200:]!r}")
            got += chunk
    until(b"Login: ")
    s.sendall(b"\r\n")
    until(b"Password: ")
    s.sendall(password.encode() + b"\r\n")
    until(b"Logged in")
    for i, command in enumerate(HEAVY):
        got = b""
        tag = b"%%h%d%%" % i
        s.sendall(tag + command.encode() + b"\r\n")
        until(tag)
    time.sleep(0.5)
    say("after a terminal's heaviest commands, the terminal still connected", pid)
    s.close()


def cap(pid, limit):
    if limit:
        subprocess.run(["prlimit", "--pid", str(pid), f"--as={limit}"], check=True)


def strangers(port, args, password):
    """Phase 1; (tries answered, tries, slowest, what the strangers met)."""
    t0 = time.monotonic()
    until = t0 + args.seconds

    def jobs_of(p):
        def jobs(counts):
            return [(i / args.new_per_second,
                     lambda src=flood.source(i): flood.stranger(port, src, "idle", 1, until, counts))
                    for i in range(args.strangers) if i % args.processes == p]
        return jobs
    results = multiprocessing.Queue()
    workers = [multiprocessing.Process(target=flood.flood, args=(port, jobs_of(p), until, results))
               for p in range(args.processes)]
    for w in workers:
        w.start()
    tries = []
    k = 0
    while t0 + 0.5 + 5 * k < until:
        while time.monotonic() < t0 + 0.5 + 5 * k:
            time.sleep(0.05)
        tries.append(flood.user_try(port, "127.0.0.250", password, 5))
        k += 1
    counts = {}
    for _ in workers:
        for what, n in results.get(timeout=args.seconds + 120).items():
            counts[what] = counts.get(what, 0) + n
    for w in workers:
        w.join()
    return tries, counts


class Getter:
    """A logged-in user doing gets of the file in rounds."""

    def __init__(self, port, address, password, name, size):
        self.port, self.address, self.password, self.name, self.size = port, address, password, name, size
        self.counts = {"whole": 0, "refused with a line": 0, "cut": 0, "login refused with a line": 0,
                       "no login": 0}
        self.lines = set()

    def cut(self, how):
        self.counts["cut"] += 1
        if len(self.lines) < 20:
            self.lines.add("cut: " + how)

    def connect(self, deadline):
        s = socket.socket()
        s.bind((self.address, 0))
        s.settimeout(10)
        s.connect(("127.0.0.1", self.port))
        got = b""
        for text, answer in ((b"Login: ", b"\r\n"), (b"Password: ", self.password.encode() + b"\r\n"),
                             (b"%Logged in on ", None)):
            while text not in got:
                chunk = s.recv(65536) if time.monotonic() < deadline else b""
                if not chunk:
                    s.close()
                    if b"in use" in got:
                        self.counts["login refused with a line"] += 1
                        self.lines.add(got.strip().decode(errors="replace"))
                    else:
                        self.counts["no login"] += 1
                    return None
                got += chunk
            if answer:
                s.sendall(answer)
        while not got.endswith(b"\r\n"):
            got += s.recv(65536)
        return s

    def run(self, until, expected):
        s = None
        while time.monotonic() < until:
            if s is None:
                try:
                    s = self.connect(time.monotonic() + 30)
                except OSError:
                    s = None
                if s is None:
                    time.sleep(1)
                    continue
            got = b""
            try:
                s.settimeout(60)
                s.sendall(b"%g%get,/" + self.name.encode() + b":{5,4096}\r\n")
                while b"RE003%g%\r\n" not in got:
                    chunk = s.recv(65536)
                    if not chunk:
                        raise OSError("closed")
                    got += chunk
                got = got[got.index(b"RE003%g%\r\n") + 10:]
                while len(got) < len(expected) and not re.search(rb"ERROR: [^\r]*\r\n", got):
                    chunk = s.recv(65536)
                    if not chunk:
                        break
                    got += chunk
                m = re.search(rb"ERROR: [^\r]*\r\n", got)
                if got[:len(expected)] == expected:
                    self.counts["whole"] += 1
                elif m:
                    self.counts["refused with a line"] += 1
                    self.lines.add(m.group(0).strip().decode(errors="replace"))
                else:
                    self.cut(f"{len(got)} bytes of {len(expected)}, ending {got[-60:]!r}")
                    s.close()
                    s = None
                    continue
                # A line sent before the terminal is back in command mode is the transfer's, not a
                # command: as a client must, ask until the terminal answers again.
                rest = got[len(expected):] if got[:len(expected)] == expected else b""
                deadline = time.monotonic() + 60
                while b"%p%" not in rest:
                    if time.monotonic() > deadline:
                        raise OSError("the terminal answers no command after the get")
                    s.sendall(b"%p%print,/par/rcv/model\r\n")
                    s.settimeout(2)
                    try:
                        while b"%p%" not in rest:
                            chunk = s.recv(65536)
                            if not chunk:
                                raise OSError("closed after the get")
                            rest += chunk
                    except TimeoutError:
                        pass
                while not rest.endswith(b"\r\n"):
                    rest += s.recv(65536)
            except OSError as e:
                self.cut(f"{e!r} after {len(got)} bytes, ending {got[-60:]!r}")
                if s is not None:
                    s.close()
                s = None
        if s is not None:
            s.close()


def getter_process(g, until, expected, results):
    g.run(until, expected)
    results.put((g.counts, sorted(g.lines)))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--cap", type=int, default=4294967296)
    ap.add_argument("--strangers", type=int, default=64)
    ap.add_argument("--new-per-second", type=float, default=2)
    ap.add_argument("--seconds", type=float, default=90)
    ap.add_argument("--getters", type=int, default=4)
    ap.add_argument("--get-seconds", type=float, default=120)
    ap.add_argument("--file-mb", type=float, default=2)
    ap.add_argument("--processes", type=int, default=2)
    ap.add_argument("--arenas", type=int, default=None)
    ap.add_argument("--start-only", action="store_true")
    ap.add_argument("--port-base", type=int, default=None)
    ap.add_argument("--build", default=os.path.join(HERE, "build", "release"))
    args = ap.parse_args()

    scratch = os.path.join(HERE, "scratch")
    root = tempfile.mkdtemp(prefix="address-space-cap-", dir=scratch if os.path.isdir(scratch) else None)
    os.chmod(root, 0o711)
    if args.port_base is not None:
        env = flood.port_env(args.port_base)
    else:
        web, tls, http_port, ws = live.free_ports(4)
        env = {"ZEK_RUN_WEB_PORT": str(web), "ZEK_RUN_TLS_PORT": str(tls), "ZEK_RUN_HTTP_PORT": str(http_port),
               "ZEK_RUN_WS_PORT": str(ws)}
    env["ZEK_RUN_SERIALD_SOCKET"] = f"@/address-space-cap-{os.getpid()}/seriald/server"
    if args.arenas is not None:
        env["MALLOC_ARENA_MAX"] = str(args.arenas)
    os.environ.update({k: v for k, v in env.items() if k.endswith("_PORT")})
    run, ports, password, out = live.start_run(args.build, root, 1, 2000, extra_env=env)
    try:
        live.await_brandel(run, out, 300, "address-space-cap")
        calder_log = os.path.join(root, "root", "home", "root", "log", "calder", "calder.log")
        flood.wait_for("login of calder's receiver link", 120, lambda: flood.logged_in_count(calder_log) > 0)
        pid = flood.brandel_pid(root)
        # Settled: the start's own threads have ended.
        time.sleep(10)
        cap(pid, args.cap)
        print(f"address-space-cap: Brandel pid {pid}, cap {args.cap or 'none'}"
              + (f", MALLOC_ARENA_MAX={args.arenas}" if args.arenas is not None else ""))
        say("after the start", pid)
        if not args.start_only:
            heavy_prints(ports["TCP"], password, pid)
        if args.start_only:
            return
        port = ports["TCP"]

        tries, counts = strangers(port, args, password)
        answered = [t for t in tries if t[0]]
        print(f"strangers: {args.strangers} new addresses, {args.new_per_second:g} a second, one idle connection "
              f"each; user tries answered within 5 s: {len(answered)} of {len(tries)}, slowest "
              f"{1000 * max((t[1] for t in answered), default=0):.0f} ms")
        for i, t in enumerate(tries):
            if not t[0]:
                print(f"  try {i} failed: {t[2][-120:]!r}")
        print("  strangers met: " + ", ".join(f"{what} {n}" for what, n in counts.items() if n))
        same = flood.brandel_pid(root) == pid
        say("after the strangers", flood.brandel_pid(root))

        # Digits and line ends only: no "ERROR:" inside the file.
        size = int(args.file_mb * 1000 * 1000)
        expected = (b"0123456789" * (size // 10 + 1))[:size]
        with open(os.path.join(root, "root", "home", "root", "dtp", "g.bin"), "wb") as f:
            f.write(expected)
        until = time.monotonic() + args.get_seconds
        results = multiprocessing.Queue()
        getters = [multiprocessing.Process(target=getter_process, args=(
            Getter(port, f"127.0.8.{i + 1}", password, "g.bin", size), until, expected, results))
            for i in range(args.getters)]
        for g in getters:
            g.start()
        totals, lines = {}, set()
        for _ in getters:
            c, l = results.get(timeout=args.get_seconds + 300)
            for what, n in c.items():
                totals[what] = totals.get(what, 0) + n
            lines.update(l)
        for g in getters:
            g.join()
        print(f"gets: {args.getters} users, {args.file_mb:g} MB, {args.get_seconds:.0f} s: "
              + ", ".join(f"{what} {n}" for what, n in totals.items()))
        for line in sorted(lines):
            print(f"  line: {line}")
        same = same and flood.brandel_pid(root) == pid
        say("after the gets", flood.brandel_pid(root))
        try:
            with open(os.path.join(root, "root", "tmp", "Brandel.log"), errors="replace") as f:
                log = f.read()
        except OSError:
            log = ""
        said = re.findall(r"[^\n]*(?:no thread could be started for|clients refused as no thread)[^\n]*", log)
        print(f"Brandel.log: {len(said)} lines of clients refused for want of a thread"
              + "".join(f"\n  {line[-160:]}" for line in said[:3]))
        out.seek(0)
        ended = re.findall(r"run\.sh: Brandel \(pid \d+\) ended[^\n]*", out.read())
        print(f"Brandel kept pid {pid} throughout: {same and not ended}" + "".join(f"\n  {e}" for e in ended))
        print(f"RESULT | cap {args.cap or 'none'} | users {len(answered)} of {len(tries)} | gets "
              f"{totals.get('whole', 0)} whole, {totals.get('refused with a line', 0) + totals.get('login refused with a line', 0)}"
              f" refused with a line, {totals.get('cut', 0)} cut | Brandel never ended: {same and not ended} |")
    finally:
        live.stop_run(run, None, [])
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
