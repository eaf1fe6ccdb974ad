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
"""

import argparse
import http.client
import importlib.util
import json
import multiprocessing
import os
import re
import shutil
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
_spec = importlib.util.spec_from_file_location("live_path", os.path.join(HERE, "scripts", "bench", "live-path.py"))
live = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(live)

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


def one_run(build, args):
    root = tempfile.mkdtemp(prefix="login-flood-")
    web, tls, http_port, ws = live.free_ports(4)
    env = {"ZEK_RUN_WEB_PORT": str(web), "ZEK_RUN_TLS_PORT": str(tls), "ZEK_RUN_HTTP_PORT": str(http_port),
           "ZEK_RUN_WS_PORT": str(ws)}
    # The serial daemon's socket is one per machine: a copy of its own beside any other run.sh.
    if not os.environ.get("ZEK_RUN_SERIALD_SOCKET"):
        env["ZEK_RUN_SERIALD_SOCKET"] = f"@/login-flood-{os.getpid()}/seriald/server"
    run, _, _, out = live.start_run(build, root, 1, 2000, extra_env=env)
    try:
        port = await_web(run, out, 300)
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


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--seconds", type=float, default=30)
    ap.add_argument("--addresses", type=int, default=300)
    ap.add_argument("--clients", type=int, default=10)
    ap.add_argument("--known", type=int, default=10, help="logins of the known address during the flood")
    ap.add_argument("--hashed", action="store_true", help="change make-root's password first (a salted hash on file)")
    ap.add_argument("--build", default=os.path.join(HERE, "build", "release"))
    ap.add_argument("--baseline", help="another build tree (main's), run after this one")
    args = ap.parse_args()
    if args.addresses < 1 or args.addresses > 60000:
        sys.exit("login-flood: --addresses takes 1 to 60000")
    builds = [("this", os.path.abspath(args.build))]
    if args.baseline:
        builds.append(("baseline", os.path.abspath(args.baseline)))
    print(f"login-flood: {args.clients} clients over {args.addresses} addresses for {args.seconds:g} s, "
          f"{'a stored salted hash' if args.hashed else 'the configured default password'}")
    for name, build in builds:
        m = one_run(build, args)
        print(f"{name} ({build}): {m['checks']} password checks ({m['checks'] / m['wall']:.1f} a second, "
              f"at most {m['most']} from one of {m['addresses']} addresses), {m['refused']} refused unchecked, "
              f"{m['other']} other answers; the known address logged in {m['known']} of {args.known}")


if __name__ == "__main__":
    main()
