#!/usr/bin/env python3
"""Fails when a program of the board opens a file other than through platform/core's openers.

    opens-check.py [--root DIR] [--allowed FILE]

Every program of the board reads through the bounded readers and writes through the durable
writer, the appender or the own-file opener, so that nothing another account puts at a name
makes it wait, read without a bound or write through it. This check keeps it so, as a list of
banned calls does: in the C and C++ sources of the programs and libraries the board runs, any
other way to open a file (the standard streams, stdio, the system calls, Poco's file streams and
channels, spdlog's file sinks, the filesystem library's copies) is an error; so is a change of the
process-wide umask, and any way to make a folder other than platform/core's makeFolder (mkdir,
mkdtemp, the filesystem library's and Poco's create_directories), whose mode would be the
process's mask. In the scripts the board runs as root, a redirection or a tee to a fixed name in a
folder other accounts can write is an error, and so is a file or a folder made before the script
has set its own umask. The exceptions stand in one list (opens-allowed.txt beside this script),
each with its reason. Comments and string literals are not read.
"""

import argparse
import fnmatch
import os
import re
import subprocess
import sys

PROGRAM_FOLDERS = ("AppFw/", "calder/", "WebApps/", "updater/", "tools/", "libs/", "platform/", "mcu/",
                   "rtkenglib/", "ppplib/")
SOURCE_SUFFIXES = (".c", ".cc", ".cpp", ".cxx", ".h", ".hh", ".hpp", ".hxx", ".ipp", ".inl", ".tcc")
# The scripts the board runs as root: its own sbin folders, the board's stand-ins and the web
# server's scripts, all installed into the root.
SCRIPT_GLOBS = ("platform/*/sbin/*", "platform/orvelle-board/*", "platform/core/etc/*", "calder/etc/*.sh.in",
                "calder/etc/*.sh")

# (form, pattern, why): a pattern is searched in code with comments and literals blanked.
CODE_FORMS = [
    ("fstream", r"\b(?:std\s*::\s*)?(?:basic_)?w?[io]?fstream\b", "a file stream opens through the name"),
    ("filebuf", r"\b(?:std\s*::\s*)?(?:basic_)?w?filebuf\b", "a file buffer opens through the name"),
    ("fopen", r"(?<![\w.>])(?:std\s*::\s*|::\s*)?(?:fopen|fopen64|freopen|freopen64)\s*\(",
     "stdio opens through the name"),
    ("creat", r"(?<![\w.>])(?:::\s*)?(?:creat|creat64)\s*\(", "creat opens through the name"),
    ("openat", r"(?<![\w.>])(?:::\s*)?(?:openat|openat64|openat2|open64)\s*\(", "a raw open"),
    ("truncate", r"(?<![\w.>])(?:::\s*)?(?:truncate|truncate64)\s*\(", "truncates through the name"),
    ("copy_file", r"\b(?:copy_file|copy_symlink|resize_file)\s*\(|\b(?:std\s*::\s*)?(?:filesystem|fs)\s*::\s*copy\s*\(",
     "the filesystem library writes through the name"),
    ("poco_stream", r"\b(?:FileInputStream|FileOutputStream|FileStream|FileIOS|FileStreamBuf)\b",
     "Poco's file streams open through the name"),
    ("poco_channel", r"\b(?:FileChannel|SimpleFileChannel)\b", "Poco's file channels open through the name"),
    ("poco_copy", r"\bcopyTo\s*\(", "Poco's copy writes through the name"),
    ("spdlog_file", r"\b(?:basic_file_sink|rotating_file_sink|daily_file_sink|hourly_file_sink|file_helper|"
     r"basic_logger_[ms]t|rotating_logger_[ms]t|daily_logger_[ms]t)\w*", "spdlog's file sinks open through the name"),
    ("umask", r"(?<![\w.>])(?:::\s*)?umask\s*\(", "the umask is the whole process's"),
    ("mkdir", r"(?<![\w.>])(?:::\s*)?(?:mkdir|mkdirat)\s*\(", "the folder's mode is left to the mask"),
    ("mkdtemp", r"(?<![\w.>])(?:::\s*)?mkdtemp\s*\(", "the folder's mode is left to the mask"),
    # Poco's File::createDirectories() takes no argument; the filesystem library's forms any.
    ("create_directories", r"\bcreate_director(?:y|ies)\s*\(|\bcreateDirector(?:y|ies)\s*\(\s*\)",
     "the folder's mode is left to the mask"),
]
CODE_PATTERNS = [(form, re.compile(pattern), why) for form, pattern, why in CODE_FORMS]
# open( is also the name of many members (a port's, a channel's): the system call is the global
# one, or one called with its flags.
OPEN_CALL = re.compile(r"(?<![\w.>])(::\s*)?\bopen\s*\(")
OPEN_ARGS = re.compile(r"\bO_[A-Z]+\b|\bAT_FDCWD\b|\.c_str\s*\(")

SHARED = r"(?:/var/volatile/tmp|/var/tmp|/tmp)(?:/|\b|$)"
SHARED_PATH = re.compile(r"(?:^|[\"'\s=:}])(?:\$\{?\w+\}?|\$\{\w+:-\})?" + SHARED)
ASSIGNMENT = re.compile(r"^\s*(?:local\s+|export\s+|readonly\s+)?(\w+)=(.*)$")
REDIRECTION = re.compile(r"(?:^|[^<>&\d])(?:&|\d)?>{1,2}\|?\s*([^\s;|&)]+)")
TEE = re.compile(r"\btee\b((?:\s+-\w+)*)\s+([^\s;|&)]+)")
PY_OPEN = re.compile(r"\bopen\s*\((.*)$")
# What makes a file or a folder in a script, whose mode is then the script's mask: it sets its own
# first (umask 022, 077), as the programs set theirs on each descriptor.
SH_MAKES = re.compile(r"(?:^|[\s;|&(`])(?:mkdir|mktemp|mkfifo|touch|tee|cp|install)(?=\s)")
SH_UMASK = re.compile(r"(?:^|[\s;(])umask\s+[0-7]{3,4}\b")
PY_MAKES = re.compile(r"\bos\.(?:makedirs|mkdir|mkfifo)\s*\(|\btempfile\.\w+\s*\(|\bshutil\.copy\w*\s*\(")
PY_UMASK = re.compile(r"\bos\.umask\s*\(")


def strip_code(text):
    """The text with comments, string and character literals blanked; lines stay where they are."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            m = re.match(r'R"([^()\\\s]{0,16})\(', text[i:])
            if not m:
                out.append(c)
                i += 1
                continue
            end = text.find(")" + m.group(1) + '"', i)
            j = n if end < 0 else end + len(m.group(1)) + 2
            out.append('R""' + re.sub(r"[^\n]", " ", text[i + 3:j]))
            i = j
        elif c in "\"'":
            # A digit separator (1'000) is no literal.
            if c == "'" and i > 0 and text[i - 1].isalnum() and i + 1 < n and text[i + 1].isalnum():
                out.append(c)
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(c + " " * max(0, j - i - 2) + (c if j - i >= 2 else ""))
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def call_args(code, start):
    """The text between the parenthesis opened at start - 1 and the one that closes it."""
    depth, j = 1, start
    while j < len(code) and depth > 0:
        if code[j] == "(":
            depth += 1
        elif code[j] == ")":
            depth -= 1
        j += 1
    return code[start:j - 1]


def line_of(code, pos):
    return code.count("\n", 0, pos) + 1


def check_code(path, text):
    # An include names a header, not a file the program opens.
    code = re.sub(r"(?m)^[ \t]*#[ \t]*include[^\n]*", "", strip_code(text))
    found = []
    for form, pattern, why in CODE_PATTERNS:
        for m in pattern.finditer(code):
            found.append((line_of(code, m.start()), form, why))
    for m in OPEN_CALL.finditer(code):
        if m.group(1) or OPEN_ARGS.search(call_args(code, m.end())):
            found.append((line_of(code, m.start()), "open", "a raw open"))
    return found


def shell_words(line):
    """The line without its comment (a # that starts a word)."""
    out, quote = [], None
    for i, c in enumerate(line):
        if quote:
            if c == quote:
                quote = None
        elif c in "\"'":
            quote = c
        elif c == "#" and (i == 0 or line[i - 1].isspace()):
            break
        out.append(c)
    return "".join(out)


def expand(word, shared_vars):
    """Whether word names a fixed path in a shared folder, its variables looked up once."""
    word = word.strip("\"'")
    if re.match(r"^(?:\$\{?\w+(?::-[^}]*)?\}?)*" + SHARED, word):
        return True
    return any(name in shared_vars for name in re.findall(r"\$\{?(\w+)", word))


def check_script(path, text):
    found = []
    lines = text.splitlines()
    python = bool(lines) and lines[0].startswith("#!") and "python" in lines[0]
    shared_vars = set()
    masked = False
    for number, raw in enumerate(lines, 1):
        line = shell_words(raw) if not python else raw.split("#", 1)[0]
        if python:
            m = PY_OPEN.search(line)
            writes = bool(m and re.search(r"[\"'][rb]*[wax+][bt+]*[\"']", m.group(1)))
            if writes and re.search(SHARED, m.group(1)):
                found.append((number, "redirect", "writes through a fixed name in a shared folder"))
            masked = masked or bool(PY_UMASK.search(line))
            if not masked and (writes or PY_MAKES.search(line)):
                found.append((number, "mask", "makes a file or a folder before the script sets its umask"))
                masked = True
            continue
        masked = masked or bool(SH_UMASK.search(line))
        makes = SH_MAKES.search(line) or any(
            not (t.startswith("/dev/") or t.startswith("&")) for t in (m.group(1) for m in REDIRECTION.finditer(line)))
        if makes and not masked:
            found.append((number, "mask", "makes a file or a folder before the script sets its umask"))
            # Said once: the first such line is where the umask belongs.
            masked = True
        a = ASSIGNMENT.match(line)
        if a:
            value = a.group(2)
            if "mktemp" in value:
                shared_vars.discard(a.group(1))
            elif SHARED_PATH.search(" " + value) or any("$" + v in value or "${" + v in value for v in shared_vars):
                shared_vars.add(a.group(1))
        for m in REDIRECTION.finditer(line):
            target = m.group(1)
            if target.startswith("/dev/") or target.startswith("&"):
                continue
            if expand(target, shared_vars):
                found.append((number, "redirect", "a redirection to a fixed name in a shared folder"))
        for m in TEE.finditer(line):
            if expand(m.group(2), shared_vars):
                found.append((number, "redirect", "tee to a fixed name in a shared folder"))
    return found


def load_allowed(path):
    allowed = []
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.strip()
            if not line or line.startswith("#"):
                continue
            parts = line.split(None, 2)
            if len(parts) < 3:
                sys.exit(f"{path}:{number}: an exception needs a path, a form (or *) and its reason")
            allowed.append((parts[0], parts[1]))
    return allowed


def is_allowed(allowed, path, form):
    return any(fnmatch.fnmatchcase(path, glob) and (f == "*" or f == form) for glob, f in allowed)


def tree_files(root):
    try:
        listed = subprocess.run(["git", "-C", root, "ls-files", "-z"], capture_output=True, check=True).stdout
        files = [p for p in listed.decode().split("\0") if p]
        if files:
            return files
    except (OSError, subprocess.CalledProcessError):
        pass
    files = []
    for folder, dirs, names in os.walk(root):
        dirs[:] = [d for d in dirs if not d.startswith(".") and d != "build"]
        for name in names:
            files.append(os.path.relpath(os.path.join(folder, name), root))
    return files


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.dirname(here))
    parser.add_argument("--allowed", default=os.path.join(here, "opens-allowed.txt"))
    args = parser.parse_args()
    allowed = load_allowed(args.allowed)
    problems = []
    checked = 0
    for rel in sorted(tree_files(args.root)):
        full = os.path.join(args.root, rel)
        if not os.path.isfile(full) or os.path.islink(full):
            continue
        if rel.startswith(PROGRAM_FOLDERS) and rel.endswith(SOURCE_SUFFIXES):
            checker = check_code
        elif any(fnmatch.fnmatchcase(rel, glob) for glob in SCRIPT_GLOBS):
            checker = check_script
        else:
            continue
        with open(full, encoding="utf-8", errors="replace") as f:
            text = f.read()
        checked += 1
        for number, form, why in checker(rel, text):
            if not is_allowed(allowed, rel, form):
                problems.append(f"{rel}:{number}: {form}: {why}; use platform/core's openers")
    for line in problems:
        print(line)
    print(f"opens-check: {checked} files, {len(problems)} opens outside the openers")
    return 1 if problems or checked == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
