# Sourced by the benchmark scripts: logs in to a running ./run.sh's web API as admin with curl into
# the cookie jar $jar (make-root's password, or $new_password once it has been changed), making the
# first password change the API demands. Needs $root and $base.
first=$(sed -n 's/^admin_password = //p' "$root/etc/calder/calder.conf")
login() {
  curl -s -o /dev/null -w '%{http_code}' -c "$jar" -b "$jar" -H 'Content-Type: application/json' \
    --data-binary "{\"user\":\"admin\",\"password\":\"$1\"}" "$base/openparams/doLogin"
}
if [ "$(login "$first")" = 200 ]; then
  if [ "$(curl -s -b "$jar" "$base/openparams/config/isPasswordDefault")" = '"True"' ]; then
    curl -s -o /dev/null -b "$jar" -c "$jar" -X PUT -H 'Content-Type: application/json' \
      --data-binary "{\"admin\":{\"old\":\"$first\",\"new\":\"$new_password\",\"confirm\":\"$new_password\"}}" \
      "$base/config/settings/users"
  fi
elif [ "$(login "$new_password")" != 200 ]; then
  echo "$(basename "$0"): no login on $base (is run.sh running on $root?)" >&2
  exit 1
fi
