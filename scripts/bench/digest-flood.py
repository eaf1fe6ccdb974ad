#!/usr/bin/env python3
"""Wrong-password digest logins to the configuration pages, and how many of them orvelle checked.

Against a running stack (./run.sh, whose pages are on ZEK_RUN_ORVELLE_PORT, or a test's): for
--seconds, --clients threads send wrong-password logins to /config/, each asking for a fresh
challenge first and then answering it, round-robin over --addresses loopback source addresses
(127.0.1.2 ...; Linux needs no set-up for them; 127.0.0.1 stays out, for the administrator's
browser), one kept-alive connection per address; --single N more threads do the same from the one
address 127.0.0.2 (or --single-address). With --password, the administrator at 127.0.0.1 logs in once a second meanwhile
(and once before it starts, so that the address is known good). Prints "flooding" once they
run, then one JSON line: the password checks (a 401 that asks again), the logins refused without a
check (401 "Too many failed logins"), other answers, the seconds it ran and the administrator's
logins asked and let in. With --stop-file, it ends earlier once that file exists. With --replay
(and --password), the administrator's first login is captured and the --single threads send it
again after each of their guesses, as one who listened in would; the answers to those replays are
counted apart ("replays": let in, refused).

    scripts/bench/digest-flood.py --port 8090 [--seconds 30] [--addresses 300] [--clients 8] [--single 4]
                                  [--single-address 127.0.0.2] [--password ADMIN_PASSWORD [--replay]]
                                  [--stop-file PATH]
"""

import argparse
import hashlib
import http.client
import json
import os
import re
import threading
import time

REALM = "Meshtra Configuration Tool"
PATH = "/config/"


def address(i):
    n = 256 + 2 + i
    return f"127.0.{n // 256}.{n % 256}"


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


def guess(conn, password, jar=None, captured=None):
    """One challenge and one answer to it: 'ok', 'checked', 'throttled' or 'other'. With `jar` (a
    dict of cookies, as a browser keeps them), both requests send its cookies and the answers'
    Set-Cookie lines go into it."""
    def cookies():
        return {"Cookie": "; ".join(f"{k}={v}" for k, v in jar.items())} if jar else {}

    def keep(reply):
        if jar is not None:
            for line in reply.headers.get_all("Set-Cookie") or []:
                name, _, value = line.split(";")[0].partition("=")
                jar[name.strip()] = value.strip()

    try:
        conn.request("GET", PATH, headers=cookies())
        reply = conn.getresponse()
        reply.read()
        found = re.search(r'nonce="([0-9a-f]+)"', reply.getheader("WWW-Authenticate") or "")
        if reply.status != 401 or not found:
            return "other"
        nonce = found.group(1)
        cnonce = os.urandom(8).hex()
        ha1 = md5(f"admin:{REALM}:{password}")
        ha2 = md5(f"GET:{PATH}")
        response = md5(f"{ha1}:{nonce}:00000001:{cnonce}:auth:{ha2}")
        header = (f'Digest username="admin", realm="{REALM}", nonce="{nonce}", uri="{PATH}", '
                  f'algorithm=MD5, response="{response}", qop=auth, nc=00000001, cnonce="{cnonce}"')
        if captured is not None:
            captured.append(header)
        conn.request("GET", PATH, headers=dict(cookies(), Authorization=header))
        reply = conn.getresponse()
        keep(reply)
        body = reply.read().decode(errors="replace")
        if reply.status == 200:
            return "ok"
        if reply.status != 401:
            return "other"
        return "throttled" if "Too many failed logins" in body else "checked"
    except (OSError, http.client.HTTPException):
        conn.close()
        return "other"


def running(until, stop):
    return time.monotonic() < until and not (stop and os.path.exists(stop))


def replay(conn, header):
    """The captured login sent again: True when it was let in."""
    try:
        conn.request("GET", PATH, headers={"Authorization": header})
        reply = conn.getresponse()
        reply.read()
        return reply.status == 200
    except (OSError, http.client.HTTPException):
        conn.close()
        return False


def flood(port, sources, until, counts, lock, stop="", captured=""):
    conns = [http.client.HTTPConnection("127.0.0.1", port, timeout=30, source_address=(a, 0)) for a in sources]
    mine = {"checked": 0, "throttled": 0, "other": 0, "ok": 0}
    replays = {"let_in": 0, "refused": 0}
    i = 0
    while running(until, stop):
        conn = conns[i % len(conns)]
        mine[guess(conn, "wrong-%d" % i)] += 1
        if captured:
            replays["let_in" if replay(conn, captured) else "refused"] += 1
        i += 1
    for c in conns:
        c.close()
    with lock:
        for k, v in mine.items():
            counts[k] += v
        if captured:
            for k, v in replays.items():
                counts.setdefault("replays", {"let_in": 0, "refused": 0})[k] += v


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--seconds", type=float, default=30)
    parser.add_argument("--addresses", type=int, default=300)
    parser.add_argument("--clients", type=int, default=8)
    parser.add_argument("--single", type=int, default=4)
    parser.add_argument("--password", default="")
    parser.add_argument("--stop-file", default="", help="ends before --seconds once this file exists")
    parser.add_argument("--replay", action="store_true", help="the single threads replay the administrator's login")
    parser.add_argument("--single-address", default="127.0.0.2", help="the one address of the --single threads")
    options = parser.parse_args()
    if options.replay and not options.password:
        raise SystemExit("digest-flood.py: --replay needs --password")
    many = [address(i) for i in range(options.addresses)]
    counts = {"checked": 0, "throttled": 0, "other": 0, "ok": 0}
    lock = threading.Lock()
    start = time.monotonic()
    until = start + options.seconds
    threads = [threading.Thread(target=flood, args=(options.port, many[c::options.clients] or many, until, counts, lock,
                                                     options.stop_file))
               for c in range(options.clients if many else 0)]
    known = {"asked": 0, "logged_in": 0}
    captured = []
    if options.password:
        # The administrator at 127.0.0.1 logs in before the flood, then once a second during it.
        conn = http.client.HTTPConnection("127.0.0.1", options.port, timeout=10)
        if guess(conn, options.password, captured=captured) != "ok":
            raise SystemExit("digest-flood.py: the administrator's password does not log in")
    replayed = captured[0] if options.replay else ""
    threads += [threading.Thread(target=flood, args=(options.port, [options.single_address], until, counts, lock, options.stop_file,
                                                     replayed))
                for _ in range(options.single)]
    for t in threads:
        t.start()
    print("flooding", flush=True)
    if options.password:
        while running(until - 1, options.stop_file):
            known["asked"] += 1
            known["logged_in"] += guess(conn, options.password) == "ok"
            time.sleep(1)
        conn.close()
    for t in threads:
        t.join()
    if options.password:
        counts["known"] = known
    counts["seconds"] = round(time.monotonic() - start, 1)
    print(json.dumps(counts), flush=True)


if __name__ == "__main__":
    main()
