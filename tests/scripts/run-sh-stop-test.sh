#!/usr/bin/env bash
# run.sh's supervision and stop: a run.sh that gives up at a check stops what it had started; a
# web back end that dies is started again, and so is a Brandel that ends; a stop signal (SIGTERM
# or a hang-up) after that always ends everything, ten rounds in a row. Each fresh start has
# calder's link up; the TCP terminal's password changed on the receiver and given to calder
# holds across KILLs of calder.
# Usage: run-sh-stop-test.sh SOURCE_DIR BUILD_DIR [ROUNDS]
set -euo pipefail
src=$1
build=$2
rounds=${3:-10}
. "$(dirname "$0")/run-sh-common.sh"

# Giving up at the data check, twice: the second copy meets no program of the first.
for attempt in 1 2; do
  status=0
  ZEK_RUN_RTK_PAIR=1 ZEK_SHARED_DATA=/none "$src/run.sh" > "$work/out-check$attempt.log" 2>&1 || status=$?
  [ "$status" -eq 1 ] || fail "the data check ended with $status"
  grep -q "needs the shared data's RINEX pair" "$work/out-check$attempt.log" || fail "no data check message"
  [ ! -f "$pid_file" ] || fail "the data check left $pid_file: $(cat "$pid_file")"
  for pid in $(pgrep -f "$build/platform/mcu-sim/zek_mcu_sim" || true); do
    if tr '\0' '\n' < "/proc/$pid/environ" 2>/dev/null | grep -qx "ZEK_ROOT=$root"; then
      fail "zek_mcu_sim (pid $pid) left running"
    fi
  done
done

# Waits up to $1 seconds for a line of the run's output matching $2; false when none came.
said() {
  local _
  for _ in $(seq $(($1 * 5))); do
    grep -q "$2" "$out" && return 0
    sleep 0.2
  done
  grep -q "$2" "$out"
}
# Waits up to $1 seconds for loopback port $2 to accept; false when it does not.
accepts() {
  local _
  for _ in $(seq $(($1 * 5))); do
    (exec 3<> "/dev/tcp/127.0.0.1/$2") 2> /dev/null && return 0
    sleep 0.2
  done
  return 1
}
# The program's (calder, Brandel) newest pid of the pid file, which must differ from $2 and run.
expect_new() {
  local again
  again=$(sed -n "s/^$1 //p" "$pid_file" | tail -n 1)
  [ "$again" != "$2" ] && alive "$again" || fail "round $round: no new $1 ($again)"
}

base="http://127.0.0.1:$ZEK_RUN_WEB_PORT/api/v2"
jar="$work/jar"
new_password=stop-test-1
# Waits up to $1 seconds for calder's link to the receiver to be up.
linked() {
  local _
  for _ in $(seq $(($1 * 5))); do
    [ "$(link_status)" = '"Connected"' ] && return 0
    sleep 0.2
  done
  return 1
}

# (SIGINT is ignored by programs a script starts in the background, so it is not tried here.)
signals=(TERM HUP)
for ((round = 1; round <= rounds; round++)); do
  out="$work/out-$round.log"
  start_run_sh "$out"
  calder_pid=$(sed -n 's/^calder //p' "$pid_file" | tail -n 1)
  [ -n "$calder_pid" ] || fail "round $round: no calder in ${entries[*]}"
  # Every fresh start gives the receiver and calder one password: the link is up and answers.
  linked 120 || fail "round $round: calder's link is not up after the start: $(link_status)"
  kill -KILL "$calder_pid"
  said 60 "calder started again" || fail "round $round: calder was not started again"
  expect_new calder "$calder_pid"
  # The new one serves: its HTTP port accepts again.
  accepts 60 "$http" || fail "round $round: calder's port $http does not answer"
  if [ "$round" = 2 ]; then
    # The TCP terminal's password changed on the receiver (through the web's terminal route and
    # on the loopback terminal) and given to calder: it holds across KILLs of calder.
    calder_pid=$(sed -n 's/^calder //p' "$pid_file" | tail -n 1)
    linked 120 || fail "calder's link is not up after its restart: $(link_status)"
    log_in
    for way in web loop web; do
      password="stop-$way-$RANDOM$RANDOM"
      case $way in
        web) reply=$(terminal "set,/par/net/tcp/pass,$password") ;;
        loop) reply=$(tolk "set,/par/net/tcp/pass,$password") ;;
      esac
      case "$reply" in *ER*) fail "the password set on the $way terminal answered: $reply" ;; esac
      answer=$(curl -s -m 30 -w ' %{http_code}' -b "$jar" -H 'Content-Type: application/json' \
        --data-binary "{\"TolkPasswordPORT\":\"$password\"}" "$base/config/address")
      [ "${answer##* }" = 200 ] || fail "POST /config/address answered $answer"
      kill -KILL "$calder_pid"
      for _ in $(seq 600); do
        again=$(sed -n 's/^calder //p' "$pid_file" | tail -n 1)
        [ "$again" != "$calder_pid" ] && alive "$again" && break
        sleep 0.2
      done
      expect_new calder "$calder_pid"
      calder_pid=$again
      linked 120 || fail "after the password set on the $way terminal and a KILL of calder: $(link_status)"
      log_in
      case "$(terminal "print,/par/net/tcp/port")" in
        *"$ZEK_RUN_TCP_PORT"*) ;;
        *) fail "after the password set on the $way terminal: the terminal route does not answer" ;;
      esac
    done
  fi
  if [ "$round" = 1 ]; then
    # Brandel ends (as it does itself when the module restarts) while the firmware updater runs
    # (a stand-in under its name): it stays stopped until the updater ends, then it is started
    # again, its TCP terminal answers, and the stop below ends the new one too.
    (exec -a "$root/home/root/application/sbin/quor_update" sleep 600) &
    updater=$!
    started+=("$updater")
    brandel_pid=$(sed -n 's/^Brandel //p' "$pid_file" | tail -n 1)
    [ -n "$brandel_pid" ] || fail "no Brandel in ${entries[*]}"
    kill -KILL "$brandel_pid"
    said 60 "Brandel (pid $brandel_pid) ended while the firmware updater runs" ||
      fail "Brandel's end during an update was not held"
    ! grep -q "Brandel started again" "$out" || fail "Brandel was started again during the update"
    kill -KILL "$updater"
    said 120 "Brandel started again" || fail "Brandel was not started again"
    expect_new Brandel "$brandel_pid"
    accepts 120 "$tcp" || fail "the new Brandel's TCP port $tcp does not answer"
    # The shipped configuration knows every logger, and a clock that differs from the replayed
    # log's time is told once, not every second.
    log="$root/tmp/Brandel.log"
    ! grep "not found in xml file\|Tag does not exist: par.imu.test.enable" "$log" || fail "keys missing from the shipped configuration"
    [ "$(grep -c "monitorTime: .* differ by" "$log")" -le 1 ] || fail "the IMU time monitor logs every epoch"
  fi
  read_pids
  signal=${signals[$((round % 2))]}
  kill "-$signal" "$run_pid"
  expect_all_ended 150 "SIG$signal in round $round"
  grep -q "run.sh: stopped" "$out" || fail "round $round: run.sh did not say it stopped"
done
echo "PASS"
