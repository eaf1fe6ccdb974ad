# Sourced by the load scripts: busy loops that end by themselves after a limit, and their stop.
#   start_spinner SECONDS [taskset CORE]   adds one loop's pid to spinners
#   stop_load                              ends every loop started so
spinners=()
start_spinner() {
  local limit=$1
  shift
  # A shell loop that checks the clock now and then: busy all the time, gone after the limit.
  "$@" bash -c 'end=$((SECONDS + $1)); while [ $SECONDS -lt $end ]; do for _ in $(seq 20000); do :; done; done' \
    spin "$limit" &
  spinners+=($!)
}
stop_load() {
  for pid in "${spinners[@]}"; do
    kill "$pid" 2> /dev/null || true
  done
  for pid in "${spinners[@]}"; do
    wait "$pid" 2> /dev/null || true
  done
  spinners=()
}
