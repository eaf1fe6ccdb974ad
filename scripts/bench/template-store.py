#!/usr/bin/env python3
"""What administrator sessions can make calder hold in templates, through nginx.

Starts ./run.sh (no rebuild) in a scratch root with ports of its own, as scripts/bench/live-path.py
does, logs in as the administrator with make-root's password and changes it, as the API asks first.
Then --sessions sessions (logged in one after the other) each post --adds parameter templates of
--size bytes to /api/v2/config/parameters: --entries entries naming a receiver field, padded with a
long description to the size. Prints, per session and in all, the adds answered Success and
refused (with the first refusal's text), calder's resident memory before and after (from /proc),
and the size of templates_params.json; with --logout, each session logs out at its end and the
memory and file are shown again; --rounds repeats it all with new sessions. From the project folder
after a release build:

    scripts/bench/template-store.py [--sessions 6] [--adds 300] [--size 250000] [--entries 1]
                                    [--logout] [--rounds 1] [--build build/release]

With --chain DEPTH one session adds instead a chain of templates that name templates: /cht0 of
--entries entries naming --field (a Free Event of --event-bytes), then /chc1 ... /chc<DEPTH> of
--refs entries each naming the one before, and /cyc, a list that names the template around it;
it prints each add's answer, then each template's read (answer, size, time), then --concurrent
reads at once of the largest template read whole, with calder's resident memory before, at its
peak (sampled every 10 ms, and the kernel's peak since the reads began) and after, and the slowest
read:

    scripts/bench/template-store.py --chain 4 --entries 290 --refs 24 --size 1000 \
        --field '#/basic/Receiver/Events/_DSC' --event-bytes 4000 --concurrent 16

With --retries N one session adds /k/L of one entry naming --field, then tries N times to add /k
whose list L holds --entries such entries, as a client that retries a refused add does; it prints
the answers, whether GET /api/v2/k/L still reads byte for byte as before, and calder's resident
memory before and after:

    scripts/bench/template-store.py --retries 1000 --entries 280 --field '#/basic/Receiver/Events/_DSC'

The ports are free ones, unless the environment names them (ZEK_RUN_WEB_PORT, ZEK_RUN_TLS_PORT,
ZEK_RUN_HTTP_PORT, ZEK_RUN_WS_PORT and those live-path.py takes).
"""

import argparse
import http.client
import importlib.util
import json
import os
import re
import shutil
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
_spec = importlib.util.spec_from_file_location("live_path", os.path.join(HERE, "scripts", "bench", "live-path.py"))
live = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(live)
_spec = importlib.util.spec_from_file_location("login_flood", os.path.join(HERE, "scripts", "bench", "login-flood.py"))
flood = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(flood)

HEADERS = {"Content-Type": "application/json"}


def ask(conn, method, path, body, cookie=None):
    headers = dict(HEADERS, Cookie=cookie) if cookie else HEADERS
    conn.request(method, path, body, headers)
    reply = conn.getresponse()
    return reply.status, reply.read().decode(errors="replace"), reply.getheader("Set-Cookie") or ""


def calder_pid(root):
    """The calder that runs on this root's settings."""
    conf = os.path.join(root, "etc", "calder", "calder.conf")
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                argv = f.read().split(b"\0")
        except OSError:
            continue
        if argv and argv[0].endswith(b"/calder") and conf.encode() in argv:
            return int(pid)
    sys.exit("template-store: no calder runs on " + conf)


def template(name, size, entries=1, field="#/basic/Receiver/Information/Model"):
    properties = {f"m{i}": {"field": field} for i in range(entries)}
    head = {name: {"description": "", "x-permission": {"admin": ["GET"]}, "properties": properties}}
    text = json.dumps(head, separators=(",", ":"))
    return text.replace('"description":""', '"description":"' + "d" * max(1, size - len(text)) + '"')


def chain(args, port, cookie, pid):
    """Adds the chain in one session, reads it, then reads the largest one --concurrent at once."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
    names = ["cht0"] + [f"chc{i}" for i in range(1, args.chain + 1)]
    for i, name in enumerate(names):
        field = args.field if i == 0 else "#/template/" + names[i - 1]
        entries = args.entries if i == 0 else args.refs
        start = time.monotonic()
        status, body, _ = ask(conn, "POST", "/api/v2/config/parameters",
                              template("/" + name, args.size, entries, field), cookie)
        print(f"add /{name} ({entries} entries naming {field}): {status} in {time.monotonic() - start:.2f} s "
              f"{body.strip()[:120] if status != 200 else ''}")
    cycle = json.dumps({"/cyc": {"description": "d", "x-permission": {"admin": ["GET"]}, "properties": {
        "L": {"a": {"field": args.field}, "r": {"field": "#/template/cyc"}}}}}, separators=(",", ":"))
    status, body, _ = ask(conn, "POST", "/api/v2/config/parameters", cycle, cookie)
    print(f"add /cyc (a list naming the template around it): {status} {body.strip()[:120] if status != 200 else ''}")
    largest = None
    for name in names + ["cyc"]:
        start = time.monotonic()
        status, body, _ = ask(conn, "GET", "/api/v2/" + name, "", cookie)
        print(f"read /{name}: {status}, {len(body)} bytes in {time.monotonic() - start:.2f} s; calder's memory "
              f"{live.resident_kib(pid) / 1024:.1f} MB")
        if status == 200 and (largest is None or len(body) > largest[1]):
            largest = (name, len(body))
    if largest is None or args.concurrent <= 0:
        return
    answers = []
    lock = threading.Lock()

    def read():
        c = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
        start = time.monotonic()
        status, body, _ = ask(c, "GET", "/api/v2/" + largest[0], "", cookie)
        with lock:
            answers.append((status, len(body), time.monotonic() - start))

    before = live.resident_kib(pid)
    peak = before
    # The kernel's peak (VmHWM) starts again from here, so a peak between two samples counts too.
    try:
        with open(f"/proc/{pid}/clear_refs", "w") as f:
            f.write("5")
    except OSError:
        pass
    threads = [threading.Thread(target=read) for _ in range(args.concurrent)]
    for t in threads:
        t.start()
    while any(t.is_alive() for t in threads):
        peak = max(peak, live.resident_kib(pid))
        time.sleep(0.01)
    peak = max(peak, live.status_kib(pid, "VmHWM"))
    after = live.resident_kib(pid)
    shown = sorted({(st, n) for st, n, _ in answers})
    print(f"{args.concurrent} reads at once of /{largest[0]}: answered {shown}, slowest "
          f"{max(t for _, _, t in answers):.2f} s; calder's memory {before / 1024:.1f} -> peak {peak / 1024:.1f} "
          f"(+{(peak - before) / 1024:.1f} MB) -> {after / 1024:.1f} MB")


def start_stack(build, who):
    """./run.sh on the build in a scratch folder: the folder, the run, its output and the ports'
    environment (free ports unless the environment names them)."""
    scratch = tempfile.mkdtemp(prefix=who + "-")
    # nginx's workers keep bodies above their buffer in the root's var/lib/nginx/body.
    os.chmod(scratch, 0o755)
    web, tls, http_port, ws = live.free_ports(4)
    env = {"ZEK_RUN_WEB_PORT": str(web), "ZEK_RUN_TLS_PORT": str(tls), "ZEK_RUN_HTTP_PORT": str(http_port),
           "ZEK_RUN_WS_PORT": str(ws)}
    env.update({k: os.environ[k] for k in env if os.environ.get(k)})
    if not os.environ.get("ZEK_RUN_SERIALD_SOCKET"):
        env["ZEK_RUN_SERIALD_SOCKET"] = f"@/{who}-{os.getpid()}/seriald/server"
    run, _, _, out = live.start_run(os.path.abspath(build), scratch, 1, 2000, extra_env=env)
    return scratch, run, out, env


def first_login(root, port, password, who):
    """Logs the administrator in with make-root's password and changes it to `password`, as the API
    asks first: the connection, the session's cookie and a login(password) that gives a cookie."""
    with open(os.path.join(root, "etc", "calder", "calder.conf")) as f:
        first = re.search(r"^admin_password = (.*)$", f.read(), re.M).group(1)
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=120)

    def login(text):
        status, _, cookie = ask(conn, "POST", "/api/v2/openparams/doLogin",
                                json.dumps({"user": "admin", "password": text}))
        if status != 200:
            sys.exit(f"{who}: the administrator's login failed ({status})")
        return status, None, cookie

    cookie = login(first)[2].split(";")[0]
    change = json.dumps({"admin": {"old": first, "new": password, "confirm": password}})
    if ask(conn, "PUT", "/api/v2/config/settings/users", change, cookie)[0] != 200:
        sys.exit(f"{who}: the password change failed")
    return conn, cookie, login


def retries(args, port, cookie, pid):
    """/k/L, then --retries adds of /k with a list L of --entries entries."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
    leaf = json.dumps({"/k/L": {"description": "d", "x-permission": {"admin": ["GET"]},
                                "properties": {"a": {"field": args.field}}}}, separators=(",", ":"))
    status, body, _ = ask(conn, "POST", "/api/v2/config/parameters", leaf, cookie)
    if status != 200:
        sys.exit(f"template-store: /k/L refused ({status} {body[:200]})")
    _, first, _ = ask(conn, "GET", "/api/v2/k/L", "", cookie)
    outer = json.dumps({"/k": {"description": "d", "x-permission": {"admin": ["GET"]}, "properties": {
        "L": {f"e{i}": {"field": args.field} for i in range(args.entries)}}}}, separators=(",", ":"))
    before = live.resident_kib(pid)
    answers = {}
    start = time.monotonic()
    for _ in range(args.retries):
        status, body, _ = ask(conn, "POST", "/api/v2/config/parameters", outer, cookie)
        answers.setdefault((status, body.strip()[:100]), [0])[0] += 1
    wall = time.monotonic() - start
    after = live.resident_kib(pid)
    status, last, _ = ask(conn, "GET", "/api/v2/k/L", "", cookie)
    shown = "; ".join(f"{n[0]} x {st} {text}" for (st, text), n in answers.items())
    print(f"{args.retries} adds of /k ({args.entries} entries in L) in {wall:.1f} s: {shown}")
    print(f"GET /api/v2/k/L: {len(first)} bytes before, {status} with {len(last)} bytes after, "
          f"{'the same' if last == first else 'CHANGED'}; calder's memory {before / 1024:.1f} -> "
          f"{after / 1024:.1f} MB ({(after - before) / 1024:+.1f} MB)")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sessions", type=int, default=6)
    ap.add_argument("--adds", type=int, default=300)
    ap.add_argument("--size", type=int, default=250000)
    ap.add_argument("--entries", type=int, default=1)
    ap.add_argument("--field", default="#/basic/Receiver/Information/Model")
    ap.add_argument("--event-bytes", type=int, default=0)
    ap.add_argument("--nest", action="store_true")
    ap.add_argument("--refs", type=int, default=0)
    ap.add_argument("--gets", type=int, default=0)
    ap.add_argument("--logout", action="store_true")
    ap.add_argument("--rounds", type=int, default=1)
    ap.add_argument("--chain", type=int, default=0)
    ap.add_argument("--concurrent", type=int, default=0)
    ap.add_argument("--retries", type=int, default=0)
    ap.add_argument("--build", default="build/release")
    args = ap.parse_args()
    scratch, run, out, env = start_stack(args.build, "template-store")
    root = os.path.join(scratch, "root")
    try:
        port = flood.await_web(run, out, 300)
        password = "store-bench-pw"
        conn, cookie, login = first_login(root, port, password, "template-store")
        pid = calder_pid(root)
        if args.event_bytes > 0:
            status, body, _ = ask(conn, "PUT", "/api/v2/par/events",
                                  json.dumps({"description": "e" * args.event_bytes}), cookie.split(";")[0])
            if status != 200:
                sys.exit(f"template-store: the Free Event value was refused ({status} {body[:200]})")
        store = os.path.join(root, "home", "root", "config", "calder", "templates_params.json")
        before = live.resident_kib(pid)
        if args.retries > 0:
            status, _, cookie = login(password)
            retries(args, port, cookie.split(";")[0], pid)
            return
        if args.chain > 0:
            status, _, cookie = login(password)
            print(f"calder's memory at the start {before / 1024:.1f} MB")
            chain(args, port, cookie.split(";")[0], pid)
            return
        for r in range(args.rounds):
            kept = refused = 0
            cookies = []
            for s in range(args.sessions):
                status, _, cookie = login(password)
                cookie = cookie.split(";")[0]
                own_kept = own_refused = 0
                first_refusal = ""
                names = []
                for i in range(args.adds):
                    nested = args.nest and i > 0
                    field = f"#/template/r{r}s{s}t0" if nested else args.field
                    entries = (args.refs or args.entries) if nested else args.entries
                    status, body, _ = ask(conn, "POST", "/api/v2/config/parameters",
                                          template(f"/r{r}s{s}t{i}", args.size, entries, field), cookie)
                    if status == 200:
                        own_kept += 1
                        names.append(f"r{r}s{s}t{i}")
                    else:
                        own_refused += 1
                        first_refusal = first_refusal or f"{status} {body}"
                if r == 0:
                    print(f"session {s + 1}: {own_kept} answered Success, {own_refused} refused; first refusal: "
                          f"{first_refusal or 'none'}")
                if args.gets > 0 and names:
                    answers = {}
                    for _ in range(args.gets):
                        for name in names:
                            status, body, _ = ask(conn, "GET", "/api/v2/" + name, "", cookie)
                            key = (status, len(body))
                            if key not in answers:
                                answers[key] = body[:60]
                    shown = "; ".join(f"{st} of {n} bytes ({text!r})" for (st, n), text in sorted(answers.items()))
                    print(f"session {s + 1}: {args.gets} reads of each of {len(names)} templates answered {shown}; "
                          f"calder's memory {live.resident_kib(pid) / 1024:.1f} MB "
                          f"(peak {live.status_kib(pid, 'VmHWM') / 1024:.1f} MB)")
                kept += own_kept
                refused += own_refused
                cookies.append(cookie)
            after = live.resident_kib(pid)
            size = os.path.getsize(store) if os.path.exists(store) else 0
            print(f"round {r + 1}, in all: {kept} kept, {refused} refused; calder's memory {before / 1024:.1f} -> "
                  f"{after / 1024:.1f} MB (+{(after - before) / 1024:.1f} MB); templates_params.json "
                  f"{size / 1048576:.2f} MB")
            if args.logout:
                for cookie in cookies:
                    ask(conn, "POST", "/api/v2/openparams/doLogout", "", cookie)
                size = os.path.getsize(store) if os.path.exists(store) else 0
                print(f"round {r + 1}, after the logouts: calder's memory {live.resident_kib(pid) / 1024:.1f} MB; "
                      f"templates_params.json {size / 1048576:.2f} MB")
    finally:
        live.stop_run(run, None, [])
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
