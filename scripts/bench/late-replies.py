#!/usr/bin/env python3
"""Module commands sent while the module answers every command late: is each command answered from
its own reply or its own time-out, never from another's?

Starts ./run.sh (no rebuild) in a scratch root with ports of its own, as scripts/bench/live-path.py
does, with the module simulator's control port open, the module link's logger at trace level (so
Brandel.log shows every command sent and every reply line taken for it) and the health poll slowed
to once an hour (with every reply late its own query would time out too, which the monitor takes
for a reboot). It has the simulator hold back every reply by 0.6 to 3 s (`late 600-3000`), sends
prints that each ask the module one command on two logged-in TCP terminals for --seconds, then
reads Brandel.log: for every "sending cmd: X" the reply lines taken for X ("resp(0): $R: X ..."),
and prints how many commands got their own reply, how many timed out, and how many got a reply
whose echo names another command (none should), with the late replies dropped and whether Brandel
kept its pid. Run it from the project folder:

    scripts/bench/late-replies.py [--seconds 120] [--late 600-3000] [--build build/release]
"""

import argparse
import importlib.util
import os
import re
import shutil
import socket
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
_spec = importlib.util.spec_from_file_location("live_path", os.path.join(HERE, "scripts", "bench", "live-path.py"))
live = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(live)


# Prints that each send the module one command of their own.
PRINTS = ["print,/par/ajm/wb", "print,/par/raw/corr/ca/code", "print,/par/cmr/base/stid", "print,/par/rtcm/base/ver"]


def control(port, line):
    with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
        s.sendall(line.encode() + b"\n")
        answer = b""
        while not answer.endswith(b"\n"):
            data = s.recv(4096)
            if not data:
                break
            answer += data
        return answer.decode().strip()


def echo_name(line):
    m = re.match(r"\$R[:?;]\s*([^,:\s]+)", line)
    return m.group(1) if m else None


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--seconds", type=float, default=120)
    ap.add_argument("--late", default="600-3000")
    ap.add_argument("--build", default=os.path.join(HERE, "build", "release"))
    args = ap.parse_args()

    root = tempfile.mkdtemp(prefix="late-replies-")
    # A working settings file of our own, which make-root.sh keeps and gives its ports.
    config = os.path.join(root, "root", "home", "root", "config")
    os.makedirs(config)
    with open(os.path.join(HERE, "AppFw", "etc", "Brandel", "DefAppFwConfig.xml")) as f:
        app = f.read()
    app = re.sub(r"<MosaicController_subsystem_level>\d+<", "<MosaicController_subsystem_level>8<", app)
    app = re.sub(r"<health_poll_ms>\d+<", "<health_poll_ms>3600000<", app)
    with open(os.path.join(config, "AppFwConfig.xml"), "w") as f:
        f.write(app)
    control_port = live.free_ports(1)[0]
    run, ports, password, out = live.start_run(args.build, root, 1, 2000,
                                               extra_env=dict(live.web_ports(), ZEK_RUN_MODULE_CONTROL_PORT=str(control_port)))
    terminals = []
    pid = None
    try:
        pid = live.await_brandel(run, out, 300, "late-replies")
        log = os.path.join(root, "root", "tmp", "Brandel.log")
        print(f"late-replies: Brandel pid {pid}, root {root}", flush=True)
        time.sleep(5)
        for _ in range(2):
            t = live.Terminal(ports["TCP"], password, [], stream=False)
            t.sock.settimeout(120)
            terminals.append(t)
        log_at = os.path.getsize(log)
        print(f"late-replies: late {args.late}: {control(control_port, 'late ' + args.late)}", flush=True)
        answers = [0, 0]

        def ask_all(i, line):
            n = 0
            end = time.monotonic() + args.seconds
            while time.monotonic() < end:
                n += 1
                tag = f"%t{i}x{n}%"
                line.ask(tag + PRINTS[n % len(PRINTS)], tag.encode())
                answers[i] += 1

        threads = [threading.Thread(target=ask_all, args=(i, t)) for i, t in enumerate(terminals)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        print(f"late-replies: late 0: {control(control_port, 'late 0')}")
        time.sleep(5)
        with open(log, "rb") as f:
            f.seek(log_at)
            text = f.read().decode(errors="replace")
        own = timed_out = foreign = 0
        current = None
        first_line = None
        wrong = []

        def settle():
            nonlocal own, timed_out, foreign
            if current is None:
                return
            if first_line is None:
                timed_out += 1
            elif echo_name(first_line) == current.split(",")[0].strip():
                own += 1
            else:
                foreign += 1
                wrong.append((current, first_line))

        for row in text.splitlines():
            sent = re.search(r"sending cmd: (.*)$", row)
            if sent:
                settle()
                current, first_line = sent.group(1), None
                continue
            resp = re.search(r"resp\(0\): (.*)$", row)
            if resp and current is not None and first_line is None:
                first_line = resp.group(1)
        settle()
        alive = os.path.exists(f"/proc/{pid}") and open(f"/proc/{pid}/stat").read().split()[2] != "Z"
        print(f"late-replies: {answers[0] + answers[1]} prints answered on the two terminals in {args.seconds:.0f} s")
        print(f"late-replies: {own + timed_out + foreign} module commands: {own} answered from their own reply, "
              f"{timed_out} from their own time-out, {foreign} from a reply that names another command")
        for c, l in wrong[:10]:
            print(f"late-replies:   {c!r} got {l!r}")
        print(f"late-replies: \"Dropped the late reply\" {text.count('Dropped the late reply')}, "
              f"\"Still no reply\" {text.count('Still no reply')}, \"No reply came for\" {text.count('No reply came for')}")
        print(f"late-replies: Brandel pid {pid} {'still runs' if alive else 'is gone'}")
    finally:
        live.stop_run(run, pid, terminals)
    shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
