#!/usr/bin/env python3
"""What a serial terminal whose host stops reading, or reads slowly, costs everyone else.

Starts ./run.sh (set ZEK_RUN_NO_BUILD=1 to skip its build) with serial line a on a pseudo-terminal
linked as <root>/dev/ttyS1, subscribed to about 700 B/s of receiver messages:

  em,/cur/term,/msg/rvs/{PV:0.05,rS:0.05,SS:1,XS:1,GE:1,NE:1},nmea/{GGA:0.05,GSV:0.05,RMC:0.05}

the loopback terminal to em,/cur/term,/msg/rvs/PV:1 and a logged-in TCP terminal to the RTCM 3
stream em,/cur/term,/msg/rtcm3/{1006,1033,1077,1087}. Then three phases of --phase seconds each
(90): the host reads everything ("before"), reads nothing ("stall"), and reads 300 B/s ("slow").
For each phase it prints the PV lines the loopback terminal got from +10 s to the phase's end,
and how much the RTCM 3 stream and the SBF log (~/log/internal/sbf) grew, also as a share of
"before"; then the lines Brandel logged about the serial line.

  scripts/bench/serial-stall.py [--phase SECONDS]

with run.sh's environment (ZEK_RUN_ROOT, ZEK_RUN_LOOP_PORT, ZEK_RUN_TCP_PORT ...; a second copy
of run.sh gets its own, as in a helper's env file). The serial line's device setting is put back
as it was when run.sh has stopped.
"""
import argparse
import os
import re
import signal
import socket
import subprocess
import sys
import threading
import time


HERE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
COPY = b"RE01B%p%={copy command response}\r\n"
SERIAL_SUBSCRIPTION = (b"em,/cur/term,/msg/rvs/{PV:0.05,rS:0.05,SS:1,XS:1,GE:1,NE:1},"
                       b"nmea/{GGA:0.05,GSV:0.05,RMC:0.05}\r\n")


class Counter:
    """Receiver-message frames and other bytes of one terminal, with their arrival times."""

    def __init__(self):
        self.buf = b""
        self.pv = []      # arrival time of each PV frame
        self.bytes = []   # (time, count) of each read
        self.lock = threading.Lock()

    def feed(self, data):
        now = time.monotonic()
        with self.lock:
            self.bytes.append((now, len(data)))
            self.buf += data
            while len(self.buf) >= 5:
                if self.buf[:2] in (b"RE", b"ER") or self.buf[:1] == b"$":
                    end = self.buf.find(b"\r\n")
                    if end < 0:
                        break
                    self.buf = self.buf[end + 2:]
                    continue
                try:
                    length = int(self.buf[2:5], 16)
                except ValueError:
                    self.buf = self.buf[1:]
                    continue
                if len(self.buf) < 6 + length:
                    break
                if self.buf[:2] == b"PV":
                    self.pv.append(now)
                self.buf = self.buf[6 + length:]

    def pv_between(self, start, end):
        with self.lock:
            return sum(1 for t in self.pv if start <= t < end)

    def bytes_between(self, start, end):
        with self.lock:
            return sum(n for t, n in self.bytes if start <= t < end)


def connect(port):
    for _ in range(600):
        try:
            return socket.create_connection(("127.0.0.1", port), timeout=1)
        except OSError:
            time.sleep(0.5)
    raise SystemExit(f"nothing accepts on 127.0.0.1:{port}")


def read_until(sock, text, limit=60):
    buf = b""
    end = time.monotonic() + limit
    sock.settimeout(0.5)
    while text not in buf and time.monotonic() < end:
        try:
            got = sock.recv(65536)
            if not got:
                break
            buf += got
        except socket.timeout:
            pass
    return text in buf


def pump(sock, counter, stop):
    sock.settimeout(0.5)
    while not stop.is_set():
        try:
            got = sock.recv(65536)
            if not got:
                return
            counter.feed(got)
        except socket.timeout:
            pass
        except OSError:
            return


def sbf_size(root):
    folder = os.path.join(root, "home/root/log/internal/sbf")
    total = 0
    for base, _, files in os.walk(folder):
        for f in files:
            try:
                total += os.path.getsize(os.path.join(base, f))
            except OSError:
                pass
    return total


def set_serial_device(tolk, device):
    """Sets par.dev.ser.a.addr in the terminal file; the value it had."""
    text = open(tolk).read()
    pattern = re.compile(r"(<ser>\s*<a>(?:(?!</a>)[\s\S])*?<addr)(?:\s*/>|>([^<]*)</addr>)")
    m = pattern.search(text)
    if not m:
        raise SystemExit(f"no par.dev.ser.a.addr in {tolk}")
    old = m.group(2) or ""
    text = text[:m.start()] + m.group(1) + ">" + device + "</addr>" + text[m.end():]
    with open(tolk + ".tmp", "w") as out:
        out.write(text)
    os.chmod(tolk + ".tmp", 0o600)
    os.replace(tolk + ".tmp", tolk)
    return old


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--phase", type=int, default=90, help="seconds of each phase (90)")
    args = parser.parse_args()
    root = os.path.realpath(os.environ.get("ZEK_RUN_ROOT", os.path.join(HERE, "scratch/root")))
    loop_port = int(os.environ.get("ZEK_RUN_LOOP_PORT", "19002"))
    tcp_port = int(os.environ.get("ZEK_RUN_TCP_PORT", "8002"))
    password = os.environ.get("ZEK_TCP_PASSWORD", "serial-stall-" + os.urandom(4).hex())
    tolk = os.path.join(root, "home/root/config/TolkConfig.xml")
    if not os.path.exists(tolk):
        subprocess.run([os.path.join(HERE, "scripts/make-root.sh"), root], check=True, stdout=subprocess.DEVNULL)

    master, slave = os.openpty()
    os.set_blocking(master, False)
    link = os.path.join(root, "dev/ttyS1")
    os.makedirs(os.path.dirname(link), exist_ok=True)
    if os.path.lexists(link):
        os.remove(link)
    os.symlink(os.ttyname(slave), link)
    old_device = set_serial_device(tolk, "/dev/ttyS1")

    env = dict(os.environ, ZEK_TCP_PASSWORD=password)
    log_path = os.path.join(root, "tmp/Brandel.log")
    log_start = os.path.getsize(log_path) if os.path.exists(log_path) else 0
    out = open(os.path.join(root, "..", "serial-stall-run.out"), "w")
    run = subprocess.Popen([os.path.join(HERE, "run.sh")], cwd=HERE, env=env, stdout=out, stderr=subprocess.STDOUT,
                           start_new_session=True)
    stop = threading.Event()
    try:
        # run.sh prints its notes once everything is up.
        for _ in range(3600):
            if run.poll() is not None:
                raise SystemExit(f"run.sh ended ({run.returncode}); see {out.name}")
            if "run.sh: calder" in open(out.name).read():
                break
            time.sleep(0.5)
        else:
            raise SystemExit("run.sh did not get ready")

        serial_in = bytearray()
        mode = {"now": "read"}

        def host():
            budget = 0.0
            last = time.monotonic()
            while not stop.is_set():
                now = time.monotonic()
                if mode["now"] == "slow":
                    budget = min(budget + 300 * (now - last), 300)
                    want = int(budget)
                else:
                    budget = 0.0
                    want = 1 << 16 if mode["now"] == "read" else 0
                last = now
                if want > 0:
                    try:
                        got = os.read(master, want)
                        serial_in.extend(got)
                        budget -= len(got)
                    except BlockingIOError:
                        pass
                time.sleep(0.02 if mode["now"] == "read" else 0.1)

        threading.Thread(target=host, daemon=True).start()
        # The serial terminal answers, then takes its subscription.
        for _ in range(30):
            os.write(master, b"%p%copy\r\n")
            time.sleep(1)
            if COPY in serial_in:
                break
        else:
            raise SystemExit("the serial terminal answers nothing")
        os.write(master, SERIAL_SUBSCRIPTION)

        loop = connect(loop_port)
        loop.sendall(b"%p%copy\r\n")
        if not read_until(loop, COPY):
            raise SystemExit("the loopback terminal answers nothing")
        loop.sendall(b"em,/cur/term,/msg/rvs/PV:1\r\n")
        tcp = connect(tcp_port)
        read_until(tcp, b"Login: ")
        tcp.sendall(b"\r\n")
        read_until(tcp, b"Password: ")
        tcp.sendall(password.encode() + b"\r\n")
        if not read_until(tcp, b"Logged in"):
            raise SystemExit("the TCP login failed")
        tcp.sendall(b"em,/cur/term,/msg/rtcm3/{1006,1033,1077,1087}\r\n")
        pv, rtcm = Counter(), Counter()
        threading.Thread(target=pump, args=(loop, pv, stop), daemon=True).start()
        threading.Thread(target=pump, args=(tcp, rtcm, stop), daemon=True).start()

        time.sleep(10)
        phases = []
        for name in ("before", "stall", "slow"):
            if name == "slow":
                # What the stall left queued drains first.
                mode["now"] = "read"
                time.sleep(10)
            mode["now"] = {"before": "read", "stall": "none", "slow": "slow"}[name]
            start, sbf0, serial0 = time.monotonic(), sbf_size(root), len(serial_in)
            time.sleep(args.phase)
            end = time.monotonic()
            phases.append((name, pv.pv_between(start + 10, end), rtcm.bytes_between(start, end),
                           sbf_size(root) - sbf0, len(serial_in) - serial0))
        mode["now"] = "read"

        print(f"phases of {args.phase} s; PV lines from +10 s to the end (at most {args.phase - 10} at PV:1)")
        print(f"{'phase':8} {'PV lines':>9} {'RTCM 3 bytes':>13} {'':>6} {'SBF log bytes':>14} {'':>6} "
              f"{'serial read':>12}")
        base = phases[0]
        for name, lines, rtcm_bytes, sbf, serial_bytes in phases:
            share = lambda v, b: f"{100 * v / b:5.0f}%" if b else "     -"
            print(f"{name:8} {lines:9} {rtcm_bytes:13} {share(rtcm_bytes, base[2])} {sbf:14} "
                  f"{share(sbf, base[3])} {serial_bytes:12}")
        log = open(log_path, errors="replace").read()[log_start:] if os.path.exists(log_path) else ""
        said = [l for l in log.splitlines()
                if re.search(r"ser_a|ttyS1|queue full|Failed to write complete", l)
                and re.search(r"output|moved|moves|Failed|dropped|queue full", l)]
        print(f"Brandel's lines about the serial line and dropped input ({len(said)}):")
        for line in said[:20]:
            print("  " + line[:240])
    finally:
        stop.set()
        try:
            os.killpg(run.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            run.wait(120)
        except subprocess.TimeoutExpired:
            os.killpg(run.pid, signal.SIGKILL)
            run.wait()
        set_serial_device(tolk, old_device)
        if os.path.islink(link):
            os.remove(link)
        os.close(master)
        os.close(slave)


if __name__ == "__main__":
    sys.exit(main())
