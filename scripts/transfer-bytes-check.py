#!/usr/bin/env python3
"""Checks a running receiver's file transfers as a client meets them.

On the loopback terminal and a logged-in TCP terminal: a put of 100 000 random bytes sent in one
write with its command line (led by CRs, the command escape and a command line) is stored byte for
byte, and a get returns it so. Then, with the loopback terminal holding a put of one name, a put of
that name from the TCP terminal whose file is made of command lines is refused with the
being-written line and changes no setting.

  ./scripts/transfer-bytes-check.py ROOT TCP_PORT LOOP_PORT PASSWORD

with run.sh's root (ZEK_RUN_ROOT, ./scratch/root), its TCP and loopback ports (8002 and 19002) and
the TCP password it printed (ZEK_TCP_PASSWORD chooses it). Prints one line a check and PASS or FAIL.
"""
import os
import random
import socket
import sys
import time

COPY = b"RE01B%p%={copy command response}\r\n"
BUSY = b"ERROR: the file is being written by another transfer\r\n"


class Line:
    def __init__(self, port, password=None):
        self.s = socket.create_connection(("127.0.0.1", port))
        self.s.settimeout(0.2)
        self.buf = b""
        if password is not None:
            self.until(b"Login: ")
            self.s.sendall(b"\r\n")
            self.until(b"Password: ")
            self.s.sendall(password.encode() + b"\r\n")
            self.until(b"Logged in")
            self.until(b"\r\n")
            self.buf = b""

    def read(self):
        try:
            self.buf += self.s.recv(65536)
        except socket.timeout:
            pass

    def until(self, text, limit=60):
        end = time.time() + limit
        while text not in self.buf and time.time() < end:
            self.read()
        return text in self.buf

    def back(self):
        """What came before the answer to a copy, once the terminal answers one: a line sent while
        a transfer runs (or a refused put's time-out has not passed) is not answered."""
        for _ in range(20):
            self.s.sendall(b"%p%copy\r\n")
            if self.until(COPY, 8):
                before = self.buf[: self.buf.index(COPY)]
                self.buf = b""
                return before
        raise SystemExit("the terminal answers no command")

    def ask(self, command):
        self.buf = b""
        self.s.sendall(b"%q%" + command + b"\r\n")
        self.until(b"%q%")
        self.until(b"\r\n")
        return self.buf


def file_bytes(seed):
    r = random.Random(seed)
    lead = b"\r\n\r" + b"\x02" * 128 + b"\x01" * 128 + b"%inj%set,/par/com/c/id,injected\r\n"
    return lead + bytes(r.getrandbits(8) for _ in range(100000 - len(lead)))


def main():
    root, tcp_port, loop_port, password = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    dtp = os.path.join(root, "home/root/dtp")
    ok = True
    for name, port, login in (("loop", loop_port, None), ("tcp", tcp_port, password)):
        line = Line(port, login)
        file = file_bytes(name)
        path = os.path.join(dtp, name + ".bin")
        if os.path.exists(path):
            os.remove(path)
        line.buf = b""
        line.s.sendall(b"%u%put,/" + name.encode() + b".bin:{2,4096}\r\n" + file)
        line.until(b"RE003%u%\r\n")
        end = time.time() + 60
        while time.time() < end and not (
            os.path.exists(path) and not [f for f in os.listdir(dtp) if f.endswith(".dtp-part")]
        ):
            time.sleep(0.1)
        stored = open(path, "rb").read() if os.path.exists(path) else b""
        said = line.back()
        line.s.sendall(b"%g%get,/" + name.encode() + b".bin:{2,4096}\r\n")
        line.until(b"RE003%g%\r\n")
        line.buf = line.buf[line.buf.find(b"RE003%g%\r\n") + 10 :]
        end = time.time() + 60
        while len(line.buf) < len(stored) and time.time() < end:
            line.read()
        got = line.back()
        print(f"{name}: put stored {len(stored)} bytes, as sent: {stored == file}, the client read {said!r}; "
              f"get gave {len(got)} bytes, as stored: {got == file}")
        ok = ok and stored == file and got == file and said == b"RE003%u%\r\n"
        line.s.close()

    tcp = Line(tcp_port, password)
    before = tcp.ask(b"print,/par/com/c/id")
    # The loopback terminal serves one client at a time: the last one may not have gone yet.
    for _ in range(50):
        loop = Line(loop_port)
        loop.s.sendall(b"%h%put,/held.bin:{60,4096}\r\n")
        if loop.until(b"RE003%h%\r\n", 2):
            break
        loop.s.close()
    else:
        raise SystemExit("the loopback terminal stays in use")
    lines = b"%i1%print,/par/com/c/id\r\n%inj%set,/par/com/c/id,injected\r\n%i3%copy\r\n"
    tcp.buf = b""
    tcp.s.sendall(b"%r%put,/held.bin:{2,4096}\r\n" + lines)
    tcp.until(BUSY)
    for _ in range(5):
        tcp.s.sendall(lines)
        time.sleep(0.2)
    said = tcp.back()
    after = tcp.ask(b"print,/par/com/c/id")
    print(f"refused put: the client read {said!r}; /par/com/c/id before {before!r}, after {after!r}")
    ok = ok and said == b"RE003%r%\r\n" + BUSY and before == after
    print("PASS" if ok else "FAIL")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
