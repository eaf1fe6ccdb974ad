#!/usr/bin/env bash
# Through run.sh's stack, on the loopback terminal, a TCP terminal and the web's terminal route: the
# source table print answers a caster's error page and a cut table with 51 and its reason in
# Brandel.log, and a table with a prompt-like line, ESC and BEL whole, without a control byte; the
# TCP client port refuses this machine at every port of /etc/zek/ports with 5 and dials another
# host at one (tests/scripts/table-and-doors.py).
# Usage: run-sh-table-and-doors-test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1
build=$2
. "$(dirname "$0")/run-sh-common.sh"
export ZEK_TCP_PASSWORD="doors-$RANDOM$RANDOM"

base="http://127.0.0.1:$ZEK_RUN_WEB_PORT/api/v2"
jar="$work/jar"
new_password=doors-test-1
start_run_sh "$work/out.log"
for _ in $(seq 600); do
  [ "$(link_status)" = '"Connected"' ] && break
  sleep 0.2
done
[ "$(link_status)" = '"Connected"' ] || fail "calder's link is not up: $(link_status)"
log_in
python3 "$src/tests/scripts/table-and-doors.py" "$root" "$loop" "$tcp" "$ZEK_TCP_PASSWORD" "$base" "$jar" ||
  fail "the table print or the TCP client's doors (above)"
echo "PASS"
