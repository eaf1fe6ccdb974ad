#!/usr/bin/env bash
# Download speed through calder behind nginx, against nginx serving the same file itself, in one
# run on a scratch root of its own (no Brandel: the session is put into calder's users file):
#   - a 1 GiB file: MB/s of each (median of RUNS interleaved pairs), their ratio, and calder's peak
#     resident memory over its downloads (VmHWM, reset before them); then the same without the
#     shipped pause after each 32 KiB block (archiver.block_pause_us = 0);
#   - a zip of 1000 small files (4 KiB of text each) at archiver.compression_level 0 and 6: time,
#     size and MB/s of the archive.
#   scripts/bench/download-bench.sh [BUILD_DIR]   (default build/release; RUNS=5, BASE_PORT=39400)
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath -m "${1:-$here/build/release}")
runs=${RUNS:-5}
port=${BASE_PORT:-39400}
web=$port http=$((port + 1)) ws=$((port + 2)) direct=$((port + 3)) tls=$((port + 4))
root=$(mktemp -d --tmpdir download-bench.XXXXXX)
# shellcheck source=web-front.sh
. "$here/scripts/bench/web-front.sh"
calder_pid=""
cleanup() {
  [ -n "$calder_pid" ] && kill "$calder_pid" 2>/dev/null && wait "$calder_pid" 2>/dev/null || true
  stop_web_front
  [ -f "$root/var/run/direct.pid" ] && kill "$(cat "$root/var/run/direct.pid")" 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT
"$here/scripts/make-root.sh" "$root" --no-module --web-port "$web" --http-port "$http" --ws-port "$ws" \
  --tls-port "$tls" >/dev/null
conf="$root/etc/calder/calder.conf"
session=$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')
printf '%s,admin,20260101T000000,20991231T000000\n' "$session" > "$root/home/root/config/calder/users.json"
head -c 1073741824 /dev/urandom > "$root/tmp/big.bin"
mkdir -p "$root/tmp/small"
for i in $(seq 1 1000); do head -c 3072 /dev/urandom | base64 -w 76 > "$root/tmp/small/f$i.txt"; done

start_calder() {
  ZEK_ROOT=$root "$build/calder/calder" --config "$conf" >"$root/calder.out" 2>&1 &
  calder_pid=$!
  for _ in $(seq 1 200); do
    curl -s -o /dev/null "http://127.0.0.1:$http/" && return 0
    sleep 0.1
  done
  echo "download-bench.sh: calder does not listen" >&2; exit 1
}
stop_calder() { kill "$calder_pid"; wait "$calder_pid" 2>/dev/null || true; calder_pid=""; }
set_archiver() {  # key value
  sed -i -e "/^\[archiver\]/,/^\[/s/^$1 = .*/$1 = $2/" "$conf"
}
start_calder
start_web_front "$root" "$root/nginx.out"
wait_web_front "$web" || { cat "$root/nginx.out" >&2; echo "download-bench.sh: nginx did not start" >&2; exit 1; }
# nginx serving the root's /tmp itself, with the same worker settings: the peer of the measure, not
# the front web server, so started here with a configuration of its own.
cat > "$root/etc/nginx/direct.conf" <<CONF
worker_processes 1;
pid var/run/direct.pid;
error_log var/log/nginx/direct.error.log warn;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path var/lib/nginx/body;
  proxy_temp_path var/lib/nginx/proxy;
  fastcgi_temp_path var/lib/nginx/fastcgi;
  uwsgi_temp_path var/lib/nginx/uwsgi;
  scgi_temp_path var/lib/nginx/scgi;
  server { listen 127.0.0.1:$direct; root $root/tmp; }
}
CONF
nginx -p "$root" -c etc/nginx/direct.conf -g 'daemon on;'
sleep 0.5

cookie="Cookie: User=token:$session"
url() {  # POST /download/<path> with a list: the one-time URL
  curl -s -H "$cookie" -X POST --data-binary "$2" "http://127.0.0.1:$web/download/$1" | tr -d '"'
}
fetch() {  # bytes and seconds of a GET
  curl -s -o /dev/null -H "$cookie" -w '%{size_download} %{time_total}\n' "$1"
}
mbps() { awk '{ printf "%.1f\n", $1 / $2 / 1e6 }'; }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

big_file() {  # label: the 1 GiB file through calder and from nginx itself, interleaved
  echo 5 > "/proc/$calder_pid/clear_refs"
  rss_before=$(awk '/VmRSS/ { print $2 }' "/proc/$calder_pid/status")
  : > "$root/calder.mbps"; : > "$root/direct.mbps"
  for _ in $(seq 1 "$runs"); do
    fetch "http://127.0.0.1:$web$(url default/big.bin "")" | mbps >> "$root/calder.mbps"
    fetch "http://127.0.0.1:$direct/big.bin" | mbps >> "$root/direct.mbps"
  done
  peak=$(awk '/VmHWM/ { print $2 }' "/proc/$calder_pid/status")
  calder_mbps=$(median < "$root/calder.mbps")
  direct_mbps=$(median < "$root/direct.mbps")
  echo "1 GiB file $1, median of $runs: calder through nginx $calder_mbps MB/s, nginx itself $direct_mbps MB/s," \
    "ratio $(awk -v a="$calder_mbps" -v b="$direct_mbps" 'BEGIN { printf "%.2f", a / b }')"
  echo "  calder resident memory: $rss_before KiB before, peak $peak KiB over the downloads"
  echo "  (calder: $(tr '\n' ' ' < "$root/calder.mbps")MB/s; nginx: $(tr '\n' ' ' < "$root/direct.mbps")MB/s)"
}
big_file "with the shipped 100 us pause a block"
stop_calder
set_archiver block_pause_us 0
start_calder
big_file "without the pause"
set_archiver block_pause_us 100

for level in 0 6; do
  stop_calder
  set_archiver compression_level "$level"
  start_calder
  : > "$root/zip.times"
  for _ in $(seq 1 "$runs"); do
    fetch "http://127.0.0.1:$web$(url default "[\"small\"]")" >> "$root/zip.times"
  done
  size=$(head -n 1 "$root/zip.times" | cut -d' ' -f1)
  seconds=$(cut -d' ' -f2 "$root/zip.times" | median)
  echo "zip of 1000 files of 4 KiB at level $level: $size bytes, median $seconds s," \
    "$(awk -v b="$size" -v s="$seconds" 'BEGIN { printf "%.1f", b / s / 1e6 }') MB/s of archive"
done
