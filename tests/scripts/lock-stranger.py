#!/usr/bin/env python3
"""An account of its own (uid and gid 65534) that tries to hold the lock files of a root folder.

    lock-stranger.py hold ROOT      tries every 0.1 s, for at most an hour, to open each lock file
                                    read-only and take a shared flock and a POSIX read lock on it,
                                    holding what it gets; says "held PATH" once for each
    lock-stranger.py check PATH...  tries to open each path read-only once; says "opened PATH"
                                    for each it could and ends 1 when it could any

Started as root; it drops to 65534 before it looks at anything. The lock files are those it can
find (names ending in .lock) and the board's fixed names, whether they exist yet or not.
"""

import fcntl
import os
import sys
import time

FIXED = ["var/run/quor_update.lock", "var/run/kestrin_nSAp1OWmm0.lock", "var/lib/spc/parameters.lock",
         "tmp/fwtool_6v1Znb.lock", "var/run/zek/techdump.lock", "var/run/zek/modem.wGEZmf24PWIgPVj"]


def become_stranger():
    os.setgroups([])
    os.setresgid(65534, 65534, 65534)
    os.setresuid(65534, 65534, 65534)


def opened(path):
    try:
        return os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOFOLLOW | os.O_CLOEXEC)
    except OSError:
        return None


def candidates(root):
    names = {os.path.join(root, name) for name in FIXED}
    for folder, _, files in os.walk(root, onerror=lambda e: None):
        names.update(os.path.join(folder, f) for f in files if f.endswith(".lock"))
    return sorted(names)


def hold(root):
    held = {}  # path -> (descriptor, the locks taken on it)
    deadline = time.monotonic() + 3600
    while time.monotonic() < deadline:
        for path in candidates(root):
            if path not in held:
                fd = opened(path)
                if fd is None:
                    continue
                held[path] = (fd, set())
                print(f"held {path} (opened)", flush=True)
            fd, took = held[path]
            # A lock its owner holds now may be free at the next look (a restart).
            for what, take in (("flock", lambda: fcntl.flock(fd, fcntl.LOCK_SH | fcntl.LOCK_NB)),
                               ("F_RDLCK", lambda: fcntl.lockf(fd, fcntl.LOCK_SH | fcntl.LOCK_NB))):
                if what in took:
                    continue
                try:
                    take()
                    took.add(what)
                    print(f"held {path} ({what})", flush=True)
                except OSError:
                    pass
        time.sleep(0.1)


def main():
    if len(sys.argv) < 3 or sys.argv[1] not in ("hold", "check"):
        sys.exit(__doc__)
    become_stranger()
    if sys.argv[1] == "hold":
        hold(sys.argv[2])
        return 0
    could = [path for path in sys.argv[2:] if opened(path) is not None]
    for path in could:
        print(f"opened {path}")
    return 1 if could else 0


if __name__ == "__main__":
    sys.exit(main())
