# What the process tests of ports held by another account share: the account (nobody, through
# setpriv) listening on some of the stack's ports, and its counts. Sourced after run-sh-common.sh;
# the caller sets `here` (this folder) and the array `port` (name to port number).
# The other account, on the ports given as NAME=FORM (4: 127.0.0.1, any: 0.0.0.0, 6: ::, 6only: ::
# with IPV6_V6ONLY).
squatter_pid=""
squat() {
  local file=$1 spec=() entry
  shift
  for entry in "$@"; do
    case "$entry" in --gap) spec+=(--gap 20) ;; *) spec+=("$entry:${port[${entry%%=*}]}") ;; esac
  done
  setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/python3 "$here/port-squatter.py" "${spec[@]}" > "$file" 2>&1 &
  squatter_pid=$!
  started+=("$squatter_pid")
}
# Ends the account's listener; fails when a byte of the stack reached it, or the module dialled it
# (it would have taken the account's corrections). A dialer that checks who holds a port may
# connect and close without a byte.
release() {
  local file=$1 counts
  kill -TERM "$squatter_pid"
  for _ in $(seq 100); do alive "$squatter_pid" || break; sleep 0.1; done
  counts=$(grep '^{' "$file") || fail "the account's listener said no counts: $(cat "$file")"
  python3 - "$counts" <<'PY' || fail "the account's listener was reached: $counts"
import json, sys
counts = json.loads(sys.argv[1])
sys.exit(any(c["bytes"] for c in counts.values()) or counts.get("corrections", {}).get("connections", 0) > 0)
PY
}
# Asks the command until it succeeds, for `seconds` from now (its last try may start then).
waitfor() { # seconds, what, command...
  local limit=$1 what=$2 end
  shift 2
  end=$(($(date +%s%N) + limit * 1000000000))
  while [ "$(date +%s%N)" -lt "$end" ]; do
    "$@" > /dev/null 2>&1 && return 0
    sleep 0.2
  done
  fail "$what (${limit} s)"
}
said() { grep -c -F -- "$1" "$2" || true; }
