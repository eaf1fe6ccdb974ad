#!/usr/bin/env bash
# What stands at the firmware tool's status file (<root>/tmp/fwtool_status.txt, the board's
# world-writable /tmp) against the configuration pages and a web update, on a running ./run.sh
# (same ZEK_RUN_ROOT, ZEK_RUN_WEB_PORT and ZEK_RUN_ORVELLE_PORT as given to it). For nothing there,
# a FIFO, a link to a FIFO and a folder in turn: every page that docs/orvelle.md names, with curl
# (its code and the slowest answer) and in headless Chromium (tests/e2e/orvelle_pages.py
# --no-saves: every page's status and the slowest load), the JSON-RPC status call, then an update
# through the web API (upload, fwInfo, uploadfirmware, the status until the updater's end) and
# how it ended. Ends by leaving nothing at the path.
#   scripts/bench/status-file-pages.sh [SHAPE ...]   (default: none fifo link folder)
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
root=$(realpath -m "${ZEK_RUN_ROOT:-$here/scratch/root}")
web_port=${ZEK_RUN_WEB_PORT:-8080}
orvelle_port=${ZEK_RUN_ORVELLE_PORT:-8090}
shapes=("${@:-none}")
[ "$#" -gt 0 ] || shapes=(none fifo link folder)
base="http://127.0.0.1:$web_port/api/v2"
pages_url="http://127.0.0.1:$orvelle_port"
status_file="$root/tmp/fwtool_status.txt"
work=$(mktemp -d --tmpdir status-file-pages.XXXXXX)
trap 'rm -rf "$status_file" "$work"' EXIT
jar="$work/jar"
new_password=${ZEK_BENCH_PASSWORD:-status-file-bench-1}
. "$here/scripts/bench/bench-login.sh"
orvelle_password=$(cat "$root/etc/orvelle/admin_password")
chromium=${ZEK_CHROMIUM:-$(command -v chromium || true)}
# A boot loader of 1 MB and an application of 8 MB: the updater watches the installer's status
# while the application goes in.
head -c 1000000 /dev/urandom > "$work/uboot.bin"
head -c 8000000 /dev/urandom > "$work/app.bin"
"$here/updater/tools/make-package.sh" -k "$root/etc/quor_update/keys" -o "$work/pkg.itb" \
  info.uboot="$work/uboot.bin" base="$work/app.bin" > /dev/null

# The pages docs/orvelle.md gives, as the browser test takes them.
mapfile -t pages < <(grep -o '`/config/[a-z0-9_/]*`' "$here/docs/orvelle.md" | tr -d '`' | awk '!seen[$0]++')

plant() {
  rm -rf "$status_file"
  case "$1" in
    none) ;;
    fifo) mkfifo "$status_file" ;;
    link) rm -f "$work/fifo"; mkfifo "$work/fifo"; ln -s "$work/fifo" "$status_file" ;;
    folder) mkdir "$status_file" ;;
    *) echo "status-file-pages.sh: no shape $1 (none fifo link folder)" >&2; exit 2 ;;
  esac
}

curl_pages() {
  local page answer codes=() slowest=0 slowest_page=""
  for page in "${pages[@]}"; do
    answer=$(curl -s -o /dev/null --max-time 30 --digest -u "admin:$orvelle_password" \
      -w '%{http_code} %{time_total}' "$pages_url$page" || true)
    codes+=("${answer% *}")
    if awk -v a="${answer#* }" -v b="$slowest" 'BEGIN { exit !(a > b) }'; then
      slowest=${answer#* } slowest_page=$page
    fi
  done
  echo "  curl, ${#pages[@]} pages: codes$(printf '%s\n' "${codes[@]}" | sort | uniq -c | awk '{ printf " %s x %s", $1, $2 }'); slowest ${slowest} s ($slowest_page)"
  answer=$(curl -s --max-time 30 --digest -u "admin:$orvelle_password" -H 'Content-Type: application/json' \
    --data-binary '{"method":"fw_upgrade_status","params":[],"id":1}' -w ' %{http_code} %{time_total}' \
    "$pages_url/async/rpc" || true)
  echo "  fw_upgrade_status: $answer"
}

browser_pages() {
  if [ -z "$chromium" ]; then
    echo "  Chromium: not installed (scripts/install-deps.sh)"
    return
  fi
  local list
  list=$(IFS=,; echo "${pages[*]}")
  mkdir -p "$work/shots"
  # The system's Python: the driver needs Debian's python3-websockets.
  timeout 900 /usr/bin/python3 "$here/tests/e2e/orvelle_pages.py" --no-saves --chromium "$chromium" --url "$pages_url" \
    --password "$orvelle_password" --shots "$work/shots" --pages "$list" > "$work/browser.json" 2> "$work/browser.err" || true
  /usr/bin/python3 - "$work/browser.json" "$work/browser.err" <<'PY'
import json, sys
try:
    seen = json.load(open(sys.argv[1]))
except ValueError:
    print("  Chromium: the driver gave no report: " + open(sys.argv[2]).read()[-300:])
    sys.exit(0)
pages = seen["pages"]
codes = {}
for page in pages.values():
    codes[page.get("status", 0)] = codes.get(page.get("status", 0), 0) + 1
slowest = max(pages, key=lambda p: pages[p]["seconds"])
print("  Chromium, %d pages: status %s; slowest load %.3f s (%s)" % (
    len(pages), ", ".join("%d x %s" % (n, c) for c, n in sorted(codes.items())), pages[slowest]["seconds"], slowest))
PY
}

update() {
  local code started status="" begun=$SECONDS
  # The receiver answers again after the previous update's restart of Brandel.
  for _ in $(seq 600); do
    [ "$(curl -s -o /dev/null -w '%{http_code}' -b "$jar" "$base/par/information")" = 200 ] && break
    sleep 0.5
  done
  code=$(curl -s -o /dev/null -w '%{http_code}' -b "$jar" -F "file=@$work/pkg.itb" "http://127.0.0.1:$web_port/update")
  [ "$code" = 200 ] || { echo "  update: the upload answered $code"; return; }
  curl -s -o /dev/null -b "$jar" "$base/config/fs/fwInfo/pkg.itb"
  started=$(curl -s -b "$jar" -X POST -d '' "$base/receiver/utility/uploadfirmware")
  case "$started" in *Success*) ;; *) echo "  update: uploadfirmware answered $started"; return ;; esac
  for _ in $(seq 1200); do
    status=$(curl -s -b "$jar" "$base/receiver/utility/uploadFirmwareStatus")
    case "$status" in *'"module":"Rebooting'* | *'"module":"Receiver resumed'*) break ;; esac
    sleep 0.25
  done
  echo "  update through the web: $status after $((SECONDS - begun)) s"
}

for shape in "${shapes[@]}"; do
  plant "$shape"
  echo "$shape at tmp/fwtool_status.txt:"
  curl_pages
  browser_pages
  [ "${ZEK_BENCH_NO_UPDATE:-0}" = 1 ] || update
done
