#!/usr/bin/env bash
# The information of an unsigned firmware package whose first image is large, read through nginx
# and calder on a scratch root of its own (no Brandel: the session is put into calder's users
# file): a FIT made with mkimage -f whose image 0 is SIZE bytes, uploaded to /update, then GET
# /config/fs/fwInfo/big.itb. Prints the answer's code, calder's peak resident size before and over
# the read (VmHWM, reset just before it) and the most the update folder held meanwhile, beside the
# package's size; then calder's peak over a second read.
#   scripts/bench/fwinfo-bench.sh [BUILD_DIR] [SIZE]   (default build/release, 600000000; BASE_PORT=33400)
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath -m "${1:-$here/build/release}")
size=${2:-600000000}
port=${BASE_PORT:-33400}
web=$port http=$((port + 1)) ws=$((port + 2)) tls=$((port + 3))
for tool in mkimage dtc nginx; do
  command -v "$tool" > /dev/null || { echo "fwinfo-bench.sh: $tool is not installed (scripts/install-deps.sh)" >&2; exit 1; }
done
[ -x "$build/calder/calder" ] || { echo "fwinfo-bench.sh: no $build/calder/calder (build it first)" >&2; exit 1; }
root=$(mktemp -d --tmpdir fwinfo-bench.XXXXXX)
# shellcheck source=web-front.sh
. "$here/scripts/bench/web-front.sh"
calder_pid="" watch_pid=""
cleanup() {
  [ -n "$watch_pid" ] && kill "$watch_pid" 2>/dev/null || true
  [ -n "$calder_pid" ] && kill "$calder_pid" 2>/dev/null && wait "$calder_pid" 2>/dev/null || true
  stop_web_front
  rm -rf "$root"
}
trap cleanup EXIT
"$here/scripts/make-root.sh" "$root" --no-module --web-port "$web" --http-port "$http" --ws-port "$ws" \
  --tls-port "$tls" > /dev/null
conf="$root/etc/calder/calder.conf"
session=$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')
printf '%s,admin,20260101T000000,20991231T000000\n' "$session" > "$root/home/root/config/calder/users.json"

# The package, made outside the update folder.
work="$root/work"
mkdir -p "$work"
head -c "$size" /dev/urandom > "$work/info.bin"
cat > "$work/big.its" <<'ITS'
/dts-v1/;
/ {
  description = "unsigned";
  #address-cells = <1>;
  images {
    info { data = /incbin/("info.bin"); type = "flat_dt"; arch = "arm"; compression = "none"; };
  };
  configurations { default = "c"; c { fdt = "info"; }; };
};
ITS
(cd "$work" && mkimage -f big.its big.itb > /dev/null)
rm -f "$work/info.bin"
package_size=$(stat -c %s "$work/big.itb")

ZEK_ROOT=$root "$build/calder/calder" --config "$conf" > "$root/calder.out" 2>&1 &
calder_pid=$!
for _ in $(seq 1 300); do
  curl -s -o /dev/null "http://127.0.0.1:$http/" && break
  sleep 0.1
done
start_web_front "$root" "$root/nginx.out"
wait_web_front "$web" || { cat "$root/nginx.out" >&2; echo "fwinfo-bench.sh: nginx did not start" >&2; exit 1; }
cookie="Cookie: User=token:$session"
# The API answers once the first password is changed.
first=$(sed -n 's/^admin_password = //p' "$conf")
curl -s -o /dev/null -H "$cookie" -X PUT -H 'Content-Type: application/json' \
  --data-binary "{\"admin\":{\"old\":\"$first\",\"new\":\"fwinfo-bench-1\",\"confirm\":\"fwinfo-bench-1\"}}" \
  "http://127.0.0.1:$web/api/v2/config/settings/users"
code=$(curl -s -o /dev/null -w '%{http_code}' -H "$cookie" -F "file=@$work/big.itb;filename=big.itb" \
  "http://127.0.0.1:$web/update")
[ "$code" = 200 ] || { echo "fwinfo-bench.sh: the upload answered $code" >&2; exit 1; }
rm -f "$work/big.itb"

folder=$(sed -n '/^\[update\]/,/^\[/s/^folder = *//p' "$conf")
# The most the update folder holds, sampled every 10 ms.
(
  most=0
  while :; do
    now=$(du -sb "$folder" 2>/dev/null | cut -f1)
    [ "${now:-0}" -gt "$most" ] && most=$now && echo "$most" > "$root/folder.most"
    sleep 0.01
  done
) &
watch_pid=$!
sleep 0.2
echo 5 > "/proc/$calder_pid/clear_refs"
before=$(awk '/VmHWM/ { print $2 }' "/proc/$calder_pid/status")
answer=$(curl -s -o "$root/answer" -w '%{http_code} %{time_total}' -H "$cookie" \
  "http://127.0.0.1:$web/api/v2/config/fs/fwInfo/big.itb")
after=$(awk '/VmHWM/ { print $2 }' "/proc/$calder_pid/status")
sleep 0.2
kill "$watch_pid" 2>/dev/null || true
wait "$watch_pid" 2>/dev/null || true
watch_pid=""
echo "package: $package_size bytes (image 0 of $size bytes)"
echo "fwInfo: HTTP ${answer% *} in ${answer#* } s: $(head -c 160 "$root/answer")"
echo "calder peak resident: $before KiB before, $after KiB over the read (+$((after - before)) KiB)"
# Again: what the request path itself brings in the first time is no longer counted.
echo 5 > "/proc/$calder_pid/clear_refs"
before=$(awk '/VmHWM/ { print $2 }' "/proc/$calder_pid/status")
curl -s -o /dev/null -H "$cookie" "http://127.0.0.1:$web/api/v2/config/fs/fwInfo/big.itb"
after=$(awk '/VmHWM/ { print $2 }' "/proc/$calder_pid/status")
echo "a second read: $before KiB before, $after KiB over it (+$((after - before)) KiB)"
most=$(cat "$root/folder.most" 2>/dev/null || echo 0)
echo "update folder: at most $most bytes ($(awk -v m="$most" -v p="$package_size" 'BEGIN { printf "%.3f", m / p }') times the package)"
