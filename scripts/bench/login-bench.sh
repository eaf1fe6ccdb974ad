#!/usr/bin/env bash
# Login cost as sessions pile up, on a running ./run.sh (same ZEK_RUN_ROOT and ZEK_RUN_WEB_PORT as
# given to it): COUNT logins without logout through nginx, each timed by curl; prints the mean of
# the first and the last 100, the sessions calder holds, the users file's size and the size of the
# /config/sessions answer.
#   scripts/bench/login-bench.sh [COUNT]   (default 2000)
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
count=${1:-2000}
. "$here/scripts/bench/web-login.sh"
times=$(mktemp)
trap 'rm -f "$jar" "$times"' EXIT
body="{\"user\":\"admin\",\"password\":\"$new_password\"}"
for ((i = 0; i < count; i++)); do
  curl -s -o /dev/null -w '%{http_code} %{time_total}\n' -H 'Content-Type: application/json' \
    --data-binary "$body" "$base/openparams/doLogin" >> "$times"
done
refused=$(awk '$1 != 200' "$times" | wc -l)
mean() { awk '{ s += $2 } END { if (NR) printf "%.2f ms", 1000 * s / NR }'; }
echo "logins: $count ($refused not 200)"
echo "first 100: $(head -n 100 "$times" | mean) a login"
echo "last 100:  $(tail -n 100 "$times" | mean) a login"
# The first session may have ended by now: a fresh one reads the list.
curl -s -o /dev/null -c "$jar" -H 'Content-Type: application/json' --data-binary "$body" "$base/openparams/doLogin"
sessions=$(curl -s -b "$jar" "$base/config/sessions")
echo "sessions listed: $(printf '%s' "$sessions" | grep -o '"sessionID"' | wc -l), /config/sessions $(printf '%s' "$sessions" | wc -c) bytes"
users="$root/home/root/config/calder/users.json"
[ -f "$users" ] && echo "users.json: $(wc -l < "$users") lines, $(stat -c %s "$users") bytes"
