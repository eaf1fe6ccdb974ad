#!/usr/bin/env python3
"""Checks the mode of every file and folder below a root folder against the table of modes of
docs/shared-folders.md (the first row whose path matches holds), and that what other accounts may
write is only what a row allows (the shared folders, nginx's sockets).

    modes-check.py --doc docs/shared-folders.md --root ROOT [--path REL ...]

With --path, only the named paths (relative to the root) are checked.
"""

import argparse
import fnmatch
import os
import re
import stat
import sys


def rows(doc):
    lines = open(doc, encoding="utf-8").read().splitlines()
    found = []
    for i, line in enumerate(lines):
        if line.strip().startswith("| path | mode |"):
            for row in lines[i + 2:]:
                if not row.startswith("|"):
                    break
                path, mode = [c.strip() for c in row.strip().strip("|").split("|")][:2]
                globs = re.findall(r"`([^`]+)`", path)
                modes = {int(m, 8) for m in re.findall(r"\b[0-7]{4}\b", mode)}
                found.append((globs, modes, lines.index(row) + 1))
    if not found:
        sys.exit(f"modes-check: {doc} has no table of modes (| path | mode | ...)")
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--doc", required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--path", action="append", default=[])
    args = parser.parse_args()
    table = rows(args.doc)
    problems = []
    checked = 0
    if args.path:
        paths = [os.path.join(args.root, rel) for rel in args.path]
    else:
        paths = (os.path.join(folder, name) for folder, dirs, files in os.walk(args.root) for name in dirs + files)
    for path in paths:
        st = os.lstat(path)
        if stat.S_ISLNK(st.st_mode):
            continue
        rel = os.path.relpath(path, args.root)
        mode = stat.S_IMODE(st.st_mode)
        checked += 1
        for globs, modes, line in table:
            if any(fnmatch.fnmatchcase(rel, g) for g in globs):
                if mode not in modes:
                    given = ", ".join(f"{m:04o}" for m in sorted(modes))
                    problems.append(f"{rel} has mode {mode:04o}; line {line} of {args.doc} gives {given}")
                break
        else:
            problems.append(f"{rel} has mode {mode:04o}; no row of {args.doc} matches it")
    for line in problems:
        print(f"modes-check: {line}")
    print(f"modes-check: {checked} files and folders, {len(problems)} not of the mode {args.doc} gives")
    return 1 if problems or checked == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
