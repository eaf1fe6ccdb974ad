#!/usr/bin/env python3
"""What strangers without a login can make the front web server hold in unfinished request heads,
or in unfinished TLS handshakes.

Against a running stack (./run.sh, or a test's): --addresses loopback addresses (127.0.0.2 on, past
127.0.0.255 into 127.0.1.0 and on; --processes shares them out among that many processes) open
--each connections each, in turn to each --port given, each sending "GET /api/v2/par/position
HTTP/1.1", a Host line and then header lines of --line bytes up to --head-bytes in all (a list
"31000,4000" takes its sizes in turn), the last of them left unfinished; each connection then
stays quiet. With --hello, each sends a TLS ClientHello in place of the head: its first N bytes
(a list "60,5,whole" takes them in turn, "whole" the whole record), and stays quiet, reading what
the server sends ("0": nothing at all). One that the server answers or ends (a head too large, its
client_header_timeout) is opened again a second later. Every --every seconds it looks at nginx's
workers (the children of the pid in --nginx-pid): the growth of their resident memory since the
start, summed (all of it, and the anonymous part, RssAnon), and the administrator on 127.0.0.1
logs in, each try with a 10-s limit: to the configuration pages (digest, --pages-port and
--password) and, with --api-password, to the API's doLogin on --api-port (the first --port unless
given) and on --https-port over TLS (--login-limit seconds each, 10). With --after, it looks once more that many seconds after the
strangers have gone. With --stay N, half-way through N clients on the plain port (and N on
--https-port) make one request each and stay open, idle, past that last look: what they hold keeps
an allocator from giving back what the strangers took below it. Prints one JSON line: the most growth at any look (bytes; _anon the
anonymous part), the growth left --after seconds after the end, the looks, the logins asked,
answered, answered within --within seconds, and the slowest (seconds), and the strangers'
connections opened, answered by the server and held at the last look (head sent, not answered),
and the most held at any look. With --until-held N the looks go on past --seconds until one sees
N held, for --until-limit seconds in all at the most (180).

    scripts/bench/head-hold.py --port 8080 [--port 8090] --nginx-pid ROOT/var/run/nginx.pid [--api-password PASSWORD]
        [--pages-port 8090 --password PAGES_PASSWORD] [--addresses 128] [--each 64] [--head-bytes 31000]
        [--seconds 40]
    scripts/bench/head-hold.py --port 8443 --hello 60 --addresses 1 --each 8192 --nginx-pid ROOT/var/run/nginx.pid \
        --api-port 8080 --https-port 8443 --api-password PASSWORD --seconds 60 --every 3 --after 60
"""

import argparse
import importlib.util
import ipaddress
import json
import os
import resource
import socket
import ssl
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


def client_hello():
    """A TLS client's first record, as Python's own client sends it (a fresh key share each call)."""
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    tls = ssl._create_unverified_context().wrap_bio(incoming, outgoing, server_hostname="localhost")
    try:
        tls.do_handshake()
    except ssl.SSLWantReadError:
        pass
    return outgoing.read()


def hello(part):
    record = client_hello()
    return record if part == "whole" else record[:int(part)]


def helper(plan, keep_reading):
    """A child process that runs its share of the strangers until its stop pipe closes, then writes
    the connections it opened and had answered: (the stop pipe's end, the counts' end)."""
    stop_read, stop_write = os.pipe()
    counts_read, counts_write = os.pipe()
    if os.fork() == 0:
        os.close(stop_write)
        os.close(counts_read)
        strangers = body_hold.Strangers(plan, float("inf"), keep_reading=keep_reading)
        thread = threading.Thread(target=strangers.run)
        thread.start()
        os.read(stop_read, 1)
        strangers.stop = True
        thread.join()
        os.write(counts_write, f"{strangers.opened} {strangers.refused}".encode())
        os._exit(0)
    os.close(stop_read)
    os.close(counts_write)
    return stop_write, counts_read


def stay(count, port, https_port):
    """`count` connections to the plain port (and as many to the HTTPS port) that make one request
    each and stay open, idle: what a client that comes in the middle of a flood leaves behind."""
    conns = []
    for _ in range(count):
        for tls in ([False, True] if https_port else [False]):
            try:
                conn = socket.create_connection(("127.0.0.1", https_port if tls else port), timeout=10)
                if tls:
                    conn = ssl._create_unverified_context().wrap_socket(conn, server_hostname="localhost")
                conn.sendall(b"OPTIONS / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                conn.recv(4096)
                conns.append(conn)
            except OSError:
                pass
    return conns


def grown(master, before, field):
    return sum(max(0, body_hold.resident(pid, field) - before.get(pid, 0)) for pid in body_hold.workers(master))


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
    parser.add_argument("--hello", default="")
    parser.add_argument("--api-port", type=int, default=0)
    parser.add_argument("--https-port", type=int, default=0)
    parser.add_argument("--within", type=float, default=2)
    parser.add_argument("--after", type=float, default=0)
    parser.add_argument("--processes", type=int, default=1)
    parser.add_argument("--stay", type=int, default=0)
    parser.add_argument("--login-limit", type=float, default=10)
    parser.add_argument("--until-held", type=int, default=0)
    parser.add_argument("--until-limit", type=float, default=180)
    options = parser.parse_args()
    wanted = options.addresses * options.each + 256
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < wanted:
        try:
            # Root may raise the hard limit too.
            resource.setrlimit(resource.RLIMIT_NOFILE, (wanted, max(hard, wanted)))
        except (ValueError, OSError):
            resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, max(wanted, soft)), hard))
    with open(options.nginx_pid) as f:
        master = int(f.read().strip())
    if options.hello:
        heads = [hello(part) for part in options.hello.split(",")]
    else:
        heads = [head(int(n), options.line) for n in options.head_bytes.split(",")]
    plan = []
    for a in range(options.addresses):
        for _ in range(options.each):
            n = len(plan)
            plan.append((options.port[n % len(options.port)], str(ipaddress.IPv4Address("127.0.0.2") + a),
                         heads[n // len(options.port) % len(heads)], 0))
    before = {pid: body_hold.resident(pid) for pid in body_hold.workers(master)}
    before_anon = {pid: body_hold.resident(pid, "RssAnon") for pid in body_hold.workers(master)}
    # body-hold's strangers with no body: each sends its head and stays quiet; a TLS stranger reads
    # the server's flight and stays. With --processes, the others take their share of the addresses.
    helpers = [helper(plan[i::options.processes], bool(options.hello)) for i in range(1, options.processes)]
    strangers = body_hold.Strangers(plan[::options.processes], float("inf"), keep_reading=bool(options.hello))
    thread = threading.Thread(target=strangers.run)
    thread.start()
    print("holding", flush=True)
    logins = []
    if options.pages_port:
        logins.append(lambda: body_hold.pages_login(options.pages_port, options.password))
    if options.api_password:
        logins.append(lambda: body_hold.api_login(options.api_port or options.port[0], options.api_password,
                                                  limit=options.login_limit))
    if options.api_password and options.https_port:
        logins.append(lambda: body_hold.api_login(options.https_port, options.api_password, tls=True,
                                                  limit=options.login_limit))
    most, most_anon, looks, asked, answered, within, slowest, held = 0, 0, 0, 0, 0, 0, 0.0, 0
    most_held = 0
    stayed = []
    start = time.monotonic()
    # A loaded machine sends the strangers' heads slowly: with --until-held the looks go on until
    # one sees that many held (or --until-limit seconds have gone).
    while time.monotonic() - start < options.seconds or (
            most_held < options.until_held and time.monotonic() - start < options.until_limit):
        time.sleep(options.every)
        if options.stay and not stayed and time.monotonic() - start >= options.seconds / 2:
            stayed = stay(options.stay, options.api_port or options.port[0], options.https_port)
        most = max(most, grown(master, before, "VmRSS"))
        most_anon = max(most_anon, grown(master, before_anon, "RssAnon"))
        looks += 1
        held = sum(1 for entry in strangers.held.copy().values() if not entry[0])
        most_held = max(most_held, held)
        for login in logins:
            ok, took = timed(login)
            asked += 1
            answered += ok
            within += ok and took <= options.within
            slowest = max(slowest, took)
    strangers.stop = True
    thread.join()
    opened, refused = strangers.opened, strangers.refused
    # All told first: each helper holds the pipes of those made before it.
    for stop, _ in helpers:
        os.close(stop)
    for _, counts in helpers:
        with os.fdopen(counts) as f:
            theirs = f.read().split()
        opened += int(theirs[0]) if theirs else 0
        refused += int(theirs[1]) if theirs else 0
    report = {"most_grown": most, "most_grown_anon": most_anon, "looks": looks, "logins_asked": asked,
              "logins_answered": answered, "logins_within": within, "slowest_login_s": round(slowest, 3),
              "opened": opened, "answered": refused, "held_at_last_look": held, "most_held_at_a_look": most_held}
    if options.after:
        time.sleep(options.after)
        report["left_after"] = grown(master, before, "VmRSS")
        report["left_after_anon"] = grown(master, before_anon, "RssAnon")
    for conn in stayed:
        conn.close()
    print(json.dumps(report), flush=True)


if __name__ == "__main__":
    main()
