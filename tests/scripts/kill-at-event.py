#!/usr/bin/env python3
"""Runs a command while it watches a folder, and kills a process with SIGKILL at the folder's
N-th file event (created, written and closed, moved in or out, deleted). N 0 kills nothing.
Prints the number of events seen and "killed" when it killed; ends with the command's status.
  kill-at-event.py FOLDER N PID COMMAND..."""
import ctypes
import os
import select
import signal
import struct
import subprocess
import sys
import time

IN_CLOSE_WRITE, IN_MOVED_FROM, IN_MOVED_TO, IN_CREATE, IN_DELETE = 0x8, 0x40, 0x80, 0x100, 0x200
IN_NONBLOCK, IN_CLOEXEC = 0o4000, 0o2000000

folder, wanted, pid, command = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4:]
libc = ctypes.CDLL(None, use_errno=True)
fd = libc.inotify_init1(IN_NONBLOCK | IN_CLOEXEC)
if fd < 0 or libc.inotify_add_watch(fd, folder.encode(),
                                    IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE | IN_DELETE) < 0:
    sys.exit("kill-at-event.py: no watch on %s: %s" % (folder, os.strerror(ctypes.get_errno())))


def drain():
    count = 0
    while True:
        try:
            data = os.read(fd, 65536)
        except BlockingIOError:
            return count
        at = 0
        while at < len(data):
            length = struct.unpack_from("iIII", data, at)[3]
            at += 16 + length
            count += 1


child = subprocess.Popen(command)
seen, killed = 0, False
while True:
    ended = child.poll() is not None
    readable, _, _ = select.select([fd], [], [], 0.05)
    if readable:
        seen += drain()
    if wanted and not killed and seen >= wanted:
        os.kill(pid, signal.SIGKILL)
        killed = True
    if ended:
        # What the command caused is in the queue by the time it ended.
        time.sleep(0.2)
        seen += drain()
        break
print(seen, "killed" if killed else "")
sys.exit(child.returncode)
