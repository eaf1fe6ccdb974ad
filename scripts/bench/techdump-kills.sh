#!/usr/bin/env bash
# The dump script killed at random moments, then run once to its end: the work folders and log
# placeholders that are left. Usage: scripts/bench/techdump-kills.sh [SCRIPT] [KILLS]
# (SCRIPT: the dump script to try, platform/core/sbin/techdump.sh by default; KILLS: 30).
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
script=${1:-$here/platform/core/sbin/techdump.sh}
kills=${2:-30}
r=$(mktemp -d "${TMPDIR:-/tmp}/techdump-kills.XXXXXX")
trap 'rm -rf "$r"' EXIT
mkdir -p "$r/home/root/log" "$r/tmp"
chmod 1777 "$r/tmp"
head -c 3000000 /dev/urandom > "$r/home/root/log/gnss_param.txt"
for _ in $(seq "$kills"); do
  ZEK_ROOT=$r ZEK_DISK_RESERVE_MB=0 setsid bash "$script" 1.2.3 > /dev/null 2>&1 &
  pid=$!
  sleep "0.0$((RANDOM % 10))$((RANDOM % 10))"
  kill -KILL -- "-$pid" 2> /dev/null || true
  wait "$pid" 2> /dev/null || true
done
count() { find "$@" 2> /dev/null | wc -l; }
before=$(count "$r/var/run/zek" -maxdepth 1 -name 'techdump.??????')
parts=$(count "$r/home/root/log" -maxdepth 1 -name '*.part')
ZEK_ROOT=$r ZEK_DISK_RESERVE_MB=0 bash "$script" 1.2.3 > /dev/null 2>&1 || true
after=$(count "$r/var/run/zek" -maxdepth 1 -name 'techdump.??????')
parts_after=$(count "$r/home/root/log" -maxdepth 1 -name '*.part')
size=$(du -sh "$r/var/run/zek" 2> /dev/null | cut -f1)
echo "$(basename "$script"): after $kills kills: $before work folders, $parts placeholders; after one run: $after work folders ($size in var/run/zek), $parts_after placeholders"
