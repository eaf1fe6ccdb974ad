#!/bin/sh
# Stand-in for the board's network script: records its arguments in
# <root>/var/log/network_funcs-calls and exits with the status that <root>/etc/network_funcs-sim.conf
# gives ("status=N", default 0).
# Whatever the caller's mask: what it makes has the board's modes.
umask 022
mkdir -p "${ZEK_ROOT}/var/log"
echo "$*" >> "${ZEK_ROOT}/var/log/network_funcs-calls"
status=$(sed -n 's/^status=\([0-9]*\)$/\1/p' "${ZEK_ROOT}/etc/network_funcs-sim.conf" 2>/dev/null | tail -n 1)
exit "${status:-0}"
