#!/usr/bin/env bash
# Lays out a receiver root folder: the board's folders, the default configuration files of
# Brandel and working copies of them. Existing working files are kept.
#   make-root.sh ROOT [--no-module] [--module HOST:PORT] [--sbf-port PORT] [--shell-port PORT]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
root=${1:?usage: make-root.sh ROOT [--no-module] [--module HOST:PORT] [--sbf-port PORT] [--shell-port PORT]}
shift
module_present=""
module_host=""
module_port=""
shell_port=""
sbf_port=""
while [ $# -gt 0 ]; do
  case "$1" in
    --no-module) module_present=false ;;
    --module) module_present=true; module_host=${2%:*}; module_port=${2##*:}; shift ;;
    --shell-port) shell_port=$2; shift ;;
    --sbf-port) sbf_port=$2; shift ;;
    *) echo "make-root.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

mkdir -p "$root"/home/root/{config,log,application/etc/Brandel,application/sbin} \
         "$root"/proc/sys/net/ipv4 "$root"/dev "$root"/tmp "$root"/etc "$root"/sys/class/gpio
[ -f "$root/proc/sys/net/ipv4/tcp_retries2" ] || echo 15 > "$root/proc/sys/net/ipv4/tcp_retries2"
# The board's hardware identity (read by the utility library's stand-in).
[ -f "$root/etc/zek/device_id" ] || { mkdir -p "$root/etc/zek"; echo "SQ00000001" > "$root/etc/zek/device_id"; }

for f in DefAppFwConfig.xml DefTolkConfig.xml DefTolkPersistConfig.xml; do
  cp "$here/AppFw/etc/Brandel/$f" "$root/home/root/application/etc/Brandel/$f"
  cp "$here/AppFw/etc/Brandel/$f" "$root/home/root/config/$f"
  work="$root/home/root/config/${f#Def}"
  [ -f "$work" ] || cp "$here/AppFw/etc/Brandel/$f" "$work"
done

# The module forwarding script: on this machine a stand-in that relays on loopback.
cp "$here/platform/gnss-module-sim/sbin/mosaic-forward.sh" "$root/home/root/application/sbin/mosaic-forward.sh"

app="$root/home/root/config/AppFwConfig.xml"
if [ -n "$module_present" ]; then
  sed -i "s|<mosaic_present>[^<]*</mosaic_present>|<mosaic_present>$module_present</mosaic_present>|" "$app"
fi
if [ -n "$module_host" ]; then
  sed -i "s|<IP>[^<]*</IP>|<IP>$module_host</IP>|; s|<number>28784</number>|<number>$module_port</number>|" "$app"
fi
if [ -n "$sbf_port" ]; then
  sed -i "/<SBF_port>/,/<\/SBF_port>/s|<number>[^<]*</number>|<number>$sbf_port</number>|" "$app"
fi
# The debug shell's port, in the working file and both defaults (a damaged file is restored from them).
if [ -n "$shell_port" ]; then
  for f in "$app" "$root/home/root/config/DefAppFwConfig.xml" "$root/home/root/application/etc/Brandel/DefAppFwConfig.xml"; do
    sed -i "/<command_shell>/,/<\/command_shell>/s|<port>[^<]*</port>|<port>$shell_port</port>|" "$f"
  done
fi
