#!/usr/bin/env python3
"""Checks, on a running run.sh stack, that a transfer lasts no longer than Brandel or its client.

Serial line a and the USB device port go onto pseudo-terminals that this script holds (linked as
the root's dev/ttyS1 and dev/ttyGS0, the cable plugged in). Then:
  - a put runs on both lines when Brandel is killed (SIGKILL), and again when it is stopped
    (SIGTERM); run.sh starts it again: both files hold what they held and each line answers a
    command, said with the seconds from the new Brandel's start to the answer;
  - a put refused with a time-out of years (put,/nofile.bin:{4294967295,4096},5): each line's
    command after 5 s of quiet is still the put's, and the line answers once the loopback terminal
    has set its mode (set,/par/dev/<port>/imode,cmd);
  - a put on each line is ended from the loopback terminal (set,/par/dev/<port>/imode,cmd): the
    file stays as it was and the line answers once it has been quiet.

  ./scripts/transfer-restart-check.py ROOT LOOP_PORT

with run.sh's root (ZEK_RUN_ROOT, ./scratch/root) and its loopback port (19002). It changes the
addresses of ser/a and usb/a, and leaves them so. Prints one line a check and PASS or FAIL.
"""
import importlib.util
import os
import pty
import random
import re
import sys
import time
import tty

here = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location("transfer_bytes_check", os.path.join(here, "transfer-bytes-check.py"))
check = importlib.util.module_from_spec(spec)
spec.loader.exec_module(check)

COPY = check.COPY
PAST_END = b"ERROR: the offset lies past the end of the file\r\n"
ENDED = b"ERROR: the transfer was ended on the receiver\r\n"


class Host:
    """A pseudo-terminal whose slave side is linked where Brandel opens the port."""

    def __init__(self, link):
        self.master, slave = pty.openpty()
        tty.setraw(slave)
        os.set_blocking(self.master, False)
        self.slave_name = os.ttyname(slave)
        self.slave = slave
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(self.slave_name, link)
        self.buf = b""

    def send(self, data):
        while data:
            try:
                data = data[os.write(self.master, data):]
            except BlockingIOError:
                time.sleep(0.01)

    def read(self):
        try:
            self.buf += os.read(self.master, 65536)
        except (BlockingIOError, OSError):
            time.sleep(0.02)

    def until(self, text, limit):
        end = time.time() + limit
        while text not in self.buf and time.time() < end:
            self.read()
        return text in self.buf

    def answers_within(self, limit, every=0.5):
        """Sends a copy every `every` s until one is answered; the seconds it took, or None."""
        self.buf = b""
        start = time.time()
        while time.time() - start < limit:
            self.send(b"%p%copy\r\n")
            if self.until(COPY, every):
                return time.time() - start
        return None


def loop_line(port, limit=60):
    end = time.time() + limit
    while time.time() < end:
        try:
            line = check.Line(port)
            if line.ask(b"copy").find(b"copy command response") >= 0:
                return line
            line.s.close()
        except OSError:
            pass
        time.sleep(0.5)
    raise SystemExit("the loopback terminal does not answer")


def brandel_pid(root):
    pid = None
    with open(os.path.join(root, "tmp/run.sh.pids")) as f:
        for row in f:
            name, _, value = row.strip().partition(" ")
            if name == "Brandel":
                pid = int(value)
    return pid


def restarted(root, sig):
    """Ends Brandel with the signal; the pid of the one run.sh then starts, once it has."""
    old = brandel_pid(root)
    os.kill(old, sig)
    end = time.time() + 120
    while time.time() < end and brandel_pid(root) in (old, None):
        time.sleep(0.05)
    return brandel_pid(root)


def main():
    root, loop_port = sys.argv[1], int(sys.argv[2])
    dtp = os.path.join(root, "home/root/dtp")
    settings = os.path.join(root, "home/root/config/TolkConfig.xml")
    hosts = {"ser/a": Host(os.path.join(root, "dev/ttyS1")), "usb/a": Host(os.path.join(root, "dev/ttyGS0"))}
    loop = loop_line(loop_port)
    # Set anew, so that a port that held an earlier run's link opens this one.
    for port, device in ((b"ser/a", b"/dev/ttyS1"), (b"usb/a", b"/dev/ttyGS0")):
        loop.ask(b"set,/par/dev/" + port + b'/addr,""')
        loop.ask(b"set,/par/dev/" + port + b"/addr," + device)
    with open(os.path.join(root, "sys/class/net/usb0/operstate"), "w") as f:
        f.write("up\n")
    # The serial line is opened at start only: a Brandel that started before the link opens it
    # once run.sh has started it again.
    if any(host.answers_within(10) is None for host in hosts.values()):
        restarted(root, 15)
        loop = loop_line(loop_port)
    for port, host in hosts.items():
        if host.answers_within(60) is None:
            raise SystemExit(f"{port} does not answer")
    ok = True

    for sig, what in ((9, "kill"), (15, "stop")):
        kept = {}
        for port, host in hosts.items():
            name = port.replace("/", "_") + ".keep"
            kept[name] = random.Random(name + what).randbytes(5000)
            with open(os.path.join(dtp, name), "wb") as f:
                f.write(kept[name])
            host.buf = b""
            host.send(b"%k%put,/" + name.encode() + b":{300,4096}\r\n" + b"x" * 50)
            ok = host.until(b"RE003%k%\r\n", 30) and ok
        # A set of the same value saves the settings as they are, the transfers' lines included.
        ident = re.sub(rb"^RE[0-9A-F]{3}%q% ?|\r\n$", b"", loop.ask(b"print,/par/com/c/id"))
        loop.ask(b"set,/par/com/c/id," + (ident or b'""'))
        end = time.time() + 30
        while time.time() < end and not all((":/" + n + ":") in open(settings).read() for n in kept):
            time.sleep(0.2)
        stored = all((":/" + n + ":") in open(settings).read() for n in kept)
        new = restarted(root, sig)
        started = time.time()
        for port, host in hosts.items():
            took = host.answers_within(60 - (time.time() - started))
            took = None if took is None else time.time() - started
            name = port.replace("/", "_") + ".keep"
            same = open(os.path.join(dtp, name), "rb").read() == kept[name]
            print(f"{what}: the settings held the line: {stored}; after the start of Brandel {new}, {port} "
                  f"answered after {'never' if took is None else f'{took:.1f} s'}; its file as before: {same}")
            ok = ok and stored and took is not None and same
        loop = loop_line(loop_port)

    for port, host in hosts.items():
        host.buf = b""
        host.send(b"%n%put,/nofile.bin:{4294967295,4096},5\r\n")
        told = host.until(PAST_END, 30)
        time.sleep(5)
        host.buf = b""
        host.send(b"%p%copy\r\n")
        held = not host.until(COPY, 5)
        reply = loop.ask(b"set,/par/dev/" + port.encode() + b"/imode,cmd")
        took = host.answers_within(30, every=3)
        print(f"refused put with a time-out of years on {port}: told {told}; a command after 5 s of quiet "
              f"still the put's: {held}; answered after the loopback terminal's set ({reply!r}): "
              f"{'never' if took is None else f'after {took:.1f} s'}")
        ok = ok and told and held and took is not None

    for port, host in hosts.items():
        name = port.replace("/", "_") + ".keep"
        before = open(os.path.join(dtp, name), "rb").read()
        host.buf = b""
        host.send(b"%k%put,/" + name.encode() + b":{300,4096}\r\n" + b"x" * 50)
        host.until(b"RE003%k%\r\n", 30)
        time.sleep(0.5)
        reply = loop.ask(b"set,/par/dev/" + port.encode() + b"/imode,cmd")
        told = host.until(ENDED, 30)
        # What the client sends for the put is dropped until it has been quiet for 2 s.
        took = host.answers_within(30, every=3)
        same = open(os.path.join(dtp, name), "rb").read() == before
        print(f"a put on {port} ended from the loopback terminal ({reply!r}): told {told}; answered after "
              f"{'never' if took is None else f'{took:.1f} s'}; its file as before: {same}")
        ok = ok and told and took is not None and same
    print("PASS" if ok else "FAIL")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
