#!/usr/bin/env python3
"""Knocks at one door of the receiver and says what answered; status 0 when the door served.

    door-check.py terminal PORT [--password PW]        a TOLK terminal answers a print
    door-check.py put PORT [--password PW] NAME TEXT   a put stores TEXT as NAME
    door-check.py get PORT [--password PW] NAME        a get sends NAME: its bytes on stdout
    door-check.py shell PORT                           the debug shell answers help

A door that does not answer within the time-out, or answers a refusal, ends with status 1 and the
reason (for a get, the terminal's error line) on stdout.
"""

import socket
import sys
import time

LIMIT = 10


class Link:
    def __init__(self, port):
        self.socket = socket.create_connection(("127.0.0.1", port), timeout=LIMIT)
        self.received = b""

    def read_until(self, text, limit=LIMIT):
        end = time.monotonic() + limit
        while text not in self.received:
            if time.monotonic() > end:
                raise TimeoutError(f"no {text!r}: {self.received[-200:]!r}")
            self.socket.settimeout(max(0.05, end - time.monotonic()))
            chunk = self.socket.recv(65536)
            if not chunk:
                raise ConnectionError(f"closed before {text!r}: {self.received[-200:]!r}")
            self.received += chunk
        at = self.received.index(text) + len(text)
        before, self.received = self.received[:at], self.received[at:]
        return before

    def read_quiet(self, quiet):
        """What comes until nothing has come for `quiet` seconds (or the peer closes)."""
        got = self.received
        self.received = b""
        self.socket.settimeout(quiet)
        while True:
            try:
                chunk = self.socket.recv(65536)
            except socket.timeout:
                return got
            if not chunk:
                return got
            got += chunk

    def login(self, password):
        if password is None:
            return
        self.read_until(b"Login: ")
        self.socket.sendall(b"\r\n")
        self.read_until(b"Password: ")
        self.socket.sendall(password.encode() + b"\r\n")
        self.read_until(b"Logged in")

    def ask(self, command, tag="t"):
        self.socket.sendall(f"%{tag}%{command}\r\n".encode())
        marker = f"%{tag}%".encode()
        reply = self.read_until(marker)
        return reply[-len(marker) - 5:-len(marker) - 3]


def main():
    args = sys.argv[1:]
    password = None
    if "--password" in args:
        at = args.index("--password")
        password = args[at + 1]
        del args[at:at + 2]
    what, port, rest = args[0], int(args[1]), args[2:]
    try:
        link = Link(port)
        if what == "shell":
            link.socket.sendall(b"help\n")
            link.read_until(b"Available commands:")
            return 0
        link.login(password)
        if what == "terminal":
            answer = link.ask("print,/par/rcv/model")
            print(answer.decode(errors="replace"))
            return 0 if answer == b"RE" else 1
        if what == "put":
            name, text = rest
            link.socket.sendall(f"%p%put,{name}:{{1,4096}}\r\n".encode() + text.encode())
            link.read_until(b"%p%")
            # Stored once the client has been quiet for the put's time-out: whatever the terminal
            # says meanwhile is a refusal.
            said = link.read_quiet(3)
            if b"ERROR" in said:
                print(said.decode(errors="replace").strip())
                return 1
            return 0
        if what == "get":
            (name,) = rest
            link.socket.sendall(f"%g%get,{name}:{{1,4096}}\r\n".encode())
            link.read_until(b"%g%")
            got = link.read_quiet(3)
            sys.stdout.write(got.decode(errors="replace"))
            return 1 if b"ERROR: " in got else 0
    except (OSError, TimeoutError, ConnectionError) as e:
        print(f"{what} {port}: {e}")
        return 1
    print(f"unknown door {what}")
    return 2


if __name__ == "__main__":
    sys.exit(main())
