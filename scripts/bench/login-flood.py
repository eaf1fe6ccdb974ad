#!/usr/bin/env python3
"""Password guessing over many client addresses through nginx, and what calder checks of it.

Starts ./run.sh (no rebuild) in a scratch root with ports of its own, as scripts/bench/live-path.py
does, logs in as the administrator from 127.0.0.1 with make-root's password (--hashed: and changes
it, as the API asks first, so that every check costs the stored salted hash, not a comparison with
the configured default), then for --seconds lets --clients processes send wrong-password logins, each round-robin
over the same --addresses loopback addresses (127.0.1.2 ...; Linux needs no set-up for them), one
kept-alive connection per address. Meanwhile 127.0.0.1, which logged in before, logs in with the
right password --known times spread over the flood. Prints the password checks ("Invalid
credentials"), the logins refused without a check ("Too many failed logins"), checks a second, the
most checks from one address and the known address's logins that succeeded. With --baseline BUILD
the same run is made on that build tree too (main's), after this one. From the project folder
after a release build:

    scripts/bench/login-flood.py [--seconds 30] [--addresses 300] [--clients 10] [--known 10] [--hashed]
                                 [--build build/release] [--baseline DIR]

With --restart, a browser's way back in after a crash: the administrator logs in once, keeping
the answer's cookies as a browser's jar does; calder is killed (SIGKILL) and run.sh starts it
again; then the --addresses send about --rate wrong-password logins a second between them for
--seconds, and from the 10th second, every 3 s, the administrator logs in with the same jar from
an address that never logged in (127.0.5.10 ...). Prints the password checks and, of those logins,
how many got "Success" within 2 s and the slowest. --pages does the same on the configuration
pages (the digest login on /config/, orvelle killed and started again by run.sh):

    scripts/bench/login-flood.py --restart [--pages] [--seconds 40] [--rate 40] [--addresses 300]
                                 [--build build/release] [--baseline DIR]
"""

import argparse
import http.client
import importlib.util
import json
import multiprocessing
import os
import re
import shutil
import signal
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
_spec = importlib.util.spec_from_file_location("live_path", os.path.join(HERE, "scripts", "bench", "live-path.py"))
live = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(live)

_spec = importlib.util.spec_from_file_location("digest_flood", os.path.join(HERE, "scripts", "bench", "digest-flood.py"))
digest = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(digest)

LOGIN = "/api/v2/openparams/doLogin"
HEADERS = {"Content-Type": "application/json"}


def address(i):
    """The i-th flood address: 127.0.1.2, 127.0.1.3, ... (127.0.0.1 stays the known one)."""
    n = 256 + 2 + i
    return f"127.0.{n // 256}.{n % 256}"


def ask(conn, body):
    """One login on a kept-alive connection: (status, answer body); the connection reopens itself."""
    try:
        conn.request("POST", LOGIN, body, HEADERS)
        reply = conn.getresponse()
        return reply.status, reply.read().decode(errors="replace")
    except (OSError, http.client.HTTPException):
        conn.close()
        return 0, ""


def flood(port, addresses, offset, until, results):
    """One client: wrong passwords round-robin over every address, starting at `offset`."""
    conns = [http.client.HTTPConnection("127.0.0.1", port, timeout=30, source_address=(a, 0)) for a in addresses]
    body = json.dumps({"user": "admin", "password": "not-the-password"})
    checked, refused, other = {}, 0, 0
    i = offset
    while time.monotonic() < until:
        k = i % len(addresses)
        i += 1
        status, text = ask(conns[k], body)
        if "Invalid credentials" in text:
            checked[addresses[k]] = checked.get(addresses[k], 0) + 1
        elif "Too many failed logins" in text:
            refused += 1
        else:
            other += 1
    for c in conns:
        c.close()
    results.put((checked, refused, other))


def login(port, password):
    """A login from 127.0.0.1 on a connection of its own: the status."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    status, _ = ask(conn, json.dumps({"user": "admin", "password": password}))
    conn.close()
    return status


def await_web(run, out, seconds):
    """The web port once run.sh says nginx is in front of calder."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and run.poll() is None:
        out.seek(0)
        m = re.search(r"Web front \(nginx, pid \d+\) on 127\.0\.0\.1:(\d+)", out.read())
        if m:
            return int(m.group(1))
        time.sleep(0.5)
    out.seek(0)
    sys.exit("login-flood: run.sh did not bring calder and nginx up:\n" + out.read()[-3000:])


def start_stack(build):
    """run.sh on the build in a scratch root, every port its own: the root, the run, its ports, its
    output and the web port once nginx is in front of calder."""
    root = tempfile.mkdtemp(prefix="login-flood-")
    # nginx's workers (www-data, when we are root) pass through it to the pages' socket.
    os.chmod(root, 0o711)
    web, tls, http_port, ws = live.free_ports(4)
    env = {"ZEK_RUN_WEB_PORT": str(web), "ZEK_RUN_TLS_PORT": str(tls), "ZEK_RUN_HTTP_PORT": str(http_port),
           "ZEK_RUN_WS_PORT": str(ws)}
    # The serial daemon's socket is one per machine: a copy of its own beside any other run.sh.
    if not os.environ.get("ZEK_RUN_SERIALD_SOCKET"):
        env["ZEK_RUN_SERIALD_SOCKET"] = f"@/login-flood-{os.getpid()}/seriald/server"
    run, ports, _, out = live.start_run(build, root, 1, 2000, extra_env=env)
    try:
        return root, run, ports, out, await_web(run, out, 300)
    except SystemExit:
        live.stop_run(run, None, [])
        shutil.rmtree(root, ignore_errors=True)
        raise


def one_run(build, args):
    root, run, _, out, port = start_stack(build)
    try:
        with open(os.path.join(root, "root", "etc", "calder", "calder.conf")) as f:
            first = re.search(r"^admin_password = (.*)$", f.read(), re.M).group(1)
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
        conn.request("POST", LOGIN, json.dumps({"user": "admin", "password": first}), HEADERS)
        reply = conn.getresponse()
        reply.read()
        if reply.status != 200:
            sys.exit(f"login-flood: the administrator's login failed ({reply.status})")
        password = first
        if args.hashed:
            password = "flood-bench-pw"
            cookie = (reply.getheader("Set-Cookie") or "").split(";")[0]
            change = json.dumps({"admin": {"old": first, "new": password, "confirm": password}})
            conn.request("PUT", "/api/v2/config/settings/users", change, dict(HEADERS, Cookie=cookie))
            changed = conn.getresponse()
            changed.read()
            if changed.status != 200:
                sys.exit(f"login-flood: the password change failed ({changed.status})")
        conn.close()

        addresses = [address(i) for i in range(args.addresses)]
        results = multiprocessing.Queue()
        t0 = time.monotonic()
        until = t0 + args.seconds
        step = len(addresses) // max(1, args.clients)
        clients = [multiprocessing.Process(target=flood, args=(port, addresses, c * step, until, results))
                   for c in range(args.clients)]
        for c in clients:
            c.start()
        known_ok = 0
        for k in range(args.known):
            time.sleep(max(0.0, t0 + (k + 0.5) * args.seconds / args.known - time.monotonic()))
            known_ok += login(port, password) == 200
        checked, refused, other = {}, 0, 0
        for _ in clients:
            got, r, o = results.get(timeout=args.seconds + 120)
            for a, n in got.items():
                checked[a] = checked.get(a, 0) + n
            refused += r
            other += o
        for c in clients:
            c.join()
        wall = time.monotonic() - t0
        return {"checks": sum(checked.values()), "refused": refused, "other": other, "wall": wall,
                "most": max(checked.values(), default=0), "addresses": len(checked), "known": known_ok}
    finally:
        live.stop_run(run, None, [])
        shutil.rmtree(root, ignore_errors=True)


def jar_login(port, source, password, jar):
    """The administrator's login from `source` with the jar's cookies, as a browser sends them;
    the answer's cookies go into the jar. True on "Success"."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10, source_address=(source, 0))
    try:
        headers = dict(HEADERS, Cookie="; ".join(f"{k}={v}" for k, v in jar.items()))
        conn.request("POST", LOGIN, json.dumps({"user": "admin", "password": password}), headers)
        reply = conn.getresponse()
        body = reply.read().decode(errors="replace")
        for line in reply.headers.get_all("Set-Cookie") or []:
            name, _, value = line.split(";")[0].partition("=")
            jar[name.strip()] = value.strip()
        return reply.status == 200 and '"Success"' in body
    except (OSError, http.client.HTTPException):
        return False
    finally:
        conn.close()


def paced(guess_one, sources, rate, until, results):
    """One client of the flood: `guess_one(conn, i)` round-robin over its addresses at `rate` a
    second; puts the counts of its answers."""
    conns = [http.client.HTTPConnection("127.0.0.1", paced.port, timeout=30, source_address=(a, 0)) for a in sources]
    counts = {}
    start = time.monotonic()
    i = 0
    while True:
        at = start + i / rate
        if at >= until:
            break
        time.sleep(max(0.0, at - time.monotonic()))
        what = guess_one(conns[i % len(conns)], i)
        counts[what] = counts.get(what, 0) + 1
        i += 1
    for c in conns:
        c.close()
    results.put(counts)


def api_guess(conn, i):
    status, text = ask(conn, json.dumps({"user": "admin", "password": "not-the-password"}))
    if "Invalid credentials" in text:
        return "checked"
    return "throttled" if "Too many failed logins" in text else "other"


def pages_guess(conn, i):
    return digest.guess(conn, "wrong-%d" % i)


def wait_for(what, seconds, check):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if check():
            return
        time.sleep(0.2)
    sys.exit(f"login-flood: {what} did not happen within {seconds} s")


def restart_run(build, args):
    """Login with a jar, a kill and run.sh's restart, then the flood and the jar's logins in it."""
    root, run, ports, out, port = start_stack(build)
    try:
        program = "orvelle" if args.pages else "calder"
        jar = {}
        if args.pages:
            port = ports["ORVELLE"]
            with open(os.path.join(root, "root", "etc", "orvelle", "admin_password")) as f:
                password = f.read().strip()
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
            if digest.guess(conn, password, jar) != "ok":
                sys.exit("login-flood: the administrator's login to the pages failed")
            conn.close()

            def login_with_jar(source):
                conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10, source_address=(source, 0))
                try:
                    return digest.guess(conn, password, jar) == "ok"
                finally:
                    conn.close()
        else:
            with open(os.path.join(root, "root", "etc", "calder", "calder.conf")) as f:
                password = re.search(r"^admin_password = (.*)$", f.read(), re.M).group(1)
            if not jar_login(port, "127.0.0.1", password, jar):
                sys.exit("login-flood: the administrator's login failed")

            def login_with_jar(source):
                return jar_login(port, source, password, jar)
        # The program's pid as run.sh recorded it last; killed, run.sh starts it again.
        with open(os.path.join(root, "root", "tmp", "run.sh.pids")) as f:
            pid = int([line.split()[1] for line in f if line.split()[0] == program][-1])
        def restarts():
            out.seek(0)
            return out.read().count(f"{program} started again")

        def answers():
            # A page asks for the login, the API tells a client without a session so: neither is a
            # login that would count.
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
            try:
                conn.request("GET", "/config/" if args.pages else "/api/v2/openparams/config/user")
                reply = conn.getresponse()
                reply.read()
                return reply.status == (401 if args.pages else 200)
            except (OSError, http.client.HTTPException):
                return False
            finally:
                conn.close()

        before = restarts()
        os.kill(pid, signal.SIGKILL)
        wait_for(f"run.sh's restart of {program}", 120, lambda: restarts() > before)
        wait_for(f"{program}'s answer", 120, answers)

        addresses = [address(i) for i in range(args.addresses)]
        results = multiprocessing.Queue()
        paced.port = port
        t0 = time.monotonic()
        until = t0 + args.seconds
        clients = [multiprocessing.Process(target=paced, args=(pages_guess if args.pages else api_guess,
                                                               addresses[c::args.clients], args.rate / args.clients,
                                                               until, results))
                   for c in range(args.clients)]
        for c in clients:
            c.start()
        logins = []
        k = 0
        while t0 + 10 + 3 * k < until:
            time.sleep(max(0.0, t0 + 10 + 3 * k - time.monotonic()))
            began = time.monotonic()
            ok = login_with_jar(f"127.0.5.{10 + k}")
            logins.append((ok, time.monotonic() - began))
            k += 1
        counts = {}
        for _ in clients:
            for what, n in results.get(timeout=args.seconds + 120).items():
                counts[what] = counts.get(what, 0) + n
        for c in clients:
            c.join()
        wall = time.monotonic() - t0
        quick = sum(1 for ok, took in logins if ok and took <= 2.0)
        return {"program": program, "counts": counts, "wall": wall, "logins": len(logins), "quick": quick,
                "slowest": max((took for _, took in logins), default=0.0),
                "sent": sum(counts.values())}
    finally:
        live.stop_run(run, None, [])
        shutil.rmtree(root, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--seconds", type=float, default=30)
    ap.add_argument("--addresses", type=int, default=300)
    ap.add_argument("--clients", type=int, default=10)
    ap.add_argument("--known", type=int, default=10, help="logins of the known address during the flood")
    ap.add_argument("--hashed", action="store_true", help="change make-root's password first (a salted hash on file)")
    ap.add_argument("--build", default=os.path.join(HERE, "build", "release"))
    ap.add_argument("--baseline", help="another build tree (main's), run after this one")
    ap.add_argument("--restart", action="store_true", help="kill the program after a login with a jar (see above)")
    ap.add_argument("--pages", action="store_true", help="with --restart: the configuration pages and orvelle")
    ap.add_argument("--rate", type=float, default=40, help="with --restart: wrong logins a second in all")
    args = ap.parse_args()
    if args.addresses < 1 or args.addresses > 60000:
        sys.exit("login-flood: --addresses takes 1 to 60000")
    builds = [("this", os.path.abspath(args.build))]
    if args.baseline:
        builds.append(("baseline", os.path.abspath(args.baseline)))
    if args.restart:
        print(f"login-flood: after a SIGKILL of {'orvelle' if args.pages else 'calder'}, about {args.rate:g} "
              f"wrong logins a second from {args.addresses} addresses for {args.seconds:g} s")
        for name, build in builds:
            m = restart_run(build, args)
            c = m["counts"]
            print(f"{name} ({build}): {m['sent']} wrong logins ({m['sent'] / m['wall']:.1f} a second), "
                  f"{c.get('checked', 0)} checked, {c.get('throttled', 0)} refused unchecked, "
                  f"{c.get('other', 0)} other answers; the jar's logins from new addresses: {m['quick']} of "
                  f"{m['logins']} got Success within 2 s (slowest {m['slowest']:.2f} s)")
        return
    print(f"login-flood: {args.clients} clients over {args.addresses} addresses for {args.seconds:g} s, "
          f"{'a stored salted hash' if args.hashed else 'the configured default password'}")
    for name, build in builds:
        m = one_run(build, args)
        print(f"{name} ({build}): {m['checks']} password checks ({m['checks'] / m['wall']:.1f} a second, "
              f"at most {m['most']} from one of {m['addresses']} addresses), {m['refused']} refused unchecked, "
              f"{m['other']} other answers; the known address logged in {m['known']} of {args.known}")


if __name__ == "__main__":
    main()
