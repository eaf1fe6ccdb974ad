#!/usr/bin/env python3
"""The size of nginx's logs after N requests without a session, on a running ./run.sh (same
ZEK_RUN_ROOT and ZEK_RUN_WEB_PORT as given to it): pipelined on keep-alive connections, a mix of
API requests, paths nginx cannot serve and one-time download URLs with a query string.

  scripts/bench/nginx-log-size.py [--requests N] [--connections C]   (default 100000, 4)"""
import argparse
import os
import socket
import threading

here = os.path.dirname(os.path.abspath(__file__))
TARGETS = ["/api/v2/par/position", "/nothing/here", "/download/0123456789abcdef?k=v",
           "/api/v2/openparams/config/connectionstatus?x=1"]


def log_sizes(folder):
    return {name: os.path.getsize(os.path.join(folder, name))
            for name in sorted(os.listdir(folder)) if name.startswith("web.")}


def client(port, requests, answered, c):
    batch_size = 500
    done = 0
    while done < requests:
        n = min(batch_size, requests - done)
        batch = "".join("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n%s\r\n"
                        % (TARGETS[(i + c) % len(TARGETS)], "Connection: close\r\n" if i == n - 1 else "")
                        for i in range(n)).encode()
        with socket.create_connection(("127.0.0.1", port), timeout=60) as s:
            sender = threading.Thread(target=s.sendall, args=(batch,))
            sender.start()
            got = b""
            while True:
                chunk = s.recv(1 << 16)
                if not chunk:
                    break
                got += chunk
            sender.join()
        answered.append(got.count(b"HTTP/1.1 "))
        done += n


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--requests", type=int, default=100000)
    parser.add_argument("--connections", type=int, default=4)
    args = parser.parse_args()
    root = os.environ.get("ZEK_RUN_ROOT", os.path.join(here, "..", "..", "scratch", "root"))
    port = int(os.environ.get("ZEK_RUN_WEB_PORT", "8080"))
    folder = os.path.join(root, "var", "log", "nginx")
    before = log_sizes(folder)
    answered = []
    share = args.requests // args.connections
    threads = [threading.Thread(target=client, args=(port, share, answered, c)) for c in range(args.connections)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    after = log_sizes(folder)
    print("nginx-log-size: %d requests answered" % sum(answered))
    for name in sorted(set(before) | set(after)):
        mode = oct(os.stat(os.path.join(folder, name)).st_mode & 0o777) if name in after else "gone"
        print("nginx-log-size: %s: %d -> %d bytes (mode %s)" % (name, before.get(name, 0), after.get(name, 0), mode))
    print("nginx-log-size: total %d bytes" % sum(after.values()))


if __name__ == "__main__":
    main()
