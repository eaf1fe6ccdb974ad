#!/usr/bin/env python3
"""calder's peak and resident memory around N parallel large bodies without a session, on a
running ./run.sh (same ZEK_RUN_ROOT and ZEK_RUN_WEB_PORT as given to it).

  scripts/bench/body-flood.py [--count N] [--mib SIZE] [--path PATH] [--rounds R] [--port PORT]

Defaults: 40 bodies of 9 MiB to /api/v2/openparams/doLogin through nginx, one round; --port sends
to another port (calder's own HTTP port, say)."""
import argparse
import os
import socket
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))


def calder_pid(root):
    with open(os.path.join(root, "tmp", "run.sh.pids")) as f:
        for line in f:
            name, _, pid = line.strip().partition(" ")
            if name == "calder":
                return int(pid)
    raise SystemExit("body-flood.py: no calder in the run.sh of " + root)


def memory(pid):
    values = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in ("VmRSS", "VmHWM"):
                values[key] = int(rest.split()[0]) / 1024.0
    return values["VmHWM"], values["VmRSS"]


def post(port, path, body, statuses):
    head = ("POST %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
            "Content-Type: application/json\r\nContent-Length: %d\r\n\r\n" % (path, len(body))).encode()
    status = 0
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=60) as s:
            sender = threading.Thread(target=lambda: _send(s, head + body))
            sender.start()
            answer = b""
            while True:
                try:
                    chunk = s.recv(65536)
                except OSError:
                    break
                if not chunk:
                    break
                answer += chunk
            sender.join()
            if answer.startswith(b"HTTP/1.1 "):
                status = int(answer[9:12])
    except OSError:
        pass
    statuses.append(status)


def _send(s, data):
    try:
        s.sendall(data)
    except OSError:
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--count", type=int, default=40)
    parser.add_argument("--mib", type=float, default=9)
    parser.add_argument("--path", default="/api/v2/openparams/doLogin")
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--port", type=int, default=int(os.environ.get("ZEK_RUN_WEB_PORT", "8080")))
    args = parser.parse_args()
    root = os.environ.get("ZEK_RUN_ROOT", os.path.join(here, "..", "..", "scratch", "root"))
    pid = calder_pid(root)
    body = b'{"user":"' + b"a" * int(args.mib * 1024 * 1024) + b'"}'
    peak, resident = memory(pid)
    print("body-flood: before: peak %.1f MiB, resident %.1f MiB" % (peak, resident))
    for r in range(args.rounds):
        statuses = []
        threads = [threading.Thread(target=post, args=(args.port, args.path, body, statuses))
                   for _ in range(args.count)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        time.sleep(1)
        peak, resident = memory(pid)
        counts = {}
        for s in statuses:
            counts[s] = counts.get(s, 0) + 1
        print("body-flood: round %d: %d x %.1f MiB to %s: answers %s; peak %.1f MiB, resident %.1f MiB"
              % (r + 1, args.count, args.mib, args.path,
                 ", ".join("%s: %d" % (k or "none", v) for k, v in sorted(counts.items())), peak, resident))


if __name__ == "__main__":
    main()
