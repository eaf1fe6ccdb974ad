#!/bin/sh
# Stand-in for the board's volume version listing.
echo "rootfs: $(head -n 1 "${ZEK_ROOT}/etc/version" 2>/dev/null)"
echo "application: 1.0.0"
