#!/bin/sh
# Stand-in for the board's factory erase of all configuration, for a root folder on this machine:
# "erase" removes the receiver's stored settings below the root's home/root/config (the working
# files and their backups, the web back end's and the IMU's folders, the Wi-Fi settings), and
# keeps the default files (Def*.xml) and the unit's identity (*.toml and the boot-time marker),
# which a factory reset leaves. The root is the folder two levels above this script.
set -u
[ "${1:-}" = erase ] || { echo "usage: $0 erase" >&2; exit 2; }
root=$(cd "$(dirname "$0")/.." && pwd) || exit 1
# Never the machine's own folders.
[ -n "$root" ] && [ "$root" != / ] || { echo "$0: not below a root folder" >&2; exit 1; }
config="$root/home/root/config"
[ -d "$config" ] || { echo "$0: no $config" >&2; exit 1; }
status=0
for entry in "$config"/* "$config"/.[!.]*; do
  [ -e "$entry" ] || [ -L "$entry" ] || continue
  case "${entry##*/}" in
    Def*.xml | *.toml | .lastboottime) continue ;;
  esac
  rm -rf -- "$entry" || status=1
done
sync
exit "$status"
