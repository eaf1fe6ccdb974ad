# Sourced by the benchmark scripts of a running ./run.sh (same ZEK_RUN_ROOT and ZEK_RUN_WEB_PORT as
# given to it): logs in as admin with curl (make-root's password, or ZEK_WS_BENCH_PASSWORD once it
# has been changed), makes the first password change the API demands, and leaves the session in the
# cookie jar $jar (removed at exit) with the API's address in $base. $0 names the caller in errors.
root="${ZEK_RUN_ROOT:-$here/scratch/root}"
web_port=${ZEK_RUN_WEB_PORT:-8080}
base="http://127.0.0.1:$web_port/api/v2"
new_password=${ZEK_WS_BENCH_PASSWORD:-bench-password-1}
jar=$(mktemp)
trap 'rm -f "$jar"' EXIT
first=$(sed -n 's/^admin_password = //p' "$root/etc/calder/calder.conf")
login() {
  curl -s -o /dev/null -w '%{http_code}' -c "$jar" -b "$jar" -H 'Content-Type: application/json' \
    --data-binary "{\"user\":\"admin\",\"password\":\"$1\"}" "$base/openparams/doLogin"
}
if [ "$(login "$first")" = 200 ]; then
  if [ "$(curl -s -b "$jar" "$base/openparams/config/isPasswordDefault")" = '"True"' ]; then
    curl -s -o /dev/null -b "$jar" -c "$jar" -X PUT -H 'Content-Type: application/json' \
      --data-binary "{\"admin\":{\"old\":\"$first\",\"new\":\"$new_password\",\"confirm\":\"$new_password\"}}" \
      "$base/config/settings/users"
  fi
elif [ "$(login "$new_password")" != 200 ]; then
  echo "$(basename "$0"): no login on $base (is run.sh running on $root?)" >&2
  exit 1
fi
cookie=$(awk -F '\t' '$6 == "User" { print "User=" $7 }' "$jar" | tail -n 1)
[ -n "$cookie" ] || { echo "$(basename "$0"): the login gave no session cookie" >&2; exit 1; }
