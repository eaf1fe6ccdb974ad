#!/usr/bin/env bash
# Stand-in for the board's technical-dump script. The receiver starts it with the MCU's version
# and reads the dump's name from /tmp/techdump.txt 0.3 s later, so the name is written first; the
# archive (below the log folder, where the web side downloads it) is packed after that, and
# /tmp/techdumpStatus.txt says when it is complete. Configuration files stay out: they hold
# recoverable passwords. An archive that would leave less than ZEK_DISK_RESERVE_MB (the receiver's
# reserve, 16 without it) free on the log folder's disk is not kept: that room is the settings'.
#   techdump.sh MCU_VERSION
set -u
root=${ZEK_ROOT:-}
log="$root/home/root/log"
status="$root/tmp/techdumpStatus.txt"
reserve_mb=${ZEK_DISK_RESERVE_MB:-16}
case $reserve_mb in '' | *[!0-9]*) reserve_mb=16 ;; esac
umask 077
# A name of its own, also beside a dump that another run is still making or made within the same
# second: it is chosen under a lock (which goes with the process, however it ends) and held by an
# empty placeholder of the archive's copy until the archive takes its place.
exec 9>"$root/tmp/techdump.lock"
flock 9
stem="techdump_$(date -u +%Y%m%d_%H%M%S)"
name="$stem.tgz"
n=1
while [ -e "$log/$name" ] || [ -e "$log/.$name.part" ]; do
  n=$((n + 1))
  name="${stem}_$n.tgz"
done
part="$log/.$name.part"
: > "$part"
trap 'rm -f -- "$part"' EXIT
echo "Techdump in progress." > "$status"
echo "$name" > "$root/tmp/techdump.txt.new" && mv "$root/tmp/techdump.txt.new" "$root/tmp/techdump.txt"
flock -u 9
exec 9>&-

work=$(mktemp -d "$root/tmp/techdump.XXXXXX") || { echo "Techdump failed." > "$status"; exit 1; }
trap 'rm -rf "$work"; rm -f -- "$part"' EXIT
mkdir -p "$work/techdump"
{
  echo "mcu: ${1:-}"
  date -u +"made: %Y-%m-%dT%H:%M:%SZ"
} > "$work/techdump/versions.txt"
# The module's configuration and the programs' own logs (not the data loggers' files).
for f in "$log"/gnss_param.txt "$root"/tmp/Brandel.log "$root"/tmp/Brandel.log.1 "$log"/calder/*.log; do
  [ -f "$f" ] && cp -p -- "$f" "$work/techdump/" 2>/dev/null
done
tar -czf "$work/$name" -C "$work" techdump || { echo "Techdump failed." > "$status"; exit 1; }
size=$(stat -c %s -- "$work/$name") && room=$(stat -f -c '%a %S' -- "$log") ||
  { echo "Techdump failed." > "$status"; exit 1; }
set -- $room
if [ $(($1 * $2 - size)) -lt $((reserve_mb * 1048576)) ]; then
  echo "Techdump failed: not enough room on the disk." > "$status"
  exit 1
fi
# Copied beside its name first: the log folder is another disk, and a copy cut short must not
# stand there as a dump.
if cp -- "$work/$name" "$part" && mv -- "$part" "$log/$name"; then
  echo "Techdump completed." > "$status"
else
  rm -f -- "$part"
  echo "Techdump failed." > "$status"
  exit 1
fi
