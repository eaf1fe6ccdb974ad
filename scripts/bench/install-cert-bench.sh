#!/usr/bin/env bash
# POST /config/installCertificate through nginx of a running ./run.sh (same ZEK_RUN_ROOT and
# ZEK_RUN_WEB_PORT as given to it), whose pair check runs openssl twice on calder's configuration
# thread: logs in (web-login.sh), makes one key and certificate, then ROUNDS times (default 10)
# uploads both through /updatessl and times the installation; prints each time and the median.
# The installed pair is replaced by the made one; nginx is not restarted.
#   scripts/bench/install-cert-bench.sh [ROUNDS]
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
rounds=${1:-10}
. "$here/scripts/bench/web-login.sh"
work=$(mktemp -d)
trap 'rm -f "$jar"; rm -rf "$work"' EXIT
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/bench.key" -out "$work/bench.crt" \
  -subj /CN=bench -days 1 2> /dev/null
web="http://127.0.0.1:$web_port"
times=()
for _ in $(seq "$rounds"); do
  for f in bench.key bench.crt; do
    [ "$(curl -s -o /dev/null -w '%{http_code}' -b "$jar" -F "file=@$work/$f" "$web/updatessl")" = 200 ] ||
      { echo "install-cert-bench.sh: upload of $f refused" >&2; exit 1; }
  done
  answer=$(curl -s -o "$work/answer" -w '%{http_code} %{time_total}' -b "$jar" -H 'Content-Type: application/json' \
    --data-binary '{"key":"bench.key","certificate":"bench.crt"}' "$base/config/installCertificate")
  [ "${answer%% *}" = 200 ] || { echo "install-cert-bench.sh: installation refused: $(cat "$work/answer")" >&2; exit 1; }
  times+=("${answer#* }")
  echo "installCertificate: ${answer#* } s"
done
printf '%s\n' "${times[@]}" | sort -g | awk '{ t[NR] = $1 } END { m = (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2; printf "median of %d: %.4f s\n", NR, m }'
