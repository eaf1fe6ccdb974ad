#!/usr/bin/env bash
# What a user waits for on calder's file side, through nginx of a running ./run.sh (same
# ZEK_RUN_ROOT and ZEK_RUN_WEB_PORT as given to it): the listing of a folder of 8000 files and the
# information of a 50 MB firmware package, each the median of 10 curl requests, in milliseconds.
# Logs in as ws-bench.sh does (make-root's password, or ZEK_FILES_BENCH_PASSWORD once changed).
#   scripts/bench/files-bench.sh
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
root="${ZEK_RUN_ROOT:-$here/scratch/root}"
web_port=${ZEK_RUN_WEB_PORT:-8080}
web="http://127.0.0.1:$web_port"
base="$web/api/v2"
new_password=${ZEK_FILES_BENCH_PASSWORD:-bench-password-1}
work=$(mktemp -d)
trap 'rm -rf "$work" "$root/home/root/log/bench8000"' EXIT
jar="$work/cookies"
. "$here/scripts/bench/bench-login.sh"

# Median of 10 requests of curl's total time, in milliseconds; every answer must be 200.
median() {
  for _ in $(seq 10); do
    out=$(curl -s -o "$work/body" -w '%{http_code} %{time_total}' -b "$jar" "$1")
    [ "${out%% *}" = 200 ] || { echo "files-bench.sh: $1 answered ${out%% *}: $(head -c 300 "$work/body")" >&2; exit 1; }
    echo "${out#* }"
  done | sort -n | awk '{ t[NR] = $1 } END { printf "%.1f\n", (t[5] + t[6]) / 2 * 1000 }'
}

folder="$root/home/root/log/bench8000"
mkdir -p "$folder"
for i in $(seq 8000); do : > "$folder/file_$i.sbf"; done
echo "filelist of 8000 files: $(median "$base/config/fs/filelist/media_flash/bench8000") ms (median of 10)"

head -c 50000000 /dev/urandom > "$work/part.bin"
"$here/updater/tools/make-package.sh" -k "$root/etc/quor_update/keys" -o "$work/bench50.itb" \
  "info.mosaic_firmware=$work/part.bin" > /dev/null
code=$(curl -s -o /dev/null -w '%{http_code}' -b "$jar" -F "file=@$work/bench50.itb;filename=bench50.itb" "$web/update")
[ "$code" = 200 ] || { echo "files-bench.sh: the upload answered $code" >&2; exit 1; }
echo "fwInfo of a $(stat -c %s "$work/bench50.itb")-byte package: $(median "$base/config/fs/fwInfo/bench50.itb") ms (median of 10)"
