#!/bin/sh
# Stand-in for the board's NAT set-up: records its arguments in <root>/var/log/nat_setup-calls.
mkdir -p "${ZEK_ROOT}/var/log"
echo "$*" >> "${ZEK_ROOT}/var/log/nat_setup-calls"
