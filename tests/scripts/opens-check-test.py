#!/usr/bin/env python3
"""opens-check.py fails on each banned way to open a file, planted in a product file of each
program and in a script the board runs as root, and passes on the same tree without them; what a
comment or a literal holds, a member named open and a listed exception do not count."""

import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "..", "..", "scripts", "opens-check.py")

PROGRAM_FILES = [
    "AppFw/src/tolkInterpreter/Planted.cpp",
    "calder/src/Utils/src/Planted.cpp",
    "WebApps/orvelle/apps/src/Planted.cpp",
    "updater/src/Planted.cpp",
    "tools/kestrind/src/Planted.cpp",
    "libs/vccommon/src/Planted.h",
    "platform/zek_util/src/Planted.cpp",
    "mcu/src/Planted.cpp",
    "rtkenglib/engine/Planted.cpp",
    "ppplib/zest/Planted.cpp",
]

# (form the check names, a line that uses it)
CODE_FORMS = [
    ("fstream", 'std::ifstream in(path);'),
    ("fstream", 'std::ofstream(path) << "x";'),
    ("fstream", 'std::fstream file(path, std::ios::in | std::ios::out);'),
    ("fstream", 'using namespace std; ofstream out(path);'),
    ("filebuf", 'std::filebuf buffer; buffer.open(path, std::ios::out);'),
    ("fopen", 'FILE* f = fopen(path, "w");'),
    ("fopen", 'auto* f = std::fopen(path.c_str(), "re");'),
    ("fopen", 'freopen(path, "a", stderr);'),
    ("open", 'int fd = ::open(path.c_str(), O_RDONLY);'),
    ("open", 'int fd = open(name, O_WRONLY | O_CREAT, 0644);'),
    ("open", 'int fd = ::open(path, flags);'),
    ("openat", 'int fd = ::openat(dir, name, O_RDONLY);'),
    ("openat", 'int fd = openat(AT_FDCWD, name, flags);'),
    ("creat", 'int fd = creat(path, 0644);'),
    ("truncate", '::truncate(path, 0);'),
    ("copy_file", 'std::filesystem::copy_file(from, to);'),
    ("copy_file", 'fs::copy(from, to);'),
    ("poco_stream", 'Poco::FileOutputStream out(path);'),
    ("poco_stream", 'Poco::FileInputStream in(path);'),
    ("poco_channel", 'Poco::AutoPtr<Poco::FileChannel> channel(new Poco::FileChannel(path));'),
    ("poco_channel", 'auto* c = new Poco::SimpleFileChannel;'),
    ("poco_copy", 'Poco::File(from).copyTo(to);'),
    ("spdlog_file", 'auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path);'),
    ("spdlog_file", 'auto log = spdlog::rotating_logger_mt("x", path, 1024, 3);'),
    ("umask", 'const mode_t was = ::umask(0);'),
    ("mkdir", '::mkdir(folder.c_str(), 0700);'),
    ("mkdir", 'mkdirat(dir, "spool", 0700);'),
    ("mkdtemp", 'char* made = mkdtemp(pattern.data());'),
    ("create_directories", 'std::filesystem::create_directories(folder, ec);'),
    ("create_directories", 'fs::create_directory(folder);'),
    ("create_directories", 'Poco::File(Poco::Path(path).parent()).createDirectories();'),
    ("create_directories", 'Poco::File(folder).createDirectory();'),
]

# Lines that hold no banned open.
CLEAN_CODE = """#include <fstream>
#include "platform/DurableFile.h"
// std::ifstream in(path); a comment says what was here
/* ::open(path, O_RDONLY) in a block comment */
const char* text = "std::ofstream(path); fopen(path, \\"w\\"); ::open(p, O_RDONLY)";
const char* raw = R"(std::ifstream in(path);)";
bool SerialPort::open(const std::string& name, unsigned baud) { return reopen(name, baud); }
void Channel::start() { open(); _port.open(name, baud); _file->open(); }
bool copyToAccessPoint(const std::string& key);
int n = 1'000'000;
std::string head; bool ok = platform::readRegularFileHead(path, head, 4096);
const platform::MadeFolder made = platform::makeFolder(folder, 0755);
int made2 = _fs.createDirectories(parent, mode, text);
fs::create_directory_symlink(target, link, ec);
"""

SCRIPT = "platform/core/sbin/planted.sh"
SCRIPT_FORMS = [
    'echo done > /tmp/planted.status',
    'echo done > "$root/tmp/planted.status"',
    'echo done >> "${ZEK_ROOT}/var/volatile/tmp/planted.log"',
    'exec 9>"$root/tmp/planted.lock"',
    'exec 8>> /var/tmp/planted.lock',
    'status="$root/tmp/planted.status"\necho done > "$status"',
    'name="/tmp/planted_$$.tgz"\ngzip -c file > "${ZEK_ROOT}${name}"',
    'echo done | tee "$root/tmp/planted.status"',
]
CLEAN_SCRIPT = """#!/bin/sh
# echo done > /tmp/planted.status (a comment)
umask 077
root=${ZEK_ROOT:-}
status="$root/tmp/planted.status"
new=$(mktemp "$status.XXXXXX") && echo done > "$new" && mv -f "$new" "$status"
exec 9>"$root/var/run/zek/planted.lock"
echo "quiet" > /dev/null 2>&1
echo "to the log" >&2
"""


# Scripts that make a file or a folder before they set their umask: (script, line of the first).
MASK_FORMS = [
    ("#!/bin/sh\nroot=${ZEK_ROOT:-}\nmkdir -p \"$root/var/log\"\numask 022\n", 3),
    ("#!/bin/sh\n# umask 022 (a comment)\necho \"$*\" >> \"$ZEK_ROOT/var/log/calls\"\n", 3),
    ("#!/bin/sh\nf=$(mktemp \"$ZEK_ROOT/var/run/zek/x.XXXXXX\")\n", 2),
    ("#!/usr/bin/python3\nimport os\nos.makedirs(os.environ['ZEK_ROOT'] + '/var/log', exist_ok=True)\nos.umask(0o022)\n", 3),
    ("#!/usr/bin/python3\nwith open('calls', 'a') as out:\n    out.write('x')\n", 2),
]
MASKED_SCRIPTS = [
    "#!/bin/sh\n# Records its calls.\numask 022\nmkdir -p \"$ZEK_ROOT/var/log\"\necho x >> \"$ZEK_ROOT/var/log/calls\"\n",
    "#!/bin/sh\necho quiet > /dev/null 2>&1\necho x >&2\n",
    "#!/usr/bin/python3\nimport os\nos.umask(0o022)\nos.makedirs('log', exist_ok=True)\nopen('log/calls', 'a')\n",
]


def run_check(root, allowed):
    done = subprocess.run([sys.executable, CHECK, "--root", root, "--allowed", allowed], capture_output=True,
                          text=True, timeout=120)
    return done.returncode, done.stdout + done.stderr


def lay_out(root, files):
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)


def main():
    failures = []
    cases = 0
    with tempfile.TemporaryDirectory() as top:
        allowed = os.path.join(top, "allowed.txt")
        with open(allowed, "w", encoding="utf-8") as f:
            f.write("# tests may open as they like\n*/tests/*  *  a test's own files\n"
                    "tools/kestrind/src/Child.cpp  umask  set in the forked child before exec\n")
        tree = os.path.join(top, "tree")
        clean = {rel: CLEAN_CODE for rel in PROGRAM_FILES}
        clean[SCRIPT] = CLEAN_SCRIPT
        clean["AppFw/src/tolkInterpreter/tests/PlantedTest.cpp"] = "std::ifstream in(path);\n"
        clean["tools/kestrind/src/Child.cpp"] = "void child() { ::umask(022); }\n"
        lay_out(tree, clean)
        status, out = run_check(tree, allowed)
        cases += 1
        if status != 0:
            failures.append("the clean tree fails:\n" + out)

        for rel in PROGRAM_FILES:
            for form, line in CODE_FORMS:
                cases += 1
                lay_out(tree, {rel: CLEAN_CODE + line + "\n"})
                status, out = run_check(tree, allowed)
                expected = f"{rel}:{CLEAN_CODE.count(chr(10)) + 1}: {form}:"
                if status == 0 or expected not in out:
                    failures.append(f"{rel}: `{line}` not refused as {form} (exit {status}):\n{out}")
            lay_out(tree, {rel: CLEAN_CODE})

        for body in SCRIPT_FORMS:
            cases += 1
            lay_out(tree, {SCRIPT: CLEAN_SCRIPT + body + "\n"})
            status, out = run_check(tree, allowed)
            line = CLEAN_SCRIPT.count("\n") + body.count("\n") + 1
            if status == 0 or f"{SCRIPT}:{line}: redirect:" not in out:
                failures.append(f"`{body}` in a root script not refused (exit {status}):\n{out}")
        lay_out(tree, {SCRIPT: CLEAN_SCRIPT})

        for body, line in MASK_FORMS:
            cases += 1
            lay_out(tree, {SCRIPT: body})
            status, out = run_check(tree, allowed)
            if status == 0 or f"{SCRIPT}:{line}: mask:" not in out:
                failures.append(f"a script that makes a file before its umask not refused at {line}:\n{body}\n{out}")
        for body in MASKED_SCRIPTS:
            cases += 1
            lay_out(tree, {SCRIPT: body})
            status, out = run_check(tree, allowed)
            if status != 0:
                failures.append(f"a script that sets its umask first, or makes nothing, refused:\n{body}\n{out}")
        lay_out(tree, {SCRIPT: CLEAN_SCRIPT})

        # An exception holds only for the form it names.
        cases += 1
        lay_out(tree, {"tools/kestrind/src/Child.cpp": "void child() { ::umask(022); std::ofstream out(p); }\n"})
        status, out = run_check(tree, allowed)
        if status == 0 or "Child.cpp:1: fstream:" not in out or "umask" in out:
            failures.append(f"an exception for umask let another form through, or did not hold:\n{out}")

    for failure in failures:
        print(failure)
    print(f"{cases - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
