#!/usr/bin/env bash
# Stand-in for the board's technical-dump script. The receiver starts it with the MCU's version
# and reads the dump's name from /tmp/techdump.txt 0.3 s later, so the name is written first; the
# archive (below the log folder, where the web side downloads it) is packed after that, and
# /tmp/techdumpStatus.txt says when it is complete. Configuration files stay out: they hold
# recoverable passwords. An archive that would leave less than ZEK_DISK_RESERVE_MB (the receiver's
# reserve, 16 without it) free on the log folder's disk is not kept: that room is the settings'.
# Any account may put something at a name in /tmp first: the two files there are only ever made
# afresh beside their names and renamed over them, and the lock and the work lie in the board's own
# folder (var/run/zek, ours alone).
#   techdump.sh MCU_VERSION
set -u
# The dump holds the receiver's logs: what it makes is its own alone, whatever the caller's mask.
umask 077
root=${ZEK_ROOT:-}
log="$root/home/root/log"
status="$root/tmp/techdumpStatus.txt"
result="$root/tmp/techdump.txt"
own="$root/var/run/zek"
reserve_mb=${ZEK_DISK_RESERVE_MB:-16}
case $reserve_mb in '' | *[!0-9]*) reserve_mb=16 ;; esac

# One line as the whole of FILE: written to a fresh file beside it (mktemp) and renamed over the
# name, so whatever stands there (a link, a FIFO, a second name of a file elsewhere) is replaced,
# never opened. A folder there is set aside first.
put_line() { # FILE TEXT
  local tmp
  if [ -d "$1" ] && [ ! -L "$1" ]; then
    echo "techdump.sh: $1 is no regular file: set aside as $1.damaged" >&2
    mv -fT -- "$1" "$1.damaged" || return 1
  fi
  tmp=$(mktemp -- "$1.XXXXXX") || return 1
  if printf '%s\n' "$2" >"$tmp" && mv -fT -- "$tmp" "$1"; then
    return 0
  fi
  rm -f -- "$tmp"
  return 1
}

fail() { # STATUS
  put_line "$status" "$1"
  exit 1
}

# The board's own folder: made when missing; one that is a link, not ours or open to others is
# refused, for the lock and the work it holds would be another account's to swap.
if [ ! -e "$own" ] && [ ! -L "$own" ]; then
  (umask 022 && mkdir -p -- "${own%/*}") && mkdir -m 700 -- "$own" 2>/dev/null
fi
if [ -L "$own" ] || [ ! -d "$own" ] || [ ! -O "$own" ] || [ "$(stat -c %a -- "$own")" != 700 ]; then
  echo "techdump.sh: $own is no folder of ours alone (mode 0700): no dump" >&2
  fail "Techdump failed."
fi

# What earlier runs that did not end (a KILL, a power cut) left: work folders that no run holds
# (a run holds its own locked until it ends, its tar and copy included) and the placeholders of
# archives that never got made. Called under the lock, under which every run makes and locks its
# folder, so no run's folder is taken for a dead one's.
sweep() {
  local folder part line held=()
  for folder in "$own"/techdump.??????; do
    [ -d "$folder" ] && [ ! -L "$folder" ] && [ -O "$folder" ] || continue
    if flock -n "$folder" true 2>/dev/null; then
      rm -rf -- "$folder"
    elif [ -f "$folder/part" ] && [ ! -L "$folder/part" ]; then
      IFS= read -r line <"$folder/part" && held+=("$line")
    fi
  done
  for part in "$log"/.techdump_*.tgz.part; do
    [ -e "$part" ] || [ -L "$part" ] || continue
    for line in "${held[@]}"; do [ "$line" != "$part" ] || continue 2; done
    rm -f -- "$part"
  done
}

# A name of its own, also beside a dump that another run is still making or made within the same
# second: it is chosen under a lock (which goes with the process, however it ends) and held by an
# empty placeholder of the archive's copy until the archive takes its place.
exec 9>"$own/techdump.lock"
flock 9
sweep
# The run's work folder, held locked for the whole run (descriptor 8, which what it starts
# inherits), and the placeholder's name in it before the placeholder is made: a run killed at any
# point leaves what the next run's sweep finds.
work=$(mktemp -d "$own/techdump.XXXXXX") || {
  flock -u 9
  fail "Techdump failed."
}
if ! { exec 8<"$work" && flock -n 8; }; then
  flock -u 9
  rm -rf -- "$work"
  fail "Techdump failed."
fi
trap 'rm -rf -- "$work"' EXIT
stem="techdump_$(date -u +%Y%m%d_%H%M%S)"
name="$stem.tgz"
n=1
taken() { [ -e "$1" ] || [ -L "$1" ]; }
while taken "$log/$name" || taken "$log/.$name.part"; do
  n=$((n + 1))
  name="${stem}_$n.tgz"
done
part="$log/.$name.part"
printf '%s\n' "$part" >"$work/part" || {
  flock -u 9
  fail "Techdump failed."
}
# Made, never opened through what stands there (noclobber: an exclusive create).
(set -C && : >"$part") || {
  flock -u 9
  fail "Techdump failed."
}
trap 'rm -rf -- "$work"; rm -f -- "$part"' EXIT
put_line "$status" "Techdump in progress."
put_line "$result" "$name"
flock -u 9
exec 9>&-

mkdir -p "$work/techdump"
{
  echo "mcu: ${1:-}"
  date -u +"made: %Y-%m-%dT%H:%M:%SZ"
} >"$work/techdump/versions.txt"

# A file taken into the dump: a regular file of that one name, read without following a link or
# waiting on a FIFO put in its place meanwhile; in a folder any account may write, ours only.
take() { # FILE [ours]
  [ -f "$1" ] && [ ! -L "$1" ] && [ "$(stat -c %h -- "$1")" = 1 ] || return 0
  [ $# -lt 2 ] || [ -O "$1" ] || return 0
  dd if="$1" of="$work/techdump/${1##*/}" iflag=nofollow,nonblock status=none 2>/dev/null &&
    touch -r "$1" -- "$work/techdump/${1##*/}" 2>/dev/null
  return 0
}
# The module's configuration and the programs' own logs (not the data loggers' files).
take "$log/gnss_param.txt"
take "$root/tmp/Brandel.log" ours
take "$root/tmp/Brandel.log.1" ours
for f in "$log"/calder/*.log; do
  take "$f"
done
tar -czf "$work/$name" -C "$work" techdump || fail "Techdump failed."
size=$(stat -c %s -- "$work/$name") && room=$(stat -f -c '%a %S' -- "$log") || fail "Techdump failed."
set -- $room
if [ $(($1 * $2 - size)) -lt $((reserve_mb * 1048576)) ]; then
  fail "Techdump failed: not enough room on the disk."
fi
# Copied beside its name first: the log folder is another disk, and a copy cut short must not
# stand there as a dump.
if cp -- "$work/$name" "$part" && mv -fT -- "$part" "$log/$name"; then
  put_line "$status" "Techdump completed."
else
  rm -f -- "$part"
  fail "Techdump failed."
fi
