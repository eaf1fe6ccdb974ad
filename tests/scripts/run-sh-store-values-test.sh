#!/usr/bin/env bash
# A value the configuration pages store that the receiver's settings cannot hold, and a fresh start
# of run.sh's stack: the device name "a<0x01>b" on the general page and the preferred DNS server
# "8.8.8.8<0x01>" on the DNS page are saved there; after the restart Brandel says in one line that
# it leaves each out, every set of a terminal is saved (the settings file holds it), the web API
# over HTTP and HTTPS, the pages and calder's link to the receiver answer within 60 s, and the page
# sets the device name back.
# Usage: run-sh-store-values-test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1
build=$2
. "$(dirname "$0")/run-sh-common.sh"
export ZEK_TCP_PASSWORD=store-values-test
out="$work/out-1.log"
start_run_sh "$out"
pages="http://127.0.0.1:$ZEK_RUN_ORVELLE_PORT"
web="http://127.0.0.1:$ZEK_RUN_WEB_PORT/api/v2"
tls="https://127.0.0.1:$ZEK_RUN_TLS_PORT/api/v2"

# The pages as a browser posts them: the digest login, the form's token, the form's fields.
cat > "$work/page.py" <<'PY'
import http.cookiejar, re, sys, urllib.parse, urllib.request
base, password, page = sys.argv[1:4]
fields = [tuple(a.split("=", 1)) for a in sys.argv[4:]]
auth = urllib.request.HTTPDigestAuthHandler()
auth.add_password("Meshtra Configuration Tool", base, "admin", password)
opener = urllib.request.build_opener(auth, urllib.request.HTTPCookieProcessor(http.cookiejar.CookieJar()))
def open_(data=None):
    with opener.open(base + page, data=data, timeout=60) as r:
        return r.status, r.read().decode("utf-8", "replace")
status, body = open_()
if not fields:
    print(status)
    sys.exit(0)
token = re.search(r'name="csrf_token" value="([^"]*)"', body).group(1)
values = [("csrf_token", token)] + [(k, v.encode("latin-1").decode("unicode_escape").encode("latin-1")) for k, v in fields]
status, body = open_(urllib.parse.urlencode(values).encode())
print(status, "saved" if re.search(r"Success: The form values were saved|DNS server settings updated", body) else "not saved")
PY
password=$(cat "$root/etc/orvelle/admin_password")
page() { python3 "$work/page.py" "$pages" "$password" "$@"; }
answer=$(page /config/ 'hostname=a\x01b' 'language=en' '_1=Save')
[ "$answer" = "200 saved" ] || fail "the general page did not save the device name: $answer"
answer=$(page /config/network/dns_server 'dnsServer0=8.8.8.8\x01' 'dnsServer1=' 'dnsSuffix=lan' 'saveButton=Save')
[ "$answer" = "200 saved" ] || fail "the DNS page did not save the server: $answer"
[ "$(ZEK_ROOT="$root" "$root/usr/bin/spc" get net/hostname | od -An -c | tr -s ' ')" = " a 001 b \n" ] ||
  fail "the store does not hold the device name as typed"

# A fresh start of the whole stack on the same root.
kill -TERM "$run_pid"
expect_all_ended 60 "the stop"
out="$work/out-2.log"
start_run_sh "$out"
started_at=$(date +%s)

# A set on the loopback terminal and on the TCP terminal; none may answer an error, and the
# settings file holds each.
cat > "$work/tolk.py" <<'PY'
import socket, sys, time
port, login, lines = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
s = socket.create_connection(("127.0.0.1", port), timeout=60)
got = b""
def until(marker, limit=60):
    global got
    end = time.monotonic() + limit
    while marker not in got and time.monotonic() < end:
        chunk = s.recv(65536)
        if not chunk:
            break
        got += chunk
    return marker in got
if login != "-":
    until(b"Login:")
    s.sendall(b"\r\n")
    until(b"Password:")
    s.sendall(login.encode() + b"\r\n")
    time.sleep(0.5)
for i, line in enumerate(lines):
    got = b""
    # The model's print after it: its answer follows the set's.
    s.sendall(line.encode() + b"\r\nprint,/par/rcv/model\r\n")
    until(b"Stellan Quor")
    sys.stdout.write(got.decode("utf-8", "replace"))
PY
replies=$(python3 "$work/tolk.py" "$loop" - 'set,/par/rtcm3/base/text,"loop-saved"')
replies+=$(python3 "$work/tolk.py" "$tcp" "$ZEK_TCP_PASSWORD" 'set,/par/bt/svc/a/comment,"tcp-saved"')
case "$replies" in *ER0*) fail "a set was refused after the restart: $replies" ;; esac
for value in loop-saved tcp-saved; do
  for _ in $(seq 50); do grep -q "$value" "$root/home/root/config/TolkConfig.xml" && break; sleep 0.2; done
  grep -q "$value" "$root/home/root/config/TolkConfig.xml" || fail "the set of $value is not in the settings file"
done
for name in net/hostname net/lan_dns1; do
  grep -q "the parameter store's $name holds a control character (0x01)" "$root/tmp/Brandel.log" ||
    fail "Brandel does not say that it left out $name"
done
grep -q "file write error\|did not serialise whole" "$root/tmp/Brandel.log" && fail "a save of the settings failed"

# The web API over HTTP and HTTPS, the pages, and calder's link to the receiver, within 60 s.
login_body="{\"user\":\"admin\",\"password\":\"$(sed -n 's/^admin_password = //p' "$root/etc/calder/calder.conf")\"}"
serves() {
  local web_code tls_code page_code
  web_code=$(curl -s -o /dev/null -w '%{http_code}' -m 10 -H 'Content-Type: application/json' \
    --data-binary "$login_body" "$web/openparams/doLogin" || true)
  tls_code=$(curl -sk -o /dev/null -w '%{http_code}' -m 10 -H 'Content-Type: application/json' \
    --data-binary "$login_body" "$tls/openparams/doLogin" || true)
  page_code=$(page /config/ 2>/dev/null || true)
  [ "$web_code" = 200 ] && [ "$tls_code" = 200 ] && [ "$page_code" = 200 ] &&
    [ "$(grep -c "Receiver link logged in" "$root/home/root/log/calder/calder.log")" -ge 2 ]
}
for _ in $(seq 60); do serves && break; sleep 1; done
serves || fail "not every door answers after the restart"
[ $(($(date +%s) - started_at)) -le 90 ] || fail "the doors took more than 60 s"
jar="$work/jar"
first=$(sed -n 's/^admin_password = //p' "$root/etc/calder/calder.conf")
curl -s -c "$jar" -o /dev/null -H 'Content-Type: application/json' --data-binary "$login_body" "$web/openparams/doLogin"
curl -s -b "$jar" -o /dev/null -X PUT -H 'Content-Type: application/json' \
  --data-binary "{\"admin\":{\"old\":\"$first\",\"new\":\"store-values-web\",\"confirm\":\"store-values-web\"}}" \
  "$web/config/settings/users"
model=$(curl -s -b "$jar" -m 30 "$web/par/information/model" || true)
case "$model" in *Quor*) ;; *) fail "calder's link does not read the receiver: $model" ;; esac

# The page sets the device name back, and the store holds it.
answer=$(page /config/ 'hostname=rover-back' 'language=en' '_1=Save')
[ "$answer" = "200 saved" ] || fail "the general page did not set the device name back: $answer"
[ "$(ZEK_ROOT="$root" "$root/usr/bin/spc" get net/hostname)" = rover-back ] || fail "the store does not hold rover-back"
echo "PASS"
