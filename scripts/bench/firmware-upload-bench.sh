#!/usr/bin/env bash
# A firmware package of 300 MiB uploaded through nginx to the configuration pages, in a scratch root
# of its own (orvelle under spawn-fcgi behind nginx on free loopback ports, as run.sh starts them):
# the MB/s of the upload as the client sees it (request sent to answer read) and orvelle's peak
# resident memory over it. The peak is VmHWM of /proc/<orvelle pid>/status, reset just before the
# upload by writing 5 to /proc/<pid>/clear_refs (root, or the same user as orvelle); VmRSS before
# and after are printed beside it. nginx takes the whole body (into var/lib/nginx/body) before
# orvelle reads it from the FastCGI socket, so orvelle's share is the spool write and the checks.
# Measure it on the release build:
#   scripts/bench/firmware-upload-bench.sh [BUILD_DIR] [MIB]   (default build/release, 300)
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath -m "${1:-$here/build/release}")
mib=${2:-300}
for program in "$build/WebApps/orvelle/orvelle" "$build/platform/status-daemons/status-daemons"; do
  [ -x "$program" ] || { echo "firmware-upload-bench.sh: $program is missing (build $build first)" >&2; exit 1; }
done
for tool in mkimage spawn-fcgi nginx; do
  command -v "$tool" > /dev/null || { echo "firmware-upload-bench.sh: $tool is not installed (scripts/install-deps.sh)" >&2; exit 1; }
done
root=$(mktemp -d --tmpdir firmware-upload-bench.XXXXXX)
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
port=$(free_port)
socket="@/firmware-upload-bench/seriald/$$"
pids=()
# shellcheck source=web-front.sh
. "$here/scripts/bench/web-front.sh"
cleanup() {
  stop_web_front
  for p in "${pids[@]}"; do kill "$p" 2> /dev/null || true; done
  # orvelle does not end on SIGTERM once it has handed a package to the firmware tool.
  for _ in $(seq 50); do
    alive=0
    for p in "${pids[@]}"; do kill -0 "$p" 2> /dev/null && alive=1; done
    [ "$alive" = 0 ] && break
    sleep 0.2
  done
  for p in "${pids[@]}"; do kill -KILL "$p" 2> /dev/null || true; wait "$p" 2> /dev/null || true; done
  rm -rf "$root"
}
trap cleanup EXIT
# The front web server also listens for the web back end (not started here): free ports for it.
"$here/scripts/make-root.sh" "$root" --orvelle-port "$port" --seriald-socket "$socket" \
  --web-port "$(free_port)" --http-port "$(free_port)" --ws-port "$(free_port)" --tls-port "$(free_port)" > /dev/null
ssl="$root/home/root/config/calder/ssl"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$ssl/nginx.key" \
  -out "$ssl/nginx.crt" -subj /CN=localhost -days 1 2> /dev/null
# The board's firmware tool (a stand-in here) ends at once once the package is taken.
printf 'outcome=done\nsteps=1\npause=0\n' > "$root/etc/fwtool-sim.conf"

# The package: a firmware part that brings the whole upload to MIB MiB, signed with the root's key.
part="$root/tmp/firmware.part"
mkdir -p "$root/tmp"
head -c $((mib * 1024 * 1024 - 64 * 1024)) /dev/urandom > "$part"
"$here/updater/tools/make-package.sh" -k "$root/etc/quor_update/keys" -o "$root/tmp/fw.itb" -g 4.14.1 \
  firmware="$part" > /dev/null
rm -f "$part"

ZEK_ROOT="$root" "$build/platform/status-daemons/status-daemons" --seriald-socket "$socket" > "$root/daemons.out" 2>&1 &
pids+=($!)
owner=()
if [ "$(id -u)" -eq 0 ]; then owner=(-U www-data -G www-data -M 0660); fi
# spawn-fcgi -n execs orvelle in its own process: $! is orvelle's pid.
ZEK_ROOT="$root" PATH="$root/usr/sbin:$root/usr/bin:$PATH" APPLICATION_DIR="$root/home/root/application" \
  spawn-fcgi -n -s "$root/var/run/orvelle.sock" "${owner[@]}" -- \
  "$build/WebApps/orvelle/orvelle" -c "$root/etc/orvelle/orvelle.js" > "$root/orvelle.out" 2>&1 &
orvelle=$!
pids+=("$orvelle")
for _ in $(seq 100); do [ -S "$root/var/run/orvelle.sock" ] && break; sleep 0.1; done
start_web_front "$root" "$root/nginx.out"
wait_web_front "$port" || { cat "$root/nginx.out" >&2; echo "firmware-upload-bench.sh: nginx did not start" >&2; exit 1; }

ORVELLE_URL="http://127.0.0.1:$port" ORVELLE_PASSWORD=$(cat "$root/etc/orvelle/admin_password") \
  ORVELLE_PID=$orvelle PACKAGE="$root/tmp/fw.itb" python3 - <<'PY'
import hashlib, http.client, os, re, sys, time, urllib.parse

url = urllib.parse.urlparse(os.environ["ORVELLE_URL"])
password, package, pid = os.environ["ORVELLE_PASSWORD"], os.environ["PACKAGE"], os.environ["ORVELLE_PID"]
path = "/config/settings/firmware"
md5 = lambda text: hashlib.md5(text.encode()).hexdigest()

def status(key):
    with open(f"/proc/{pid}/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith(key + ":"))

class Digest:
    """Digest login on one nonce, its count going up with each request, as a browser keeps it."""
    def __init__(self):
        self.nonce, self.nc = None, 0
    def header(self, method):
        self.nc += 1
        cnonce = os.urandom(8).hex()
        ha1 = md5(f"admin:{self.realm}:{password}")
        nc = f"{self.nc:08x}"
        response = md5(f"{ha1}:{self.nonce}:{nc}:{cnonce}:auth:" + md5(f"{method}:{path}"))
        return (f'Digest username="admin", realm="{self.realm}", nonce="{self.nonce}", uri="{path}", '
                f'algorithm=MD5, qop=auth, nc={nc}, cnonce="{cnonce}", response="{response}"')

auth = Digest()
c = http.client.HTTPConnection(url.hostname, url.port, timeout=600)
c.request("GET", path)
r = c.getresponse(); r.read()
challenge = r.getheader("WWW-Authenticate", "")
auth.realm = re.search(r'realm="([^"]*)"', challenge).group(1)
auth.nonce = re.search(r'nonce="([^"]*)"', challenge).group(1)
c.request("GET", path, headers={"Authorization": auth.header("GET")})
r = c.getresponse(); page = r.read().decode(errors="replace")
token = re.search(r'name="csrf_token" value="([^"]*)"', page)
if r.status != 200 or not token:
    sys.exit(f"firmware-upload-bench: no firmware page ({r.status})")

boundary = "zekbench" + os.urandom(8).hex()
head = (f'--{boundary}\r\nContent-Disposition: form-data; name="csrf_token"\r\n\r\n{token.group(1)}\r\n'
        f'--{boundary}\r\nContent-Disposition: form-data; name="fwupload"; filename="fw.itb"\r\n'
        'Content-Type: application/octet-stream\r\n\r\n').encode()
tail = (f'\r\n--{boundary}\r\nContent-Disposition: form-data; name="_1"\r\n\r\nLoad Firmware\r\n'
        f'--{boundary}--\r\n').encode()
size = len(head) + os.path.getsize(package) + len(tail)

def body():
    yield head
    with open(package, "rb") as f:
        while chunk := f.read(1 << 20):
            yield chunk
    yield tail

with open(f"/proc/{pid}/clear_refs", "w") as f:
    f.write("5")
before = status("VmRSS")
start = time.monotonic()
c.request("POST", path, body=body(), headers={
    "Authorization": auth.header("POST"), "Content-Length": str(size),
    "Content-Type": f"multipart/form-data; boundary={boundary}"})
r = c.getresponse(); answer = r.read().decode(errors="replace")
seconds = time.monotonic() - start
peak, after = status("VmHWM"), status("VmRSS")
if r.status != 200 or "Please wait while firmware is upgraded" not in answer:
    sys.exit(f"firmware-upload-bench: the package was not taken ({r.status}): {answer[:300]}")
print(f"firmware-upload-bench: {size / 1048576:.1f} MiB in {seconds:.2f} s, {size / seconds / 1e6:.1f} MB/s "
      f"through nginx to orvelle")
print(f"firmware-upload-bench: orvelle resident memory {before} KiB before, peak {peak} KiB over the upload "
      f"(VmHWM after clear_refs), {after} KiB after")
PY
