#!/usr/bin/python3
"""Fetches the country polygons of the region restrictions from the npm registry.

The package's tarball is checked against the integrity the registry records for that version
before its GeoJSON file is kept; a kept file whose hash matches is not fetched again.
Usage: fetch-country-file.py DESTINATION_FOLDER
"""
import base64
import hashlib
import io
import json
import os
import sys
import tarfile
import urllib.request

PACKAGE = "@geo-maps/countries-land-10km"
VERSION = "0.6.0"
MEMBER = "package/map.geo.json"
NAME = "countries-land-10km.geo.json"


def main(destination):
    target = os.path.join(destination, NAME)
    stamp = target + ".sha256"
    if os.path.exists(target) and os.path.exists(stamp):
        with open(target, "rb") as f, open(stamp) as s:
            if hashlib.sha256(f.read()).hexdigest() == s.read().strip():
                return 0
    registry = "https://registry.npmjs.org/" + PACKAGE.replace("/", "%2F") + "/" + VERSION
    with urllib.request.urlopen(registry, timeout=60) as r:
        dist = json.load(r)["dist"]
    algorithm, digest = dist["integrity"].split("-", 1)
    if algorithm != "sha512":
        print(f"fetch-country-file: unexpected integrity kind {algorithm}", file=sys.stderr)
        return 1
    with urllib.request.urlopen(dist["tarball"], timeout=120) as r:
        tarball = r.read()
    if base64.b64encode(hashlib.sha512(tarball).digest()).decode() != digest:
        print("fetch-country-file: the tarball does not match the registry's integrity", file=sys.stderr)
        return 1
    with tarfile.open(fileobj=io.BytesIO(tarball), mode="r:gz") as t:
        data = t.extractfile(MEMBER).read()
    os.makedirs(destination, exist_ok=True)
    with open(target + ".tmp", "wb") as f:
        f.write(data)
    os.replace(target + ".tmp", target)
    with open(stamp, "w") as s:
        s.write(hashlib.sha256(data).hexdigest() + "\n")
    print(f"fetch-country-file: {PACKAGE}@{VERSION} kept in {target}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
