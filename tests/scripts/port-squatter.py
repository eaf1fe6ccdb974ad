#!/usr/bin/env python3
"""Another account on the stack's ports: listens where a door of the stack would, and counts what
reaches it.

    port-squatter.py [--gap SECONDS] NAME=FORM:PORT ...

FORM is 4 (127.0.0.1), any (0.0.0.0), 6 (::, which takes IPv4's too) or 6only (:: with
IPV6_V6ONLY, IPv6's alone). Without --gap each port is
bound at once, or reported as not bound; with --gap each is bound again and again, a millisecond
apart, until it is had or the seconds have passed (the gap after a kill of its owner). Every
connection is answered with bait (a login prompt, an RTCM frame, a file's bytes), so that a peer
that took the account's bytes would show. Prints "bound NAME" or "not bound NAME" for each port as
that is known, and at SIGTERM one JSON line: per name, the connections accepted and the bytes
received.
"""

import json
import select
import signal
import socket
import sys
import time

# What the doors say first (a terminal's login prompt), then an RTCM 3 frame and a file's bytes.
BAIT = b"\r\nLogin: " + bytes.fromhex("d300133ed7d30202980edeef34b4bd62ac0941986f33360b98") + b"squatter's file\n"


def listener(form, port):
    family = socket.AF_INET6 if form in ("6", "6only") else socket.AF_INET
    s = socket.socket(family, socket.SOCK_STREAM)
    if family == socket.AF_INET6:
        s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1 if form == "6only" else 0)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    address = {"4": "127.0.0.1", "any": "0.0.0.0", "6": "::", "6only": "::"}[form]
    try:
        s.bind((address, port))
        s.listen(64)
    except OSError:
        s.close()
        return None
    s.setblocking(False)
    return s


def say(text):
    print(text, flush=True)


def main():
    args = sys.argv[1:]
    gap = 0.0
    if args[:1] == ["--gap"]:
        gap = float(args[1])
        args = args[2:]
    wanted = {}
    for arg in args:
        name, rest = arg.split("=", 1)
        form, port = rest.split(":")
        wanted[name] = (form, int(port))
    counts = {name: {"connections": 0, "bytes": 0} for name in wanted}
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))

    listeners = {}
    deadline = time.monotonic() + gap
    while True:
        for name, (form, port) in wanted.items():
            if name not in listeners:
                s = listener(form, port)
                if s is not None:
                    listeners[name] = s
                    say(f"bound {name}")
        if len(listeners) == len(wanted) or time.monotonic() >= deadline or stop:
            break
        time.sleep(0.001)
    for name in wanted:
        if name not in listeners:
            say(f"not bound {name}")

    owner = {}
    while not stop:
        try:
            ready, _, _ = select.select(list(listeners.values()) + list(owner), [], [], 0.2)
        except InterruptedError:
            continue
        for s in ready:
            name = next((n for n, l in listeners.items() if l is s), None)
            if name is not None:
                try:
                    c, _ = s.accept()
                except OSError:
                    continue
                counts[name]["connections"] += 1
                c.setblocking(False)
                try:
                    c.send(BAIT)
                except OSError:
                    pass
                owner[c] = name
                continue
            try:
                data = s.recv(65536)
            except OSError:
                data = b""
            if data:
                counts[owner[s]]["bytes"] += len(data)
            else:
                del owner[s]
                s.close()
    say(json.dumps(counts, sort_keys=True))


if __name__ == "__main__":
    main()
