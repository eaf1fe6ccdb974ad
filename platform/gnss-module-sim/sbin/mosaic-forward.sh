#!/usr/bin/env bash
# Stand-in for the receiver system's module forwarding script, for a machine without the
# module's internal link: each rule is a relay process on loopback.
#   mosaic-forward.sh add|delin|delout INTERFACE PORT TARGET_ADDRESS TARGET_PORT
#   mosaic-forward.sh clean
# A target port of 0 makes a rule that holds the port and passes nothing: what connects is closed
# unread (the board's rule for a caster whose name does not resolve, whose port must stay ours).
# Outbound rules (interface gps0) listen where the module's connections arrive, the receiver's
# own address on the internal link (ZEK_FORWARD_OUT_ADDRESS); inbound rules listen on the outer
# side (ZEK_FORWARD_IN_ADDRESS), br1's alone. The relay program is ZEK_FORWARD_RELAY or
# gnss-module-forward.
# A relay ends with the process that added its rule (the receiver, ZEK_FORWARD_OWNER_PID or the
# caller), on whatever path that ends.
set -u
# Whatever the caller's mask: its state is its own alone.
umask 077
# The rules' pid files are this script's alone: they live in the board's own folder (root's, 0700),
# never in one another account can write, where a planted name would be read or signalled from.
own="${ZEK_ROOT:-}/var/run/zek"
state="$own/mosaic-forward"
relay="${ZEK_FORWARD_RELAY:-gnss-module-forward}"
out_address="${ZEK_FORWARD_OUT_ADDRESS:-127.0.0.1}"
in_address="${ZEK_FORWARD_IN_ADDRESS:-127.0.0.1}"
owner="${ZEK_FORWARD_OWNER_PID:-$PPID}"

usage() { echo "usage: $0 add|delin|delout INTERFACE PORT TARGET_ADDRESS TARGET_PORT | clean" >&2; exit 2; }

# True when the process is still the relay of the rule file: the number in a file left from an
# earlier run may now belong to an unrelated process, which must never be signalled.
is_rule_relay() {
  local pid=$1 name kind rest interface port listen_on exe
  name=$(basename "$2" .pid)
  kind=${name%%-*}; rest=${name#*-}; interface=${rest%%-*}; rest=${rest#*-}; port=${rest%%-*}
  listen_on=$in_address
  [ "$kind" = out ] && listen_on=$out_address
  exe=$(readlink "/proc/$pid/exe" 2>/dev/null) || return 1
  exe=${exe% (deleted)}
  [ "$(basename "$exe")" = "$(basename "$relay")" ] || return 1
  tr '\0' '\n' < "/proc/$pid/cmdline" 2>/dev/null | grep -qxF -- "$listen_on:$port"
}

# True once the process has ended: gone, or a zombie (which holds no port) that its new parent,
# the system's init, may reap long after.
ended() {
  local stat
  read -r stat 2>/dev/null < "/proc/$1/stat" || return 0
  stat=${stat##*) }
  [ "${stat:0:1}" = Z ]
}

# Ends a rule's relay and waits until it has let go of its port; fails, keeping the rule's file,
# when it still runs after ZEK_FORWARD_STOP_WAIT seconds (7, inside the receiver's 10 s for a
# run of this script): a replacement could not take the port.
stop_rule() {
  local pid
  pid=$(cat "$1" 2>/dev/null)
  if ! [[ "$pid" =~ ^[0-9]+$ ]] || ! is_rule_relay "$pid" "$1"; then
    rm -f "$1"
    return 0
  fi
  kill "$pid" 2>/dev/null
  local end=$((SECONDS + ${ZEK_FORWARD_STOP_WAIT:-7}))
  until ended "$pid"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.05
  done
  rm -f "$1" "$(retarget_file "$1")"
}

# Where a rule's relay reads a new target for its port: kind, interface and port, no target.
retarget_file() {
  local name kind rest interface port
  name=$(basename "$1" .pid)
  kind=${name%%-*}; rest=${name#*-}; interface=${rest%%-*}; rest=${rest#*-}; port=${rest%%-*}
  echo "$state/$kind-$interface-$port.target"
}

# Hands the port of a running rule's relay a new target without letting go of it: the relay takes
# the retarget file at SIGHUP and moves its pid file to the new rule's name. Fails when the relay
# is no longer the rule's or does not answer within 10 s.
retarget_rule() {
  local old=$1 new=$2 pid file
  pid=$(head -n 1 "$old" 2>/dev/null)
  [[ "$pid" =~ ^[0-9]+$ ]] && is_rule_relay "$pid" "$old" || return 1
  file=$(retarget_file "$new")
  printf '%s\n%s\n' "$target:$target_port" "$new" > "$file.tmp" && mv -f -- "$file.tmp" "$file" || return 1
  kill -HUP "$pid" 2>/dev/null || return 1
  for _ in $(seq 200); do
    [ -s "$new" ] && [ ! -e "$old" ] && return 0
    ended "$pid" && return 1
    sleep 0.05
  done
  return 1
}

# The own folder as the programs make it: what stands there that is no folder of ours, or is open
# to others, is set aside first.
own_folder() {
  if [ -L "$own" ] || { [ -e "$own" ] && ! { [ -d "$own" ] && [ -O "$own" ] && [ "$(stat -c %a "$own")" = 700 ]; }; }; then
    rm -rf -- "$own.damaged" && mv -- "$own" "$own.damaged" || return 1
    echo "$0: $own was no folder of ours: set aside as $own.damaged" >&2
  fi
  mkdir -p -- "${own%/*}" || return 1
  mkdir -m 700 -- "$own" 2>/dev/null || [ -d "$own" ] && [ ! -L "$own" ] && [ -O "$own" ]
}
own_folder || { echo "$0: no folder of its own at $own" >&2; exit 1; }
if [ -L "$state" ] || { [ -e "$state" ] && [ ! -d "$state" ]; }; then
  rm -rf -- "$state.damaged" && mv -- "$state" "$state.damaged" || exit 1
fi
[ -d "$state" ] || mkdir -m 700 -- "$state" || exit 1
case "${1:-}" in
  clean)
    [ $# -eq 1 ] || usage
    status=0
    for f in "$state"/*.pid; do [ ! -e "$f" ] || stop_rule "$f" || status=1; done
    rm -f -- "$state"/*.target "$state"/*.target.tmp
    exit "$status" ;;
  add|delin|delout) [ $# -eq 5 ] || usage ;;
  *) usage ;;
esac

command=$1 interface=$2 port=$3 target=$4 target_port=$5
# The words become a file name and relay arguments: accept only what they can hold.
[[ "$interface" =~ ^[A-Za-z0-9_]+$ && "$port" =~ ^[0-9]+$ && "$target_port" =~ ^[0-9]+$ ]] || usage
[[ "$target" =~ ^[A-Za-z0-9.:-]+$ ]] || usage
[ "$port" -le 65535 ] && [ "$target_port" -le 65535 ] || usage

kind=in listen=$in_address
if [ "$interface" = gps0 ]; then kind=out listen=$out_address; fi
# This machine has one outer side, loopback, where br1's rules listen: the board's other outer
# interfaces (client0, Wi-Fi as a client; ppp0, the cellular link) have none here, and a second
# relay on br1's address and port could only fail.
if [ "$kind" = in ] && [ "$interface" != br1 ]; then exit 0; fi
rule="$state/$kind-$interface-$port-$target-$target_port.pid"

case "$command" in
  delin|delout)
    [ "$command" = "del$kind" ] || exit 0
    stop_rule "$rule"
    exit ;;
  add)
    [ "$port" -eq 0 ] && exit 0
    # One rule per listening port: a new target replaces the old one, through the relay that holds
    # the port, so that no other account can bind it in between.
    for f in "$state/$kind-$interface-$port-"*.pid; do
      [ -e "$f" ] || continue
      if [ "$f" = "$rule" ]; then
        # The same rule stands already: its relay keeps the port.
        pid=$(head -n 1 "$f" 2>/dev/null)
        [[ "$pid" =~ ^[0-9]+$ ]] && is_rule_relay "$pid" "$f" && exit 0
        stop_rule "$f" || exit 1
        continue
      fi
      retarget_rule "$f" "$rule" && exit 0
      stop_rule "$f" || exit 1
    done
    # The relay writes its pid file once it has bound the port and removes it when it ends; one
    # that ended first could not take the port.
    "$relay" --listen "$listen:$port" --target "$target:$target_port" --pid-file "$rule" --owner-pid "$owner" \
      --retarget "$(retarget_file "$rule")" >/dev/null 2>&1 &
    pid=$!
    for _ in $(seq 200); do
      [ -s "$rule" ] && exit 0
      kill -0 "$pid" 2>/dev/null || exit 1
      sleep 0.05
    done
    kill "$pid" 2>/dev/null
    exit 1 ;;
esac
