#!/usr/bin/env python3
"""Through a running stack of run.sh: the source table print against a caster stand-in's shapes, and
the TCP client port against every door of the board, from the loopback terminal, a TCP terminal and
the web's terminal route. Prints what each check saw; ends non-zero at the first that fails.
Usage: table-and-doors.py ROOT LOOP_PORT TCP_PORT TCP_PASSWORD WEB_BASE COOKIE_JAR"""
import json
import re
import socket
import subprocess
import sys
import threading
import time

FRAME = re.compile(rb"(RE|ER)([0-9A-F]{3})")


def fail(what):
    print(f"FAIL: {what}", flush=True)
    sys.exit(1)


class Terminal:
    """A TOLK terminal over TCP (the loopback one, or a TCP terminal that logs in)."""

    def __init__(self, port, password=None):
        self.sock = socket.create_connection(("127.0.0.1", int(port)), timeout=60)
        self.buf = b""
        if password is not None:
            self._until(lambda: b"Login:" in self.buf)
            self.sock.sendall(b"\r\n")
            self._until(lambda: b"Password:" in self.buf)
            self.sock.sendall(password.encode() + b"\r\n")
            # Logged in once a tagged print answers.
            self.ask("print,/par/rcv/model")
        self.buf = b""

    def _until(self, done, seconds=60):
        deadline = time.monotonic() + seconds
        while not done():
            if time.monotonic() > deadline:
                fail(f"the terminal on {self.sock.getpeername()[1]} gave no answer: {self.buf[-300:]!r}")
            data = self.sock.recv(65536)
            if not data:
                fail("the terminal closed")
            self.buf += data

    def frames(self, tag, end_tag):
        """The answer's frames (status, body, raw bytes) up to the first answer tagged `end_tag`."""
        out = []
        while True:
            m = FRAME.search(self.buf)
            if m is None or len(self.buf) < m.end() + int(m.group(2), 16) + 2:
                self._until(lambda: (lambda f: f is not None and len(self.buf) >= f.end() + int(f.group(2), 16) + 2)(
                    FRAME.search(self.buf)))
                continue
            end = m.end() + int(m.group(2), 16)
            body = self.buf[m.end():end]
            raw, self.buf = self.buf[:end + 2], self.buf[end + 2:]
            if body.startswith(end_tag):
                return out
            if body.startswith(tag):  # else an earlier answer's line
                out.append((m.group(1).decode(), body[len(tag):], raw))

    def close(self):
        self.sock.close()

    def ask(self, command):
        """The answer's lines: a listing ends where the answer to a print sent after it begins."""
        self.sock.sendall(b"%d%" + command.encode() + b"\r\n%e%print,/par/rcv/model\r\n")
        return self.frames(b"%d%", b"%e%")


class Web:
    """The web's terminal route (the API at `base`, logged in with curl's cookie jar), one command
    line a request."""

    def __init__(self, base, jar):
        self.base, self.jar = base, jar

    def ask(self, command):
        base, jar = self.base, self.jar
        answer = subprocess.run(["curl", "-s", "-m", "60", "-b", jar, "-H", "Content-Type: application/json",
                                 "--data-binary", json.dumps(command), f"{base}/receiver/terminal"],
                                capture_output=True, text=True).stdout
        try:
            raw = b"".join(bytes.fromhex(h) for h in json.loads(answer))
        except (ValueError, TypeError):
            fail(f"the web's terminal route answered {answer!r} to {command}")
        out = []
        for m in FRAME.finditer(raw):
            body = raw[m.end():m.end() + int(m.group(2), 16)]
            out.append((m.group(1).decode(), body, raw))
        if not out:
            fail(f"the web's terminal route answered no reply to {command}: {raw!r}")
        return out


def log_since(log_path, at):
    with open(log_path, "rb") as f:
        f.seek(at)
        return f.read().decode(errors="replace")


def main():
    root, loop_port, tcp_port, tcp_password, base, jar = sys.argv[1:7]
    log_path = f"{root}/tmp/Brandel.log"
    # ---- The caster stand-in: each connection gets the next shape; a stream's GET gets nothing. ----
    SHAPES = {
        "404": b"HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\n\r\n<html><head><title>404</title></head>"
               b"<body><h1>Not Found</h1></body></html>\r\n",
        "cut": b"SOURCETABLE 200 OK\r\nContent-Type: text/plain\r\n\r\n"
               b"STR;CUT1;Cut;RTCM 3.2;1005(10);2;GPS;TEST;DEU;50.00;8.00;0;0;cut;none;N;N;0;\r\n",
        "odd": b"SOURCETABLE 200 OK\r\nContent-Type: text/plain\r\n\r\n"
               b"STR;ODD1;Odd;RTCM 3.2;1005(10);2;GPS;TEST;DEU;50.00;8.00;0;0;odd;none;N;N;0;\r\n"
               b"IP10>\r\n"
               b"STR;ODD2;\x1b[31mRed\x1b[0m\x07Bell;RTCM 3.2;1005(10);2;GPS;TEST;DEU;50.00;8.00;0;0;odd;none;N;N;0;\r\n"
               b"ENDSOURCETABLE\r\n",
    }
    caster = socket.socket()
    caster.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    caster.bind(("127.0.0.1", 0))
    caster.listen(8)
    next_shape = []
    served = []


    def serve():
        while True:
            conn, _ = caster.accept()
            with conn:
                conn.settimeout(10)
                head = b""
                try:
                    while b"\r\n\r\n" not in head and len(head) < 8192:
                        chunk = conn.recv(1024)
                        if not chunk:
                            break
                        head += chunk
                    if head.startswith(b"GET / ") and next_shape:
                        shape = next_shape.pop(0)
                        served.append(shape)
                        conn.sendall(SHAPES[shape])
                except OSError:
                    pass


    threading.Thread(target=serve, daemon=True).start()

    loop = Terminal(loop_port)
    tcp = Terminal(tcp_port, tcp_password)
    web = Web(base, jar)
    terminals = {"loopback": loop, "TCP": tcp, "web": web}
    for command in ("set,/par/ntrip/caster/addr,127.0.0.1", f"set,/par/ntrip/caster/port,{caster.getsockname()[1]}"):
        answer = loop.ask(command)
        if answer[0][0] != "RE":
            fail(f"{command} answered {answer}")


    def table_print(name, shape):
        next_shape.append(shape)
        at = len(open(log_path, "rb").read())
        t = terminals[name]
        frames = t.ask("print,/par/ntrip/caster/table")
        if shape not in served:
            fail(f"{name}: the caster stand-in was not asked for its {shape} table (answer {frames})")
        served.remove(shape)
        return frames, lambda: log_since(log_path, at)


    # The simulator passes the lines after the caster's head (docs/simulators.md): a 404 page comes as
    # its HTML body, no table.
    REASONS = {"404": ("the caster answered", "ENDSOURCETABLE"), "cut": ("ENDSOURCETABLE",)}
    for name in terminals:
        for shape in ("404", "cut"):
            frames, log = table_print(name, shape)
            status, body, _ = frames[-1]
            if status != "ER" or not body.startswith(b"{51,"):
                fail(f"{name}: the {shape} table answered {frames}, not error 51")
            # The log line may reach the file a moment after the answer reached the terminal.
            deadline = time.time() + 20
            while (reason := re.search(r"No source table from the caster: .*", log())) is None \
                    and time.time() < deadline:
                time.sleep(0.1)
            if reason is None or not any(r in reason.group(0) for r in REASONS[shape]):
                fail(f"{name}: the {shape} table: no reason in Brandel.log ({reason and reason.group(0)!r})")
            unseen = " (the module passed no status line: the 404 was judged by its body)" \
                if shape == "404" and "the caster answered" not in reason.group(0) else ""
            print(f"{name}: {shape} table: {status} {body.decode(errors='replace')}; Brandel.log: {reason.group(0)}{unseen}",
                  flush=True)
        frames, _ = table_print(name, "odd")
        lines = [body.strip() for status, body, _ in frames if status == "RE"]
        raw = b"".join(r for _, _, r in frames) if name != "web" else frames[0][2]
        want = [b"STR;ODD1;", b"IP10>", b"STR;ODD2;[31mRed[0mBell;", b"ENDSOURCETABLE"]
        got = [next((l for l in lines if l.startswith(w)), None) for w in want]
        raw_controls = sorted({c for c in raw if (c < 0x20 and c not in (0x0d, 0x0a)) or c == 0x7f})
        if raw_controls:
            fail(f"{name}: control bytes {raw_controls} reached the terminal: {raw!r}")
        if None in got:
            fail(f"{name}: the table with a prompt-like line and ESC and BEL is not printed whole: {lines}")
        print(f"{name}: table with IP10> and ESC/BEL: {len(lines)} lines, the whole table, no control byte but CR LF "
              f"({got[2].decode()!r})", flush=True)

    # ---- The TCP client port at every door of the board. ----
    doors = []
    with open(f"{root}/etc/zek/ports") as f:
        for line in f:
            fields = line.split()
            if len(fields) >= 2 and fields[0] == "tcp":
                doors.append(int(fields[1]))
    own = [a.split("/")[0] for a in subprocess.run(["ip", "-4", "-o", "addr"], capture_output=True, text=True).stdout.split()
           if re.match(r"\d+\.\d+\.\d+\.\d+/", a) and not a.startswith("127.")]
    other = "192.0.2.9" if "192.0.2.9" not in own else "198.51.100.9"
    if not doors:
        fail(f"no tcp port in {root}/etc/zek/ports")
    print(f"doors: {len(doors)} tcp ports of /etc/zek/ports; this machine's own addresses {own}; another host {other}", flush=True)
    refused = taken = 0
    for name, t in terminals.items():
        for door in doors:
            # Another host at the board's port: taken; this machine at it: refused whichever leaf is set last.
            for command, want in ((f"set,/par/net/tcpc/addr,{other}", "RE"), (f"set,/par/net/tcpc/port,{door}", "RE"),
                                  *[(f"set,/par/net/tcpc/addr,{a}", "5") for a in ["127.0.0.1", "localhost", *own]],
                                  ("set,/par/net/tcpc/port,9", "RE"), ("set,/par/net/tcpc/addr,127.0.0.1", "RE"),
                                  (f"set,/par/net/tcpc/port,{door}", "5"), (f"set,/par/net/tcpc/addr,{other}", "RE"),
                                  *[(f"set,/par/net/tcpc/addr,{a}", "RE") for a in own],
                                  (f"set,/par/net/tcpc/port,{door}", "5")):
                status, body, _ = t.ask(command)[-1]
                seen = "RE" if status == "RE" else body.decode(errors="replace").strip("{").split(",")[0]
                if seen != want:
                    fail(f"{name}: {command} answered {status} {body!r}, not {want}")
                refused += want == "5"
                taken += want == "RE"
    print(f"doors: {refused} sets of this machine at a board port refused with 5, {taken} other sets taken, "
          f"on the loopback terminal, a TCP terminal and the web's terminal route", flush=True)
    # Set last: another host at the board's first door, dialled once the port is on.
    at = len(open(log_path, "rb").read())
    for command in (f"set,/par/net/tcpc/addr,{other}", f"set,/par/net/tcpc/port,{doors[0]}", "set,/par/net/tcpc/enable,on"):
        status, body, _ = loop.ask(command)[-1]
        if status != "RE":
            fail(f"{command} answered {status} {body!r}")
    deadline = time.monotonic() + 60
    dialled = None
    while time.monotonic() < deadline and dialled is None:
        dialled = re.search(rf"TCP Client (could not connect|timed out)[^\n]*{re.escape(other)}[^\n]*",
                            log_since(log_path, at))
        # A network that drops the SYN leaves the connect waiting: the attempt is seen on the socket.
        if dialled is None:
            dialled = re.search(rf"\S+\s+{re.escape(other)}:{doors[0]}\b",
                                subprocess.run(["ss", "-Htn", "state", "syn-sent"], capture_output=True,
                                               text=True).stdout)
        time.sleep(0.5)
    refusal = re.search(r"TCP Client does not dial[^\n]*", log_since(log_path, at))
    loop.ask("set,/par/net/tcpc/enable,off")
    if dialled is None or refusal is not None:
        fail(f"{other}:{doors[0]} was not dialled within 60 s ({refusal and refusal.group(0)})")
    print(f"doors: {other}:{doors[0]} dialled: {dialled.group(0)}", flush=True)


if __name__ == "__main__":
    main()
