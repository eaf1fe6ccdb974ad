#!/usr/bin/env python3
"""One TOLK command on a terminal that needs no login (run.sh's loopback terminal): prints the
reply, up to the command's tag, on one line.

  tolk-line.py PORT COMMAND      (COMMAND without a tag: it is sent as %t%COMMAND)"""
import socket
import sys
import time

if len(sys.argv) != 3:
    sys.exit(__doc__)
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=30)
s.sendall(b"%t%" + sys.argv[2].encode() + b"\r\n")
data, end = b"", time.time() + 60
while time.time() < end and not (b"%t%" in data and data.endswith(b"\n")):
    chunk = s.recv(65536)
    if not chunk:
        break
    data += chunk
print(data.decode(errors="replace").strip())
