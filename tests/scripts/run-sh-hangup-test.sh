#!/usr/bin/env bash
# run.sh and a hang-up: everything it started ends and its ports are free again; a second copy
# refuses to start over a live one (run.sh itself, or a program an earlier copy left behind).
# Usage: run-sh-hangup-test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1
build=$2
. "$(dirname "$0")/run-sh-common.sh"

start_run_sh "$work/out.log"
[ "${#pids[@]}" -ge 6 ] || fail "expected run.sh and five programs, got: ${entries[*]}"

# The configuration pages' erase of all configuration speaks to this copy's store port, not the default.
grep -q "\"redis_port\": $redis," "$root/etc/orvelle/orvelle.js" || fail "orvelle.js has not ZEK_RUN_REDIS_PORT ($redis)"

# Its log lists every process's command line: the owner's only.
[ "$(stat -c %a "$root/tmp/Brandel.log")" = 600 ] || fail "Brandel.log is not of the owner only"
# So are the other programs' logs and the system log.
for log in tmp/zek_mcu_sim.log tmp/gnss-module-sim.log tmp/kestrind.log tmp/zek_imu_sim.log \
  home/root/log/messages; do
  [ "$(stat -c %a "$root/$log")" = 600 ] || fail "$log is not of the owner only ($(stat -c %a "$root/$log"))"
done

# Another run.sh on the root must refuse with one line naming the root and the live process.
expect_refusal() {
  local name=$1 pid=$2 out=$3 status=0
  "$src/run.sh" > "$out" 2>&1 || status=$?
  [ "$status" -ne 0 ] || fail "run.sh started over a live $name"
  grep -qx "run.sh: an earlier copy still runs on $root: $name (pid $pid); stop it first" "$out" \
    || fail "unexpected refusal: $(cat "$out")"
}

# A second copy while the first runs.
expect_refusal run.sh "$run_pid" "$work/out2.log"
kill -0 "$run_pid" || fail "the refused copy disturbed the first"

# The hang-up, to run.sh alone.
kill -HUP "$run_pid"
# The stop bounds each program's end (ZEK_RUN_STOP_WAIT, 10 s): a dozen of them on a slow (emulated) machine.
expect_all_ended 150 SIGHUP
if (exec 3<>"/dev/tcp/127.0.0.1/$tcp") 2>/dev/null; then fail "the TCP terminal's port $tcp still answers"; fi

# A program an earlier copy left running (as a hang-up did before) keeps the next copy out too.
bash -c 'exec -a Brandel sleep 300' &
orphan=$!
started+=("$orphan")
mkdir -p "$root/tmp"
printf 'run.sh 999999999\nBrandel %s\n' "$orphan" > "$pid_file"
expect_refusal Brandel "$orphan" "$work/out3.log"
echo "PASS"
