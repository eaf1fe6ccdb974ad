#!/usr/bin/env bash
# Stand-in for the board's script that mounts the internal loggers' file-system image. On this
# machine there is no image to mount: a mount only makes the mount-point folder, an unmount
# leaves it as it is.
#   internal-fs-mount.sh [--size MB] [--image_file FILE] --mountpoint DIR
#   internal-fs-mount.sh -u --mountpoint DIR
set -eu
# Whatever the caller's mask: what it makes has the board's modes.
umask 022
unmount=false
mountpoint=""
while [ $# -gt 0 ]; do
  case "$1" in
    -u) unmount=true ;;
    --size|--image_file) shift ;;
    --mountpoint) mountpoint=${2:-}; shift ;;
    *) echo "internal-fs-mount.sh: unknown option $1" >&2; exit 2 ;;
  esac
  [ $# -gt 0 ] && shift
done
[ -n "$mountpoint" ] || { echo "internal-fs-mount.sh: no --mountpoint" >&2; exit 2; }
if [ "$unmount" = false ]; then
  mkdir -p -- "$mountpoint"
fi
