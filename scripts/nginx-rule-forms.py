#!/usr/bin/env python3
"""Finds the address forms that inet_pton takes and nginx's own parser refuses in a rule file.

    nginx-rule-forms.py [--count N] [--seed S]

Draws N IPv6 forms (groups of every width and case, runs of zeros compressed anywhere, embedded
dotted quads of chosen and random octets) and the IPv4 edge forms, keeps those inet_pton takes
(glibc's, as calder's own check uses it), and asks `nginx -t` of each as `allow FORM;` in a server
of a minimal configuration, with and without a prefix length. Prints every refused form with
nginx's words, then each refused form's shape, so that a new shape stands out. calder keeps no rule
nginx has not taken (docs/calder.md); this says which forms that spares the administrator."""
import argparse
import os
import random
import re
import shutil
import socket
import subprocess
import sys
import tempfile


def group(rng):
    r = rng.random()
    if r < 0.3:
        return "0"
    if r < 0.45:
        return rng.choice(["ffff", "FFFF"])
    if r < 0.55:
        return "0000"
    if r < 0.65:
        return "00" + format(rng.randrange(256), "x")
    return format(rng.randrange(65536), rng.choice(["x", "X"]))


def quad(rng):
    return ".".join(rng.choice(["255", "0", "1", str(rng.randrange(256))]) for _ in range(4))


def forms(rng, count):
    drawn = {"0.0.0.0", "255.255.255.255", "255.255.255.254", "1.2.3.4", "127.0.0.1", "::", "::1",
             "::ffff:255.255.255.255", "1:2:3:4:5:6:7::", "::2:3:4:5:6:7:8"}
    while len(drawn) < count:
        embedded = rng.random() < 0.4
        total = 6 if embedded else 8
        groups = [group(rng) for _ in range(total)]
        if rng.random() < 0.7:
            a = rng.randrange(total + 1)
            b = rng.randrange(a, total + 1)
            text = ":".join(groups[:a]) + "::" + ":".join(groups[b:])
            if embedded:
                text += (":" if b < total else "") + quad(rng)
        else:
            text = ":".join(groups) + ((":" + quad(rng)) if embedded else "")
        drawn.add(text)
    taken = []
    for text in sorted(drawn):
        for family in (socket.AF_INET, socket.AF_INET6):
            try:
                socket.inet_pton(family, text)
                taken.append((text, family))
                break
            except OSError:
                pass
    return taken


def shape(form):
    address = form.split("/")[0]
    if re.search(r"(^|:)255\.255\.255\.255$", address) or address == "255.255.255.255":
        return "a dotted quad of all ones"
    if re.fullmatch(r"([0-9A-Fa-f]{1,4}:){7}:", address):
        return "a '::' for the last group alone"
    return "other: " + form


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--count", type=int, default=4000)
    parser.add_argument("--seed", type=int, default=169)
    args = parser.parse_args()
    nginx = shutil.which("nginx") or "/usr/sbin/nginx"
    work = tempfile.mkdtemp(prefix="nginx-rule-forms.")
    rules = os.path.join(work, "rules.conf")
    conf = os.path.join(work, "test.conf")
    with open(conf, "w") as out:
        out.write(f"pid {work}/nginx.pid;\nevents {{}}\nhttp {{\n  access_log off;\n"
                  + "".join(f"  {kind}_temp_path {work}/t;\n"
                            for kind in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
                  + f"  server {{ listen unix:{work}/test.sock; include {rules}; }}\n}}\n")
    refused = []
    tried = 0
    try:
        for text, family in forms(random.Random(args.seed), args.count):
            for suffix in ("", "/24" if family == socket.AF_INET else "/64"):
                with open(rules, "w") as out:
                    out.write(f"allow {text}{suffix};\n")
                run = subprocess.run([nginx, "-t", "-q", "-p", work, "-e", "stderr", "-c", conf],
                                     capture_output=True, text=True)
                tried += 1
                if run.returncode != 0:
                    said = re.sub(r"^.*\[emerg\] [0-9#]*: ", "", run.stderr.splitlines()[0])
                    refused.append((text + suffix, said.split(" in ")[0]))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for form, said in refused:
        print(f"{form}\t{said}")
    shapes = {}
    for form, _ in refused:
        shapes.setdefault(shape(form), []).append(form)
    print(f"# {tried} forms that inet_pton takes asked of nginx -t, {len(refused)} refused:", file=sys.stderr)
    for name, members in sorted(shapes.items()):
        print(f"#   {name}: {len(members)} (say {members[0]})", file=sys.stderr)


if __name__ == "__main__":
    main()
