#!/usr/bin/env bash
# The stack as run.sh wires it: while the NTRIP client is on and its caster's name does not
# resolve, the forward port the module goes on dialling stays ours, passing nothing. Another
# account (nobody) binding that port a millisecond apart throughout never has it and gets no byte,
# also while the name comes good (the client then reaches the caster within its retry time, the
# name lookup's 2 s and the module's 1 s, which the test says) and fails again. Switched off, the port is let go.
# Usage: run-sh-ntrip-held-port-test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1
build=$2
here=$(dirname "$0")
. "$here/run-sh-common.sh"
declare -A port
port[fwd]=$ntrip
. "$here/squatter-common.sh"
[ "$(id -u)" -eq 0 ] || {
  [ "${CI:-}" = true ] && fail "another account's listener needs root"
  echo "SKIP: another account's listener needs root"
  exit 0
}

set_ok() { local reply; reply=$(tolk "$1"); case "$reply" in *RE*) ;; *) fail "$1: $reply" ;; esac; }
gets() { grep -c " get /MP1" "$caster_log" 2>/dev/null || true; }
rules="$root/var/run/zek/mosaic-forward"
held() { [ -s "$rules/out-gps0-$ntrip-0.0.0.0-0.pid" ]; }
waiting() { case "$(tolk "print,/par/ntrip")" in *"Resolving host failed"*wait*) return 0 ;; esac; return 1; }
# Our own bind of the forward port fails while anything listens there (any account alike).
bindable() {
  python3 - "$ntrip" <<'PY'
import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
try:
    s.bind(("127.0.0.1", int(sys.argv[1])))
except OSError:
    sys.exit(1)
PY
}

start_caster

start_run_sh "$work/out.log"
for command in "set,/par/ntrip/caster/addr,no-such-caster.invalid" "set,/par/ntrip/caster/port,$caster_port" \
  "set,/par/ntrip/caster/mountpt,MP1" "set,/par/ntrip/caster/user,u" "set,/par/ntrip/caster/passwd,s3cret" \
  "set,/par/ntrip/mode,on"; do
  set_ok "$command"
done
waitfor 30 "the forward port is not held while the caster's name does not resolve" held
waitfor 30 "print,/par/ntrip does not say the client waits for the name" waiting

# The account binds the port a millisecond apart for 20 s, through the name coming good and
# failing again.
squat "$work/squat.log" --gap fwd=4
sleep 3
set_ok "set,/par/ntrip/caster/addr,127.0.0.1"
since=$SECONDS
# A generous deadline for a loaded machine; the time it took is said.
for _ in $(seq 300); do [ "$(gets)" -gt 0 ] && break; sleep 0.2; done
[ "$(gets)" -gt 0 ] || fail "with the name good again the caster got no GET within 60 s"
echo "with the name good again the caster's GET came within $((SECONDS - since)) s"
set_ok "set,/par/ntrip/caster/addr,no-such-caster.invalid"
waitfor 30 "the forward port is not held again once the name fails" held
for _ in $(seq 300); do grep -q "bound fwd" "$work/squat.log" && break; sleep 0.1; done
grep -qx "not bound fwd" "$work/squat.log" || fail "another account bound the forward port: $(cat "$work/squat.log")"
release "$work/squat.log"

# Switched off: the held port is let go.
set_ok "set,/par/ntrip/mode,off"
waitfor 30 "the forward port is still held after the client was switched off" bindable
held && fail "the held rule outlived the client's switch-off"

kill -TERM "$run_pid"
expect_all_ended 150 SIGTERM
echo "PASS"
