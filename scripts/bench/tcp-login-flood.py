#!/usr/bin/env python3
"""Strangers on the TCP terminals' login door, and a user beside them.

Starts ./run.sh (no rebuild) in a scratch root with ports of its own, as scripts/bench/live-path.py
does, with the TCP password set, and waits for calder's receiver link to log in. Then for
--seconds, --sources loopback addresses (127.1.0.1 ...; Linux needs no set-up for them) each keep
--per-source connections to the main TCP terminal port, each doing --behaviour once it has its
prompt:

    idle            sends nothing
    empty-name      answers "Login: " with an empty line, then sends nothing
    name            answers with a made-up name, then sends nothing at "Password: "
    trickle         one byte a second, never a whole line
    wrong-password  an empty name and a wrong password, as fast as asked
    half-close      closes its sending side (shutdown(SHUT_WR)) and reads until it is closed

and connects again --pause seconds after it is closed (0: at once). With --new-per-second R, R new
addresses a second join them for the whole run, each holding --per-source connections the same
way. Meanwhile a user from an address of its own (--user-address) connects every --every seconds,
sends the name (empty) and the password as soon as it is asked, and asks print,/par/rcv/model; a
try counts when that print is answered within --try-seconds of the connection. Prints the tries
answered, the slowest answered try, Brandel's resident size at the flood's start and at its end,
the CPU time it took meanwhile, and the strangers' prompts and refusals. The user may be made harder to tell from a stranger:
--typo sends one wrong password just before the flood, --shared puts a stranger on the user's own
address that connects and closes half a second before each try, and --user-wait S waits S seconds
between the name and the password.

    scripts/bench/tcp-login-flood.py [--seconds 90] [--sources 4] [--per-source 2]
        [--behaviour idle] [--pause 1] [--new-per-second 0] [--every 5] [--port-base 30500]

With --logged-in N, N clients from 127.0.9.1 ... log in with the password and idle, connecting
again at once when closed; every 5 s each asks a print, and the script prints how many of those
were answered and how many logged-in terminals the receiver closed. With --own N, N connections
from the receiver's own address, 127.0.0.1, send nothing and connect again at once when closed.
With --receiver-client, the receiver's own TCP client is first pointed at its main port (set,
/par/net/tcpc/addr, port and enable); the receiver refuses that door of its own with error 5. With --taskset CPUS, Brandel's threads are
pinned to those cores (taskset -a -p), after a restart too. With --term-at S, Brandel gets a SIGTERM S seconds into the flood
(run.sh starts it again, as the board's monitor does); the script then prints the seconds from
run.sh's "Brandel started again" to calder's next "Receiver link logged in".

--port-base B puts every port of the stack at B ... B+39 (several copies side by side each need
their own B); otherwise free ports are picked as live-path.py does.
"""

import argparse
import asyncio
import importlib.util
import multiprocessing
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
_spec = importlib.util.spec_from_file_location("live_path", os.path.join(HERE, "scripts", "bench", "live-path.py"))
live = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(live)

BEHAVIOURS = ["idle", "empty-name", "name", "trickle", "wrong-password", "half-close"]
COUNTS = ["prompts", "refused (in use)", "refused (barred)", "closed by the receiver", "no connection",
          "logins", "Incorrect", "terminals closed", "probes answered", "probes unanswered"]


def source(i):
    """The i-th stranger's address: 127.1.0.1, 127.1.0.2, ..."""
    return f"127.1.{i // 250}.{i % 250 + 1}"


async def read_until(reader, got, text, until):
    while text not in got:
        left = until - time.monotonic()
        if left <= 0:
            return got, False
        chunk = await asyncio.wait_for(reader.read(4096), left)
        if not chunk:
            return got, False
        got += chunk
    return got, True


async def stranger(port, src, behaviour, pause, until, counts):
    while time.monotonic() < until:
        try:
            reader, writer = await asyncio.wait_for(
                asyncio.open_connection("127.0.0.1", port, local_addr=(src, 0)), 5)
        except (OSError, asyncio.TimeoutError):
            counts["no connection"] += 1
            await asyncio.sleep(max(pause, 0.05))
            continue
        try:
            got, ok = await read_until(reader, b"", b"Login: ", min(until, time.monotonic() + 10))
            if not ok:
                counts["refused (barred)" if b"Too many" in got else "refused (in use)"] += 1
            else:
                counts["prompts"] += 1
                await behave(reader, writer, got, behaviour, until, counts)
        except (OSError, asyncio.TimeoutError):
            pass
        finally:
            writer.close()
        if pause > 0:
            await asyncio.sleep(pause)
        else:
            # At once, but not in a loop that would starve the other connections of this process.
            await asyncio.sleep(0)


async def behave(reader, writer, got, behaviour, until, counts):
    """What a stranger does once it has its prompt, until the receiver closes the connection."""
    if behaviour == "empty-name":
        writer.write(b"\r\n")
    elif behaviour == "name":
        writer.write(b"stranger\r\n")
    elif behaviour == "wrong-password":
        writer.write(b"\r\n")
        got, ok = await read_until(reader, got, b"Password: ", until)
        if ok:
            writer.write(b"wrong\r\n")
    elif behaviour == "half-close":
        writer.write_eof()
    while time.monotonic() < until:
        if behaviour == "trickle":
            writer.write(b"x")
            try:
                chunk = await asyncio.wait_for(reader.read(4096), 1)
            except asyncio.TimeoutError:
                continue
        else:
            chunk = await asyncio.wait_for(reader.read(4096), max(0.1, until - time.monotonic()))
        if not chunk:
            break
        got += chunk
    if b"Incorrect" in got:
        counts["Incorrect"] += 1
    counts["closed by the receiver"] += 1


async def logged_in_client(port, src, password, until, counts):
    """Logs in with the password, idles, asks a print every 5 s, and connects again at once when
    closed."""
    while time.monotonic() < until:
        try:
            reader, writer = await asyncio.wait_for(
                asyncio.open_connection("127.0.0.1", port, local_addr=(src, 0)), 5)
        except (OSError, asyncio.TimeoutError):
            await asyncio.sleep(0.05)
            continue
        try:
            got, ok = await read_until(reader, b"", b"Login: ", until)
            if ok:
                writer.write(b"\r\n")
                got, ok = await read_until(reader, got, b"Password: ", until)
            if ok:
                writer.write(password.encode() + b"\r\n")
                got, ok = await read_until(reader, got, b"%Logged in on ", until)
            if ok:
                counts["logins"] += 1
                k = 0
                open_ = True
                while open_ and time.monotonic() < until:
                    k += 1
                    writer.write(f"%p{k}%print,/par/rcv/model\r\n".encode())
                    got, answered = await read_until(reader, b"", f"%p{k}%".encode(), min(until, time.monotonic() + 5))
                    if time.monotonic() >= until:
                        break
                    counts["probes answered" if answered else "probes unanswered"] += 1
                    # The rest of the reply, then quiet until the next probe; an end is a closed terminal.
                    rest = min(until, time.monotonic() + 5)
                    while open_ and time.monotonic() < rest:
                        try:
                            open_ = bool(await asyncio.wait_for(reader.read(4096), max(0.05, rest - time.monotonic())))
                        except asyncio.TimeoutError:
                            break
                    if not answered or not open_:
                        counts["terminals closed"] += 1
                        break
        except (OSError, asyncio.TimeoutError):
            pass
        finally:
            writer.close()
        await asyncio.sleep(0.01)


def flood(port, jobs, until, results):
    counts = {what: 0 for what in COUNTS}

    async def all_of_them():
        async def later(delay, job):
            await asyncio.sleep(delay)
            await job()
        await asyncio.gather(*(later(delay, job) for delay, job in jobs(counts)))
    asyncio.run(all_of_them())
    results.put(counts)


def user_try(port, address, password, limit, wait=0.0):
    """One login and print, `wait` seconds between name and password; (answered, seconds to the
    answer, what was received, and for a try that failed, how)."""
    began = time.monotonic()
    deadline = began + limit
    s = socket.socket()
    got = b""
    stage = "connect"
    try:
        s.bind((address, 0))
        s.settimeout(limit)
        s.connect(("127.0.0.1", port))

        def until(text):
            nonlocal got
            while text not in got:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise socket.timeout()
                s.settimeout(left)
                chunk = s.recv(4096)
                if not chunk:
                    raise ConnectionResetError("closed by the receiver")
                got += chunk
        stage = "prompt"
        until(b"Login: ")
        s.sendall(b"\r\n")
        until(b"Password: ")
        if wait > 0:
            time.sleep(wait)
        stage = "greeting"
        s.sendall(password.encode() + b"\r\n")
        until(b"%Logged in on ")
        stage = "answer"
        s.sendall(b"%u%print,/par/rcv/model\r\n")
        until(b"%u%")
        return True, time.monotonic() - began, got, ""
    except socket.timeout:
        return False, 0.0, got, f"no {stage} within {limit:g} s"
    except OSError as e:
        return False, 0.0, got, f"{stage}: {e}"
    finally:
        s.close()


def typo(port, address, password):
    """One login with a wrong password, to its "Incorrect"."""
    s = socket.create_connection(("127.0.0.1", port), timeout=10, source_address=(address, 0))
    try:
        got = b""
        for send in (b"\r\n", b"not-" + password.encode() + b"\r\n"):
            while not got.endswith(b": "):
                chunk = s.recv(4096)
                if not chunk:
                    return got
                got += chunk
            s.sendall(send)
            got += b"|"
        while b"Incorrect" not in got:
            chunk = s.recv(4096)
            if not chunk:
                break
            got += chunk
        return got
    finally:
        s.close()


def neighbour(port, address):
    """A stranger behind the user's address: connects, takes its prompt and closes."""
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=2, source_address=(address, 0))
        try:
            s.recv(64)
        finally:
            s.close()
    except OSError:
        pass


def command(port, address, password, lines):
    """Logs in from `address` and sends each line with a tag; the replies."""
    s = socket.create_connection(("127.0.0.1", port), timeout=10, source_address=(address, 0))
    got = b""

    def until(text):
        nonlocal got
        while text not in got:
            chunk = s.recv(4096)
            if not chunk:
                raise OSError(f"closed: {got!r}")
            got += chunk
    try:
        until(b"Login: ")
        s.sendall(b"\r\n")
        until(b"Password: ")
        s.sendall(password.encode() + b"\r\n")
        until(b"%Logged in on ")
        replies = []
        for i, line in enumerate(lines):
            got = b""
            s.sendall(f"%c{i}%{line}\r\n".encode())
            until(f"%c{i}%".encode())
            until(b"\r\n")
            replies.append(got.decode(errors="replace").strip())
        return replies
    finally:
        s.close()


def pin(pid, cpus):
    subprocess.run(["taskset", "-a", "-p", "-c", cpus, str(pid)], check=True, stdout=subprocess.DEVNULL)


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


def brandel_pid(root):
    with open(os.path.join(root, "root", "tmp", "run.sh.pids")) as f:
        return int([line.split()[1] for line in f if line.split()[0] == "Brandel"][-1])


def port_env(base):
    names = {"TCP": 0, "SHELL": 1, "LOOP": 2, "CORRECTIONS": 3, "BT_REMOTE": 4, "DTP": 5, "ORVELLE": 6,
             "REDIS": 7, "WEB": 8, "TLS": 9, "HTTP": 10, "WS": 11, "MODULE": 20, "NTRIP_FWD": 30}
    return {f"ZEK_RUN_{n}_PORT": str(base + k) for n, k in names.items()}


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--seconds", type=float, default=90)
    ap.add_argument("--sources", type=int, default=4)
    ap.add_argument("--per-source", type=int, default=2)
    ap.add_argument("--behaviour", choices=BEHAVIOURS, default="idle")
    ap.add_argument("--pause", type=float, default=1)
    ap.add_argument("--new-per-second", type=float, default=0)
    ap.add_argument("--logged-in", type=int, default=0)
    ap.add_argument("--own", type=int, default=0)
    ap.add_argument("--receiver-client", action="store_true")
    ap.add_argument("--typo", action="store_true")
    ap.add_argument("--shared", action="store_true")
    ap.add_argument("--user-wait", type=float, default=0)
    ap.add_argument("--taskset", default=None)
    ap.add_argument("--keep-root", action="store_true", help="keep the scratch root (its logs) and print where")
    ap.add_argument("--every", type=float, default=5)
    ap.add_argument("--try-seconds", type=float, default=5)
    ap.add_argument("--user-address", default="127.0.0.250")
    ap.add_argument("--processes", type=int, default=4)
    ap.add_argument("--term-at", type=float, default=None)
    ap.add_argument("--port-base", type=int, default=None)
    ap.add_argument("--build", default=os.path.join(HERE, "build", "release"))
    args = ap.parse_args()

    root = tempfile.mkdtemp(prefix="tcp-login-flood-", dir=os.path.join(HERE, "scratch")
                            if os.path.isdir(os.path.join(HERE, "scratch")) else None)
    os.chmod(root, 0o711)
    if args.port_base is not None:
        env = port_env(args.port_base)
    else:
        web, tls, http_port, ws = live.free_ports(4)
        env = {"ZEK_RUN_WEB_PORT": str(web), "ZEK_RUN_TLS_PORT": str(tls), "ZEK_RUN_HTTP_PORT": str(http_port),
               "ZEK_RUN_WS_PORT": str(ws)}
    env["ZEK_RUN_SERIALD_SOCKET"] = f"@/tcp-login-flood-{os.getpid()}/seriald/server"
    os.environ.update({k: v for k, v in env.items() if k.endswith("_PORT")})
    run, ports, password, out = live.start_run(args.build, root, 1, 2000, extra_env=env)
    try:
        live.await_brandel(run, out, 300, "tcp-login-flood")
        calder_log = os.path.join(root, "root", "home", "root", "log", "calder", "calder.log")
        wait_for("login of calder's receiver link", 120, lambda: logged_in_count(calder_log) > 0)
        port = ports["TCP"]
        pid = brandel_pid(root)
        if args.taskset:
            pin(pid, args.taskset)
        if args.receiver_client:
            replies = command(port, "127.0.8.1", password, [
                'set,/par/net/tcpc/addr,"127.0.0.1"', f"set,/par/net/tcpc/port,{port}", "set,/par/net/tcpc/enable,on"])
            print("receiver's TCP client: " + "; ".join(replies))
            # The client refuses a door of the board itself (error 5): the flood then runs without it.
            if not all(r.startswith("RE") or "{5," in r for r in replies):
                sys.exit("tcp-login-flood: the receiver's TCP client was neither set nor refused with error 5")
        if args.typo:
            print(f"typo: {typo(port, args.user_address, password)!r}")
        rss_start = live.status_kib(pid, "VmRSS")
        cpu_start = live.stat(pid)["cpu"]
        t0 = time.monotonic()
        until = t0 + args.seconds
        n_new = int(args.new_per_second * args.seconds)

        def jobs_of(p):
            def jobs(counts):
                out = []
                k = 0
                # Every connection of every address, dealt out to the processes in turn.
                for i in range(args.sources + n_new):
                    delay = 0.0 if i < args.sources else (i - args.sources) / args.new_per_second
                    for _ in range(args.per_source):
                        if k % args.processes == p:
                            out.append((delay, lambda src=source(i): stranger(port, src, args.behaviour, args.pause,
                                                                              until, counts)))
                        k += 1
                for i in range(args.logged_in):
                    if k % args.processes == p:
                        out.append((0.0, lambda src=f"127.0.9.{i + 1}": logged_in_client(port, src, password, until,
                                                                                          counts)))
                    k += 1
                for i in range(args.own):
                    if k % args.processes == p:
                        out.append((0.0, lambda: stranger(port, "127.0.0.1", "idle", 0, until, counts)))
                    k += 1
                return out
            return jobs
        results = multiprocessing.Queue()
        workers = [multiprocessing.Process(target=flood, args=(port, jobs_of(p), until, results))
                   for p in range(args.processes)]
        for w in workers:
            w.start()
        tries = []
        term = {}
        k = 0
        # The first try half a second in, once the strangers hold what they can.
        while t0 + 0.5 + args.every * k < until:
            at = t0 + 0.5 + args.every * k
            shared_due = args.shared
            while time.monotonic() < at:
                if shared_due and time.monotonic() >= at - 0.5:
                    neighbour(port, args.user_address)
                    shared_due = False
                if args.term_at is not None and "sent" not in term and time.monotonic() >= t0 + args.term_at:
                    term["logins before"] = logged_in_count(calder_log)
                    out.seek(0)
                    term["starts before"] = out.read().count("Brandel started again")
                    os.kill(brandel_pid(root), signal.SIGTERM)
                    term["sent"] = time.monotonic()
                if "sent" in term and "started" not in term:
                    out.seek(0)
                    if out.read().count("Brandel started again") > term["starts before"]:
                        term["started"] = time.monotonic()
                if "started" in term and "logged in" not in term and \
                        logged_in_count(calder_log) > term["logins before"]:
                    term["logged in"] = time.monotonic()
                    # The new Brandel's size once it serves again.
                    pid = brandel_pid(root)
                    if args.taskset:
                        pin(pid, args.taskset)
                    rss_start = live.status_kib(pid, "VmRSS")
                    cpu_start = live.stat(pid)["cpu"]
                    term["cpu from"] = time.monotonic()
                time.sleep(0.05)
            tries.append(user_try(port, args.user_address, password, args.try_seconds, args.user_wait))
            k += 1
        counts = {}
        for _ in workers:
            for what, n in results.get(timeout=args.seconds + 120).items():
                counts[what] = counts.get(what, 0) + n
        for w in workers:
            w.join()
        rss_end = live.status_kib(pid, "VmRSS")
        try:
            cpu = live.stat(pid)["cpu"] - cpu_start
        except OSError:
            cpu = float("nan")
        cpu_wall = time.monotonic() - term.get("cpu from", t0)
        if args.term_at is not None and "started" in term and "logged in" not in term:
            wait_for("new login of calder's link", 120, lambda: logged_in_count(calder_log) > term["logins before"])
            term["logged in"] = time.monotonic()
        answered = [t for t in tries if t[0]]
        shape = (f"{args.sources} address(es) x {args.per_source}, {args.behaviour}, pause {args.pause:g} s"
                 + (f", {args.new_per_second:g} new addresses a second" if args.new_per_second else "")
                 + (f", {args.logged_in} logged-in clients" if args.logged_in else "")
                 + (f", {args.own} silent from 127.0.0.1" if args.own else "")
                 + (", the receiver's TCP client on its main port" if args.receiver_client else "")
                 + (", user: one typo" if args.typo else "")
                 + (", user: a neighbour on its address" if args.shared else "")
                 + (f", user: {args.user_wait:g} s before the password" if args.user_wait else "")
                 + (f", Brandel on cores {args.taskset}" if args.taskset else ""))
        print(f"flood: {shape}; {args.seconds:.0f} s; user from {args.user_address} every {args.every:g} s")
        print(f"user tries answered: {len(answered)} of {len(tries)}; slowest answer "
              f"{1000 * max((t[1] for t in answered), default=0):.0f} ms")
        for i, t in enumerate(tries):
            if not t[0]:
                print(f"  try {i} failed ({t[3]}): {t[2][-120:]!r}")
        print(f"Brandel RSS: {rss_start / 1024:.1f} MB at the start, {rss_end / 1024:.1f} MB at the end "
              f"({(rss_end - rss_start) / 1024:+.1f} MB)")
        print(f"Brandel CPU: {cpu:.1f} s in {cpu_wall:.0f} s ({100 * cpu / cpu_wall:.0f} % of a core)")
        print("strangers: " + ", ".join(f"{what} {n}" for what, n in counts.items() if n))
        if args.term_at is not None:
            if "started" in term:
                print(f"SIGTERM at {term['sent'] - t0:.1f} s; Brandel started again {term['started'] - term['sent']:.1f} s "
                      f"later; calder's link logged in {term['logged in'] - term['started']:.1f} s after that start")
            else:
                print("SIGTERM sent, but run.sh did not start Brandel again within the run")
        print(f"RESULT | {shape} | {len(answered)} of {len(tries)} | "
              f"{1000 * max((t[1] for t in answered), default=0):.0f} ms | {(rss_end - rss_start) / 1024:+.1f} MB |")
    finally:
        live.stop_run(run, None, [])
        if args.keep_root:
            print(f"root kept: {root}")
        else:
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
