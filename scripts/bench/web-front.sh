# Sourced by the bench scripts that put a make-root root's front web server in front of calder or
# orvelle: it is started as run.sh starts it, through the root's etc/nginx/nginx-start.sh (which
# makes the socket folder and gives nginx the environment it needs), in a process group of its own,
# so that they cannot drift apart.
#   start_web_front ROOT OUTPUT_FILE   starts it; web_front_pid is its pid (and group)
#   wait_web_front PORT                 until it answers on 127.0.0.1:PORT (false if it ended)
#   stop_web_front                      ends it and every worker of it
web_front_pid=""
start_web_front() {
  setsid "$1/etc/nginx/nginx-start.sh" >> "$2" 2>&1 &
  web_front_pid=$!
}
wait_web_front() {
  local _
  for _ in $(seq 300); do
    curl -s -o /dev/null "http://127.0.0.1:$1/" && return 0
    kill -0 "$web_front_pid" 2> /dev/null || return 1
    sleep 0.1
  done
  return 1
}
stop_web_front() {
  [ -n "$web_front_pid" ] || return 0
  kill -TERM -- "-$web_front_pid" 2> /dev/null || kill -TERM "$web_front_pid" 2> /dev/null || true
  wait "$web_front_pid" 2> /dev/null || true
  web_front_pid=""
}
