#!/usr/bin/env bash
# The stack as run.sh wires it, with the rover log of the made RTK pair and no base frames in it:
# the base stream sent to a TCP terminal (scripts/send-base.py, as docs/simulators.md says) reaches the
# module through its corrections port and gives the receiver's own RTK fix.
# Usage: run-sh-base-stream-test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1
build=$2
data="${ZEK_SHARED_DATA:-$src/../shared/data}"
if [ ! -d "$data/rinex/rtk_mosaic-x5-pair_2024-06-24_static-1m" ]; then
  [ "${CI:-}" = true ] && { echo "FAIL: no RINEX pair in $data"; exit 1; }
  echo "SKIP: no RINEX pair in $data"
  exit 0
fi
export ZEK_SHARED_DATA="$data"
. "$(dirname "$0")/run-sh-common.sh"

ZEK_RUN_RTK_PAIR=rover start_run_sh "$work/out.log"
password=$(sed -n 's/.*at "Password:" \([^ ]*\)$/\1/p' "$work/out.log" | head -n 1)
[ -n "$password" ] || fail "no TCP password in run.sh's output"
grep -q "send-base.py --port $tcp" "$work/out.log" || fail "run.sh does not say how to send the base"
status=0
python3 "$src/scripts/send-base.py" --port "$tcp" --password "$password" --fixed 20 --limit 280 \
  "$work/rtk-pair/base.rtcm3" > "$work/send-base.log" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  tail -n 30 "$work/send-base.log"
  grep -i "corrections\|Mosaic connected" "$root/tmp/Brandel.log" | tail -n 20
  fail "no own RTK fix from the base stream (send-base.py ended with $status)"
fi
tail -n 1 "$work/send-base.log"
if grep -q "client is not connected, message dropped" "$root/tmp/Brandel.log"; then
  fail "corrections were dropped: $(grep -c "client is not connected" "$root/tmp/Brandel.log") times"
fi
kill -TERM "$run_pid"
expect_all_ended 150 SIGTERM
echo "PASS"
