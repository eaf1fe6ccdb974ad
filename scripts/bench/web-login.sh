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
. "$here/scripts/bench/bench-login.sh"
cookie=$(awk -F '\t' '$6 == "User" { print "User=" $7 }' "$jar" | tail -n 1)
[ -n "$cookie" ] || { echo "$(basename "$0"): the login gave no session cookie" >&2; exit 1; }
