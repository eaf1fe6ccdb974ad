#!/bin/sh
# Stand-in for the board's NAT set-up: records its arguments in <root>/var/log/nat_setup-calls.
# Whatever the caller's mask: what it makes has the board's modes.
umask 022
mkdir -p "${ZEK_ROOT}/var/log"
echo "$*" >> "${ZEK_ROOT}/var/log/nat_setup-calls"
