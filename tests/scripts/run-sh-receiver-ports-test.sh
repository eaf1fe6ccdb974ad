#!/usr/bin/env bash
# The receiver's listening ports through run.sh's stack, each held by another account (nobody):
# from before the start, and in the gap after a KILL of Brandel. Brandel runs on; the doors that
# are not held answer; a held door says in one line why it is closed (and a transfer is refused
# while the transfer server's port is another's), serves within 10 s of the account letting go, and
# the account's listener takes no connection and no byte. The corrections port the module dials is
# never free while the stack runs: in the gap it cannot be had at all, and when the account held it
# before the start the module dials only once it is Brandel's.
# Usage: run-sh-receiver-ports-test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1
build=$2
if [ "$(id -u)" -ne 0 ]; then
  [ "${CI:-}" != true ] || { echo "FAIL: another account's listener needs root, and CI runs as root"; exit 1; }
  echo "SKIP: another account's listener needs root"
  exit 0
fi
export ZEK_RUN_PORT_RETRY_MS=1000
. "$(dirname "$0")/run-sh-common.sh"
here=$(cd "$(dirname "$0")" && pwd)
out="$work/out-1.log"
log="$root/tmp/Brandel.log"
password=ports-test-pw
export ZEK_TCP_PASSWORD=$password
tcp=$ZEK_RUN_TCP_PORT loop=$ZEK_RUN_LOOP_PORT shell=$ZEK_RUN_SHELL_PORT dtp=$ZEK_RUN_DTP_PORT
corr=$ZEK_RUN_CORRECTIONS_PORT sbf=$((ZEK_RUN_MODULE_PORT + 1))
# Each door: its port and the line Brandel says once while another program holds it.
declare -A port=([tcp]=$tcp [loop]=$loop [shell]=$shell [dtp]=$dtp [corrections]=$corr [sbf]=$sbf)
declare -A line=([tcp]="the TCP terminal port $tcp cannot be had" [loop]="the TCP terminal port $loop (tcp_j) cannot be had"
  [shell]="the command shell port $shell cannot be had" [dtp]="the data-transfer server port 127.0.0.1:$dtp cannot be had"
  [corrections]="the corrections port 127.0.0.1:$corr cannot be had")

. "$here/squatter-common.sh"
# Brandel's log since the byte offset in $since.
since=0
recent() { tail -c +$((since + 1)) "$log" > "$work/recent.log"; echo "$work/recent.log"; }
brandel() { sed -n 's/^Brandel //p' "$pid_file" | tail -n 1; }
terminal() { python3 "$here/door-check.py" terminal "$loop"; }
login() { python3 "$here/door-check.py" terminal "$tcp" --password "$password"; }
shell_answers() { python3 "$here/door-check.py" shell "$shell"; }
# A put and a get of a file through the terminal on port $1 (the password in $2, if any).
transfer() {
  local text="ports test $RANDOM" args=("$1")
  [ -z "${2:-}" ] || args+=(--password "$2")
  python3 "$here/door-check.py" put "${args[@]}" /ports-test.txt "$text" &&
    python3 "$here/door-check.py" get "${args[@]}" /ports-test.txt | grep -qF "$text"
}
# The module's corrections connection is Brandel's: an established connection on the port, held by it.
module_dialled() { ss -Htnp state established "( sport = :$corr )" | grep -q "\"Brandel\""; }
sim_listens() { ss -Htlnp "( sport = :$1 )" | grep -q "\"gnss-module-sim\""; }
held_once() { # door, log file
  local n
  n=$(said "${line[$1]}" "$2")
  [ "$n" = 1 ] || fail "$1: \"${line[$1]}\" said $n times, not once: $(grep -F "cannot be had" "$2" | head -5)"
}

# (a) From before the start: the TCP terminals' main port, the shell, the corrections port, and the
# simulated module's SBF port, which costs the simulation that door alone.
squat "$work/squat-a.out" tcp=4 shell=any corrections=6 sbf=4
waitfor 30 "the account did not bind" grep -q "bound sbf" "$work/squat-a.out"
grep -q "not bound" "$work/squat-a.out" && fail "the account could not bind: $(cat "$work/squat-a.out")"
start_run_sh "$out"
grep -q "the corrections port 127.0.0.1:$corr is held by another program" "$out" || fail "run.sh said nothing of the corrections port"
grep -q "gnss-module-sim: .*127.0.0.1:$sbf: .*(another program holds it" "$out" || fail "run.sh said nothing of the simulator's SBF port $sbf: $(cat "$work/squat-a.out")"
waitfor 10 "the loopback terminal does not answer" terminal
waitfor 10 "no transfer on the loopback terminal" transfer "$loop"
# A few tries later, each held door has said so once.
sleep 4
for door in tcp shell corrections; do held_once "$door" "$(recent)"; done
first=$(brandel)
release "$work/squat-a.out"
waitfor 10 "the TCP terminal does not serve once the account let go" login
waitfor 10 "the shell does not serve once the account let go" shell_answers
waitfor 10 "the module has not dialled Brandel once the account let go" module_dialled
waitfor 10 "the simulator's SBF port is not its own once the account let go" sim_listens "$sbf"
grep -q "the corrections port 127.0.0.1:$corr is ours now" "$out" || fail "run.sh did not say the corrections port is ours"
[ "$(brandel)" = "$first" ] && alive "$first" || fail "Brandel did not run on: $(tail -n 20 "$out")"

# (b) In the gap after a KILL of Brandel: the loopback terminal, the transfer server, the shell and
# the corrections port, which run.sh's holder keeps.
since=$(stat -c %s "$log")
squat "$work/squat-b.out" --gap loop=6 dtp=4 shell=4 corrections=any
sleep 0.5
kill -KILL "$first"
waitfor 30 "the account did not take the ports in the gap" grep -q "not bound corrections" "$work/squat-b.out"
for door in loop dtp shell; do
  grep -q "^bound $door\$" "$work/squat-b.out" || fail "the account did not take $door in the gap: $(cat "$work/squat-b.out")"
done
grep -q "^bound corrections" "$work/squat-b.out" && fail "the corrections port was free in the gap"
waitfor 120 "Brandel did not start again" grep -q "Main setup complete" "$(recent)"
second=$(brandel)
[ "$second" != "$first" ] || fail "no new Brandel"
waitfor 10 "the TCP terminal does not serve after the restart" login
# A transfer while the transfer server's port is another's is refused by the terminal itself.
python3 "$here/door-check.py" get "$tcp" --password "$password" /ports-test.txt > "$work/get-refused.txt" || true
grep -q "ERROR: the transfer server cannot be reached" "$work/get-refused.txt" || fail "a get while the account held the transfer port: $(cat "$work/get-refused.txt")"
waitfor 10 "the module has not dialled the new Brandel" module_dialled
sleep 4
for door in loop dtp shell; do held_once "$door" "$(recent)"; done
[ "$(said "${line[corrections]}" "$(recent)")" = 0 ] || fail "the new Brandel did not take the held corrections port"
release "$work/squat-b.out"
waitfor 10 "the loopback terminal does not serve once the account let go" terminal
waitfor 10 "no transfer once the account let go of the transfer port" transfer "$tcp" "$password"
waitfor 10 "the shell does not serve once the account let go" shell_answers
[ "$(brandel)" = "$second" ] && alive "$second" || fail "Brandel did not run on: $(tail -n 20 "$out")"

kill -TERM "$run_pid"
expect_all_ended 120 "SIGTERM"
echo "PASS"
