#!/usr/bin/env bash
# Starts orvelle under spawn-fcgi behind nginx in a scratch root on a free loopback port, runs the
# pages benchmark of the given build against it, and stops both.
#   WebApps/orvelle/bench/run-bench.sh [BUILD_DIR] [benchmark options]
set -euo pipefail
here=$(cd "$(dirname "$0")/../../.." && pwd)
build=$(realpath -m "${1:-$here/build/release}")
shift || true
root=$(mktemp -d /tmp/orvelle-bench.XXXXXX)
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
port=$(free_port)
socket="@/orvelle-bench/seriald/$$"
# The front web server also listens for the web back end (not started here): give it free ports.
"$here/scripts/make-root.sh" "$root" --orvelle-port "$port" --seriald-socket "$socket" \
  --web-port "$(free_port)" --http-port "$(free_port)" --ws-port "$(free_port)" --tls-port "$(free_port)" > /dev/null
# Its HTTPS listener needs the pair that calder would make at its start.
ssl="$root/home/root/config/calder/ssl"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$ssl/nginx.key" \
  -out "$ssl/nginx.crt" -subj /CN=localhost -days 1 2> /dev/null
ZEK_ROOT="$root" "$build/platform/status-daemons/status-daemons" --seriald-socket "$socket" > "$root/daemons.out" 2>&1 &
daemons=$!
owner=()
if [ "$(id -u)" -eq 0 ]; then owner=(-U www-data -G www-data -M 0660); fi
ZEK_ROOT="$root" PATH="$root/usr/sbin:$root/usr/bin:$PATH" spawn-fcgi -n -s "$root/var/run/orvelle.sock" "${owner[@]}" -- \
  "$build/WebApps/orvelle/orvelle" -c "$root/etc/orvelle/orvelle.js" > "$root/orvelle.out" 2>&1 &
orvelle=$!
for _ in $(seq 100); do [ -S "$root/var/run/orvelle.sock" ] && break; sleep 0.1; done
nginx -p "$root" -c etc/nginx/nginx.conf -g 'daemon off;' > "$root/nginx.out" 2>&1 &
nginx=$!
trap 'kill $nginx $orvelle $daemons 2>/dev/null; wait $nginx $orvelle $daemons 2>/dev/null; rm -rf "$root"' EXIT
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$port/config/" && break; sleep 0.1; done
ORVELLE_BENCH_ROOT="$root" ORVELLE_BENCH_URL="http://127.0.0.1:$port" ORVELLE_BENCH_PASSWORD=$(cat "$root/etc/orvelle/admin_password") \
  "$build/WebApps/orvelle/bench/orvelle_pages_bench" "$@"
