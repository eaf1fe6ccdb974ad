#!/usr/bin/env python3
"""A small NTRIP caster for process tests: serves a source table on "GET /" and a stream of bytes on
"GET /MOUNT"; logs one line per request and per ended stream to LOG ("get /MP1", "table", "closed /MP1").
Usage: ntrip-caster.py PORT MOUNT LOG"""
import socket
import sys
import threading
import time

port, mount, log_path = int(sys.argv[1]), sys.argv[2], sys.argv[3]
lock = threading.Lock()


def log(line):
    with lock, open(log_path, "a") as out:
        out.write(f"{time.monotonic():.3f} {line}\n")


def table():
    entry = f"STR;{mount};Test;RTCM 3.2;1005(10);2;GPS;TEST;DEU;50.00;8.00;0;0;caster-test;none;N;N;0;\r\n"
    body = entry + "ENDSOURCETABLE\r\n"
    return ("SOURCETABLE 200 OK\r\nServer: ntrip-caster-test\r\nContent-Type: text/plain\r\n"
            f"Content-Length: {len(body)}\r\n\r\n{body}").encode()


def serve(conn):
    with conn:
        head = b""
        conn.settimeout(10)
        try:
            while b"\r\n\r\n" not in head and len(head) < 8192:
                chunk = conn.recv(1024)
                if not chunk:
                    return
                head += chunk
        except OSError:
            return
        request = head.split(b"\r\n", 1)[0].decode(errors="replace").split(" ")
        path = request[1] if len(request) > 1 else ""
        if path == "/" + mount:
            log("get " + path)
            try:
                conn.sendall(b"ICY 200 OK\r\n\r\n")
                # An RTCM 3 frame of message 1005 (the bytes need not be a real station).
                frame = bytes.fromhex("d300133ed00003ffffffff0000000000000000000000d62ac7")
                while True:
                    conn.sendall(frame)
                    time.sleep(0.2)
            except OSError:
                log("closed " + path)
        else:
            log("table")
            try:
                conn.sendall(table())
            except OSError:
                pass


server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", port))
server.listen(16)
log(f"ready {server.getsockname()[1]}")
while True:
    connection, _ = server.accept()
    threading.Thread(target=serve, args=(connection,), daemon=True).start()
