#!/usr/bin/env bash
# CPU time (user + system, with every process it starts) of making one receiver root with the
# options a process test gives, the mean of N roots: each with a fresh key pair (as run.sh makes
# its root) and with one pair shared by all (as the tests' roots take the build tree's).
#   scripts/bench/make-root-cpu.sh [N]   (default 10; MAKE_ROOT=path measures another copy of the
#                                         script, "fresh" only when it lacks --key-pair-from)
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
make_root=${MAKE_ROOT:-$here/scripts/make-root.sh}
n=${1:-10}
work=$(mktemp -d "${TMPDIR:-/tmp}/make-root-cpu.XXXXXX")
trap 'rm -rf "$work"' EXIT
options=(--module 127.0.0.1:28784 --sbf-port 28785 --shell-port 28790 --tcp-port 8002 --tcp-loop-port 19002
         --tcp-password e2e-pw --corrections-port 28788 --corr-output-port 28787 --ntrip-fwd-port 18000
         --dtp-port 6001 --web-port 8080 --http-port 9003 --ws-port 9002 --tls-port 8443)
measure() {
  local label=$1 cpu
  shift
  TIMEFORMAT='%U %S'
  cpu=$( { time (for ((i = 0; i < n; i++)); do
      "$make_root" "$work/$label$i" "${options[@]}" "$@" > /dev/null
    done); } 2>&1 )
  awk -v n="$n" -v label="$label" '{ printf "%-7s %.3f s CPU per root (%d roots)\n", label, ($1 + $2) / n, n }' <<< "$cpu"
}
measure fresh
if grep -q -- '--key-pair-from' "$make_root"; then
  "$make_root" "$work/first" "${options[@]}" --key-pair-from "$work/pair" > /dev/null
  measure shared --key-pair-from "$work/pair"
fi
