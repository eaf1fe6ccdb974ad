#!/usr/bin/env python3
"""Appends standard input to a log file of the owner only; once the file would pass MAX_BYTES it
becomes FILE.1 (the previous one goes) and a new file is begun, at a line end where there is one.
A write that fails (a full disk, a folder at the file's name, a failing medium) drops that output
and says so once on standard error; the writer goes on reading, so that its program never meets a
closed pipe, and writes again as soon as it can, the count of what was lost first.
Usage: log-writer.py FILE MAX_BYTES"""
import os
import signal
import sys
import time

# The writer ends when its program closes the pipe, so that the program's last lines are kept.
for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
    signal.signal(sig, signal.SIG_IGN)

path, limit = sys.argv[1], max(1, int(sys.argv[2]))
# A file that cannot be opened is tried again at most this often.
REOPEN_SECONDS = 1.0


def open_log():
    fd = os.open(path, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o600)
    os.fchmod(fd, 0o600)
    return fd


class Log:
    def __init__(self):
        self.fd = None
        self.size = 0
        self.next_open = 0.0
        self.lost = 0
        self.why = ""
        self.failing = False

    def failed(self, error, dropped):
        if not self.failing:
            self.failing = True
            self.why = error.strerror or str(error)
            try:
                sys.stderr.write(f"log-writer.py: cannot write {path} ({self.why}); "
                                 "output is dropped until it can\n")
                sys.stderr.flush()
            except OSError:
                pass
        self.lost += dropped

    def ready(self):
        if self.fd is not None:
            return True
        now = time.monotonic()
        if now < self.next_open:
            return False
        self.next_open = now + REOPEN_SECONDS
        try:
            self.fd = open_log()
            self.size = os.fstat(self.fd).st_size
            return True
        except OSError as error:
            self.failed(error, 0)
            return False

    def write_all(self, data):
        while data:
            data = data[os.write(self.fd, data):]

    def write(self, chunk):
        if not self.ready():
            self.failed(OSError(0, self.why), len(chunk))
            return
        try:
            if self.failing:
                # On a line of its own, after a line that a failed write may have cut.
                note = f"\nlog-writer.py: {self.lost} bytes of output lost ({self.why})\n".encode()
                self.write_all(note)
                self.size += len(note)
                self.lost = 0
                self.failing = False
                try:
                    sys.stderr.write(f"log-writer.py: writing {path} again\n")
                    sys.stderr.flush()
                except OSError:
                    pass
            if self.size > 0 and self.size + len(chunk) > limit:
                cut = chunk.rfind(b"\n") + 1
                self.write_all(chunk[:cut])
                chunk = chunk[cut:]
                os.close(self.fd)
                self.fd = None
                os.replace(path, path + ".1")
                self.size = 0
                if not self.ready():
                    self.failed(OSError(0, self.why), len(chunk))
                    return
            self.write_all(chunk)
            self.size += len(chunk)
        except OSError as error:
            self.failed(error, len(chunk))


log = Log()
while True:
    chunk = os.read(0, 65536)
    if not chunk:
        break
    log.write(chunk)
if log.fd is not None:
    os.close(log.fd)
