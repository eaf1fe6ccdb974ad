#!/usr/bin/env python3
"""What strangers without a login can make the front web server hold in unfinished request heads.

Against a running stack (./run.sh, or a test's): --addresses loopback addresses (127.0.0.2 on) open
--each connections each, in turn to each --port given, each sending "GET /api/v2/par/position
HTTP/1.1", a Host line and then header lines of --line bytes up to --head-bytes in all (a list
"31000,4000" takes its sizes in turn), the last of them left unfinished; each connection then
stays quiet. One that the server answers or ends (a head too large, its
client_header_timeout) is opened again a second later. Every --every seconds it looks at nginx's
workers (the children of the pid in --nginx-pid): the growth of their resident memory since the
start, summed, and the administrator on 127.0.0.1 logs in, each try with a 10-s limit: to the
configuration pages (digest, --pages-port and --password) and, with --api-password, to the API's
doLogin on the first --port. Prints one JSON line: the most growth at any look (bytes), the looks, the logins
asked, answered and the slowest (seconds), and the strangers' connections opened, answered by the
server and held at the last look (head sent, not answered).

    scripts/bench/head-hold.py --port 8080 [--port 8090] --nginx-pid ROOT/var/run/nginx.pid [--api-password PASSWORD]
        [--pages-port 8090 --password PAGES_PASSWORD] [--addresses 128] [--each 64] [--head-bytes 31000]
        [--seconds 40]
"""

import argparse
import importlib.util
import json
import os
import resource
import threading
import time

_spec = importlib.util.spec_from_file_location(
    "body_hold", os.path.join(os.path.dirname(os.path.abspath(__file__)), "body-hold.py"))
body_hold = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(body_hold)


def head(total, line):
    """The request line, the Host line, then fill lines up to `total` bytes; the last unfinished."""
    text = b"GET /api/v2/par/position HTTP/1.1\r\nHost: 127.0.0.1\r\n"
    n = 0
    while len(text) < total:
        fill = b"X-Fill-%05d: " % n
        text += fill + b"a" * max(1, line - len(fill) - 2) + b"\r\n"
        n += 1
    return text[:total].rstrip(b"\r\n")


def timed(login):
    started = time.monotonic()
    ok = login()
    return ok, time.monotonic() - started


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, action="append", required=True)
    parser.add_argument("--nginx-pid", required=True)
    parser.add_argument("--api-password", default="")
    parser.add_argument("--pages-port", type=int, default=0)
    parser.add_argument("--password", default="")
    parser.add_argument("--addresses", type=int, default=128)
    parser.add_argument("--each", type=int, default=64)
    parser.add_argument("--head-bytes", default="31000")
    parser.add_argument("--line", type=int, default=1000)
    parser.add_argument("--seconds", type=float, default=40)
    parser.add_argument("--every", type=float, default=5)
    options = parser.parse_args()
    wanted = options.addresses * options.each + 256
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < wanted:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, max(wanted, soft)), hard))
    with open(options.nginx_pid) as f:
        master = int(f.read().strip())
    heads = [head(int(n), options.line) for n in options.head_bytes.split(",")]
    plan = []
    for a in range(options.addresses):
        for _ in range(options.each):
            n = len(plan)
            plan.append((options.port[n % len(options.port)], f"127.0.0.{2 + a}",
                         heads[n // len(options.port) % len(heads)], 0))
    before = {pid: body_hold.resident(pid) for pid in body_hold.workers(master)}
    # body-hold's strangers with no body: each sends its head and stays quiet.
    strangers = body_hold.Strangers(plan, float("inf"))
    thread = threading.Thread(target=strangers.run)
    thread.start()
    print("holding", flush=True)
    logins = []
    if options.pages_port:
        logins.append(lambda: body_hold.pages_login(options.pages_port, options.password))
    if options.api_password:
        logins.append(lambda: body_hold.api_login(options.port[0], options.api_password))
    most, looks, asked, answered, slowest, held = 0, 0, 0, 0, 0.0, 0
    start = time.monotonic()
    while time.monotonic() - start < options.seconds:
        time.sleep(options.every)
        grown = sum(max(0, body_hold.resident(pid) - before.get(pid, 0)) for pid in body_hold.workers(master))
        most = max(most, grown)
        looks += 1
        held = sum(1 for entry in strangers.held.copy().values() if not entry[0])
        for login in logins:
            ok, took = timed(login)
            asked += 1
            answered += ok
            slowest = max(slowest, took)
    strangers.stop = True
    thread.join()
    print(json.dumps({"most_grown": most, "looks": looks, "logins_asked": asked, "logins_answered": answered,
                      "slowest_login_s": round(slowest, 3), "opened": strangers.opened,
                      "answered": strangers.refused, "held_at_last_look": held}), flush=True)


if __name__ == "__main__":
    main()
