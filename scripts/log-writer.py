#!/usr/bin/env python3
"""Appends standard input to a log file of the owner only; once the file would pass MAX_BYTES it
becomes FILE.1 (the previous one goes) and a new file is begun, at a line end where there is one.
Usage: log-writer.py FILE MAX_BYTES"""
import os
import signal
import sys

# The writer ends when its program closes the pipe, so that the program's last lines are kept.
for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
    signal.signal(sig, signal.SIG_IGN)

path, limit = sys.argv[1], max(1, int(sys.argv[2]))


def open_log():
    fd = os.open(path, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o600)
    os.fchmod(fd, 0o600)
    return fd


fd = open_log()
size = os.fstat(fd).st_size
while True:
    chunk = os.read(0, 65536)
    if not chunk:
        break
    if size > 0 and size + len(chunk) > limit:
        cut = chunk.rfind(b"\n") + 1
        os.write(fd, chunk[:cut])
        chunk = chunk[cut:]
        os.close(fd)
        os.replace(path, path + ".1")
        fd = open_log()
        size = 0
    os.write(fd, chunk)
    size += len(chunk)
os.close(fd)
