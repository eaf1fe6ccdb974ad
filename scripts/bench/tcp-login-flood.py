#!/usr/bin/env python3
"""Strangers who answer only the login name on the TCP terminals, and a user beside them.

Starts ./run.sh (no rebuild) in a scratch root with ports of its own, as scripts/bench/live-path.py
does, with the TCP password set, and waits for calder's receiver link to log in. Then for
--seconds, --sources loopback addresses (127.0.0.2 ...; Linux needs no set-up for them) each keep
--per-source connections to the main TCP terminal port: each answers "Login: " with --name (empty
by default, as the web back end logs in) and then sends nothing, and connects again at once when
it is closed. Meanwhile a user from an address of its own (--user-address) connects every
--every seconds, sends the right name and password as soon as it is asked, and asks
print,/par/rcv/model; a try counts when that print is answered within --try-seconds. Prints the
tries answered, the slowest answered try, how long the user took from its connection to its
password, and the strangers' prompts and refusals.

    scripts/bench/tcp-login-flood.py [--seconds 90] [--sources 1] [--per-source 6] [--name ""]
                                     [--every 5] [--user-address 127.0.0.250] [--build build/release]

With --term-at S, Brandel gets a SIGTERM S seconds into the flood (run.sh starts it again, as the
board's monitor does); the script then prints the seconds from run.sh's "Brandel started again"
to calder's next "Receiver link logged in".
"""

import argparse
import asyncio
import importlib.util
import multiprocessing
import os
import re
import shutil
import signal
import socket
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
_spec = importlib.util.spec_from_file_location("live_path", os.path.join(HERE, "scripts", "bench", "live-path.py"))
live = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(live)


def source(i):
    """The i-th stranger's address: 127.0.0.2, 127.0.0.3, ..."""
    n = 2 + i
    return f"127.0.{n // 256}.{n % 256}"


async def stranger(port, src, name, until, counts):
    while time.monotonic() < until:
        try:
            reader, writer = await asyncio.wait_for(
                asyncio.open_connection("127.0.0.1", port, local_addr=(src, 0)), 5)
        except (OSError, asyncio.TimeoutError):
            counts["no connection"] += 1
            await asyncio.sleep(0.01)
            continue
        try:
            got = b""
            while b"Login: " not in got:
                chunk = await asyncio.wait_for(reader.read(4096), max(0.1, until - time.monotonic()))
                if not chunk:
                    break
                got += chunk
            if b"Login: " not in got:
                counts["refused"] += 1
                continue
            counts["prompts"] += 1
            writer.write(name.encode() + b"\r\n")
            await writer.drain()
            while time.monotonic() < until:
                if not await asyncio.wait_for(reader.read(4096), max(0.1, until - time.monotonic())):
                    break
            counts["closed by the receiver"] += 1
        except (OSError, asyncio.TimeoutError):
            pass
        finally:
            writer.close()


def flood(port, sources, name, until, results):
    counts = {"prompts": 0, "refused": 0, "closed by the receiver": 0, "no connection": 0}

    async def all_of_them():
        await asyncio.gather(*(stranger(port, src, name, until, counts) for src in sources))
    asyncio.run(all_of_them())
    results.put(counts)


def user_try(port, address, password, limit):
    """One login and print; (answered, seconds to the answer, seconds from connection to password)."""
    began = time.monotonic()
    deadline = began + limit
    s = socket.socket()
    try:
        s.bind((address, 0))
        s.settimeout(limit)
        s.connect(("127.0.0.1", port))
        got = b""

        def until(text):
            nonlocal got
            while text not in got:
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                s.settimeout(left)
                chunk = s.recv(4096)
                if not chunk:
                    return False
                got += chunk
            return True
        if not until(b"Login: "):
            return False, 0.0, 0.0, got
        s.sendall(b"\r\n")
        if not until(b"Password: "):
            return False, 0.0, 0.0, got
        s.sendall(password.encode() + b"\r\n")
        typed = time.monotonic() - began
        if not until(b"%Logged in on "):
            return False, 0.0, typed, got
        s.sendall(b"%u%print,/par/rcv/model\r\n")
        if not until(b"%u%"):
            return False, 0.0, typed, got
        return True, time.monotonic() - began, typed, got
    except OSError:
        return False, 0.0, 0.0, b""
    finally:
        s.close()


def logged_in_count(calder_log):
    try:
        with open(calder_log, errors="replace") as f:
            return f.read().count("Receiver link logged in")
    except OSError:
        return 0


def wait_for(what, seconds, check):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if check():
            return
        time.sleep(0.2)
    sys.exit(f"tcp-login-flood: no {what} within {seconds} s")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--seconds", type=float, default=90)
    ap.add_argument("--sources", type=int, default=1)
    ap.add_argument("--per-source", type=int, default=6)
    ap.add_argument("--name", default="")
    ap.add_argument("--every", type=float, default=5)
    ap.add_argument("--try-seconds", type=float, default=4.5)
    ap.add_argument("--user-address", default="127.0.0.250")
    ap.add_argument("--processes", type=int, default=4)
    ap.add_argument("--term-at", type=float, default=None)
    ap.add_argument("--build", default=os.path.join(HERE, "build", "release"))
    args = ap.parse_args()
    if args.sources + 1 >= 248:
        sys.exit("tcp-login-flood: at most 246 sources, below the user's address")

    root = tempfile.mkdtemp(prefix="tcp-login-flood-")
    os.chmod(root, 0o711)
    web, tls, http_port, ws = live.free_ports(4)
    env = {"ZEK_RUN_WEB_PORT": str(web), "ZEK_RUN_TLS_PORT": str(tls), "ZEK_RUN_HTTP_PORT": str(http_port),
           "ZEK_RUN_WS_PORT": str(ws), "ZEK_RUN_SERIALD_SOCKET": f"@/tcp-login-flood-{os.getpid()}/seriald/server"}
    run, ports, password, out = live.start_run(args.build, root, 1, 2000, extra_env=env)
    try:
        live.await_brandel(run, out, 300, "tcp-login-flood")
        calder_log = os.path.join(root, "root", "home", "root", "log", "calder", "calder.log")
        wait_for("login of calder's receiver link", 120, lambda: logged_in_count(calder_log) > 0)
        port = ports["TCP"]
        sources = [source(i) for i in range(args.sources) for _ in range(args.per_source)]
        results = multiprocessing.Queue()
        t0 = time.monotonic()
        until = t0 + args.seconds
        workers = [multiprocessing.Process(target=flood, args=(port, sources[p::args.processes], args.name, until,
                                                              results))
                   for p in range(args.processes) if sources[p::args.processes]]
        for w in workers:
            w.start()
        tries = []
        term = {}
        k = 0
        # The first try half a second in, once the strangers hold what they can.
        while t0 + 0.5 + args.every * k + args.try_seconds <= until:
            at = t0 + 0.5 + args.every * k
            while time.monotonic() < at:
                if args.term_at is not None and "sent" not in term and time.monotonic() >= t0 + args.term_at:
                    with open(os.path.join(root, "root", "tmp", "run.sh.pids")) as f:
                        pid = int([line.split()[1] for line in f if line.split()[0] == "Brandel"][-1])
                    term["logins before"] = logged_in_count(calder_log)
                    out.seek(0)
                    term["starts before"] = out.read().count("Brandel started again")
                    os.kill(pid, signal.SIGTERM)
                    term["sent"] = time.monotonic()
                if "sent" in term and "started" not in term:
                    out.seek(0)
                    if out.read().count("Brandel started again") > term["starts before"]:
                        term["started"] = time.monotonic()
                if "started" in term and "logged in" not in term and \
                        logged_in_count(calder_log) > term["logins before"]:
                    term["logged in"] = time.monotonic()
                time.sleep(0.05)
            tries.append(user_try(port, args.user_address, password, args.try_seconds))
            k += 1
        counts = {}
        for _ in workers:
            for what, n in results.get(timeout=args.seconds + 120).items():
                counts[what] = counts.get(what, 0) + n
        for w in workers:
            w.join()
        if args.term_at is not None and "started" in term and "logged in" not in term:
            wait_for("new login of calder's link", 120, lambda: logged_in_count(calder_log) > term["logins before"])
            term["logged in"] = time.monotonic()
        answered = [t for t in tries if t[0]]
        print(f"flood: {args.sources} address(es) x {args.per_source} connections, name {args.name!r}, "
              f"{args.seconds:.0f} s; user from {args.user_address} every {args.every:.0f} s")
        print(f"user tries answered: {len(answered)} of {len(tries)}; slowest answer "
              f"{1000 * max((t[1] for t in answered), default=0):.0f} ms; name and password sent within "
              f"{1000 * max((t[2] for t in tries), default=0):.0f} ms of the connection")
        for i, t in enumerate(tries):
            if not t[0]:
                print(f"  try {i} failed: {t[3][-120:]!r}")
        print("strangers: " + ", ".join(f"{what} {n}" for what, n in counts.items()))
        if args.term_at is not None:
            if "started" in term:
                print(f"SIGTERM at {term['sent'] - t0:.1f} s; Brandel started again {term['started'] - term['sent']:.1f} s "
                      f"later; calder's link logged in {term['logged in'] - term['started']:.1f} s after that start")
            else:
                print("SIGTERM sent, but run.sh did not start Brandel again within the run")
    finally:
        live.stop_run(run, None, [])
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
