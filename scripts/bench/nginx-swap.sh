#!/usr/bin/env bash
# Puts the front web server's configuration of another template (another checkout's
# calder/etc/nginx.conf.in, say main's) in place of a running ./run.sh's, filled in as make-root
# fills its own, and reloads nginx: two configurations measured on one running stack, in turn.
# The old file is kept as nginx.conf.before-swap; swapping back is the same call with this
# checkout's template. The HTTPS front's wait for a ClientHello is calder.conf's front.hello_wait_ms
# as the root has it: edited there and swapped again, another wait is measured on the same stack.
#   scripts/bench/nginx-swap.sh TEMPLATE   (ZEK_RUN_ROOT as given to run.sh)
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
template=${1:?usage: nginx-swap.sh TEMPLATE}
root=$(realpath "${ZEK_RUN_ROOT:-$here/scratch/root}")
conf="$root/etc/nginx/nginx.conf"
calder_conf="$root/etc/calder/calder.conf"
[ -f "$conf" ] && [ -f "$root/var/run/nginx.pid" ] || { echo "nginx-swap.sh: no running nginx on $root" >&2; exit 1; }
setting() { sed -n "/^\[$1\]/,/^\[/{s|^$2 = *||;T;p;q}" "$calder_conf"; }
# The ports the running file listens on: the plain one first, then the one with ssl (or, in front
# of it, the stream server's); or, where the file takes them from nginx-start.sh's listen lines,
# those.
listen_dir="$root/var/run/nginx-listen"
web_port=$(sed -n 's/^ *listen 127\.0\.0\.1:\([0-9]*\);$/\1/p' "$conf" "$listen_dir/web.conf" 2> /dev/null | head -n 1)
tls_port=$(sed -n -e 's/^ *listen 127\.0\.0\.1:\([0-9]*\) ssl;$/\1/p' \
  -e '/^stream {/,$s/^ *listen 127\.0\.0\.1:\([0-9]*\);$/\1/p' "$conf" | head -n 1)
[ -n "$tls_port" ] || tls_port=$(sed -n 's/^listen 127\.0\.0\.1:\([0-9]*\);$/\1/p' "$listen_dir/tls.conf" 2> /dev/null)
ssl_dir=$(setting folders ssl)
ips_file=$(setting files ips_ctrl)
sed -e "s|@ROOT@|$root|g" \
    -e "s|@WEB_PORT@|$web_port|g" -e "s|@HTTP_PORT@|$(setting service http_port)|g" \
    -e "s|@CALDER_HTTP_SOCKET@|$(setting service http_socket)|g" -e "s|@CALDER_WS_SOCKET@|$(setting service ws_socket)|g" \
    -e "s|@WS_PORT@|$(setting service ws_port)|g" -e "s|@UPLOAD_LIMIT@|$(setting upload limit)|g" \
    -e "s|@TLS_PORT@|$tls_port|g" -e "s|@SSL_DIR@|$(cd "$ssl_dir" && pwd)|g" \
    -e "s|@IPS_FILE@|$(cd "${ips_file%/*}" && pwd)/${ips_file##*/}|g" \
    -e "s|@TLS_HELLO_WAIT@|$(setting front hello_wait_ms)|g" "$template" > "$conf.swap"
cp "$conf" "$conf.before-swap"
mv "$conf.swap" "$conf"
nginx -t -q -p "$root" -c etc/nginx/nginx.conf || { mv "$conf.before-swap" "$conf"; exit 1; }
master=$(cat "$root/var/run/nginx.pid")
old=$(pgrep -P "$master" | sort)
kill -HUP "$master"
# Reloaded once no worker of before is left.
for _ in $(seq 300); do
  now=$(pgrep -P "$master" | sort)
  [ -n "$now" ] && [ -z "$(comm -12 <(echo "$old") <(echo "$now"))" ] && exit 0
  sleep 0.1
done
echo "nginx-swap.sh: nginx's old worker did not end" >&2
exit 1
