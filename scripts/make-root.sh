#!/usr/bin/env bash
# Lays out a receiver root folder: the board's folders, the default configuration files of
# Brandel and working copies of them. Existing working files are kept.
#   make-root.sh ROOT [--no-module] [--module HOST:PORT] [--sbf-port PORT] [--nmea-port PORT] [--shell-port PORT]
#                [--tcp-port PORT] [--tcp-loop-port PORT] [--tcp-password TEXT] [--tcp-login-timeout SECONDS]
#                [--corrections-port PORT] [--corr-output-port PORT] [--ntrip-fwd-port PORT] [--kestrind DIR] [--clock-set]
#                [--bt-remote-port PORT] [--dtp-port PORT] [--orvelle-port PORT] [--imu] [--imu-port PORT]
#                [--seriald-socket @NAME] [--spc-tool FILE] [--web-port PORT] [--http-port PORT] [--ws-port PORT]
#                [--upload-limit BYTES] [--tls-port PORT] [--tls-hello-wait MS] [--radio NAME] [--key-pair-from DIR] [--redis-port PORT]
#                [--port-retry-ms MS]
# It also writes the web back end's configuration, <root>/etc/calder/calder.conf (owner only): the
# TCP terminal's port and password (--tcp-password, in clear: calder logs in with it) and a fresh
# administrator password, which run.sh prints.
# --key-pair-from DIR takes the updater's development key pair from DIR, made there by the first
# root that needs it, in place of a fresh pair for each root: tests share one pair per build
# (a test of a foreign signature makes its own other key); run.sh gives each root its own.
# --kestrind DIR links the process monitor built in DIR (kestrind and its kestrin link) into the
# root's /usr/bin, where the receiver and the updater call it.
# --bt-remote-port PORT lets the Bluetooth stand-in's remote side listen on 127.0.0.1:PORT, where a
# test program plays the phones, BLE apps, rovers and bases in range (platform/btstack/RemoteSide.h).
# The shipped files carry no such port: only a root made for tests or the demonstration has one.
# --orvelle-port PORT writes the configuration pages' server of the front web server,
# <root>/etc/orvelle/nginx-server.conf, listening on 127.0.0.1:PORT; <root>/etc/nginx/nginx.conf
# includes it, so one nginx serves the pages and the web back end.
# --web-port PORT: the web back end's front web server, <root>/etc/nginx/nginx.conf, listens on
# 127.0.0.1:PORT (default 80, the board's) and passes the API, uploads and downloads on to calder's
# HTTP server and /ws to its WebSocket server, on their Unix sockets in <root>/var/run/calder.
# --http-port PORT and --ws-port PORT open calder's TCP doors too (service.tcp on), on the loopback
# ports given (defaults 9003 and 9002): for tests and tools, never for the front server.
# --port-retry-ms MS: how often a listening port another program holds is tried again (Brandel's
# velcor_config.port_retry_ms, calder's service.port_retry_ms, nginx-start.sh's watch; 3000).
# --upload-limit BYTES sets calder's upload.limit and nginx's body limit of the upload routes.
# --tls-port PORT: the same server over HTTPS on 127.0.0.1:PORT (default 443), with the pair
# nginx.crt and nginx.key of calder's certificate folder (folders.ssl, mode 0700), which calder
# makes self-signed at its start when either is missing; nginx also includes calder's client-address
# rule file (files.ips_ctrl, made empty here) and is reloaded by calder's files.nginx_script.
# --tls-hello-wait MS sets how long the HTTPS port's front waits for a connection's whole
# ClientHello from its accept (calder.conf's front.hello_wait_ms, the shipped file's unless set).
# <root>/etc/nginx/nginx-start.sh starts it in the foreground with the environment it needs.
# --radio NAME writes the fitted UHF radio into the product file ("SATEL TR489", "Alinco"; the
# line of an existing file is rewritten; without it a new file says "N/A") and points the radio
# port (par.dev.modem.a.addr) at <root>/dev/ttyRadio. calder reads the product file under the
# identity the board's barcode tool reports, "none" here: none.toml links to the product file.
# --seriald-socket @NAME is where the serial daemon listens (abstract namespace, one per machine:
# tests and run.sh each give their own); orvelle's settings and the status daemons' stand-in use it.
# --redis-port PORT is where orvelle's erase of all configuration finds the board's store server
# (orvelle.redis_port, default 6379): a second copy of run.sh gives its own.
# --spc-tool FILE links the parameter store's command-line tool (platform/spc) as <root>/usr/bin/spc,
# where the advanced page's erase line finds it.
# --imu switches the IMU path on (imu_config.enabled; the board is zek_imu_sim at the root's SPI
# device); --imu-port PORT is where the module's IMU output (IPS5) is read.
# --clock-set writes the boot-time marker that the board leaves once its clock has been set: this
# machine's clock is right already, so the receiver trusts the system time from its start (jobs
# and sleep wait for that); without it the receiver waits to see its clock jump to GNSS time.
set -euo pipefail
# Whatever the caller's mask, the board's folders are 0755 and its files 0644 unless set otherwise
# below (the shared folders, the private ones, the files that hold passwords).
umask 022
here=$(cd "$(dirname "$0")/.." && pwd)
root=${1:?usage: make-root.sh ROOT [options], see the head of this script}
shift
module_present=""
module_host=""
module_port=""
shell_port=""
sbf_port=""
nmea_port=""
tcp_port=""
tcp_loop_port=""
tcp_password=""
tcp_login_timeout=""
corrections_port=""
corr_output_port=""
ntrip_fwd_port=""
kestrind_dir=""
clock_set=false
bt_remote_port=""
dtp_port=""
orvelle_port=""
seriald_socket=""
redis_port=""
imu_enabled=false
imu_port=""
spc_tool=""
web_port=80
http_port=9003
ws_port=9002
calder_tcp=off
port_retry_ms=""
upload_limit=""
tls_hello_wait=""
tls_port=443
radio=""
key_pair_from=""
while [ $# -gt 0 ]; do
  case "$1" in
    --no-module) module_present=false ;;
    --module) module_present=true; module_host=${2%:*}; module_port=${2##*:}; shift ;;
    --shell-port) shell_port=$2; shift ;;
    --sbf-port) sbf_port=$2; shift ;;
    --nmea-port) nmea_port=$2; shift ;;
    --tcp-port) tcp_port=$2; shift ;;
    --tcp-loop-port) tcp_loop_port=$2; shift ;;
    --tcp-password) tcp_password=$2; shift ;;
    --tcp-login-timeout) tcp_login_timeout=$2; shift ;;
    --corrections-port) corrections_port=$2; shift ;;
    --corr-output-port) corr_output_port=$2; shift ;;
    --ntrip-fwd-port) ntrip_fwd_port=$2; shift ;;
    --kestrind) kestrind_dir=$2; shift ;;
    --clock-set) clock_set=true ;;
    --bt-remote-port) bt_remote_port=$2; shift ;;
    --dtp-port) dtp_port=$2; shift ;;
    --orvelle-port) orvelle_port=$2; shift ;;
    --seriald-socket) seriald_socket=$2; shift ;;
    --redis-port) redis_port=$2; shift ;;
    --imu) imu_enabled=true ;;
    --imu-port) imu_port=$2; shift ;;
    --spc-tool) spc_tool=$2; shift ;;
    --web-port) web_port=$2; shift ;;
    --http-port) http_port=$2; calder_tcp=on; shift ;;
    --ws-port) ws_port=$2; calder_tcp=on; shift ;;
    --port-retry-ms) port_retry_ms=$2; shift ;;
    --upload-limit) upload_limit=$2; shift ;;
    --tls-port) tls_port=$2; shift ;;
    --tls-hello-wait) tls_hello_wait=$2; shift ;;
    --radio) radio=$2; shift ;;
    --key-pair-from) key_pair_from=$2; shift ;;
    *) echo "make-root.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
for value in "$web_port" "$http_port" "$ws_port" "$tls_port" ${upload_limit:+"$upload_limit"} ${redis_port:+"$redis_port"} \
             ${tls_hello_wait:+"$tls_hello_wait"} ${port_retry_ms:+"$port_retry_ms"}; do
  case "$value" in *[!0-9]*|"") echo "make-root.sh: --web-port, --http-port, --ws-port, --tls-port, --upload-limit, --redis-port, --tls-hello-wait and --port-retry-ms take numbers" >&2; exit 2 ;; esac
done

mkdir -p "$root"/home/root/{config/calder,config/imu,log,dtp,application/etc/Brandel,application/sbin} \
         "$root"/proc/sys/net/ipv4 "$root"/dev "$root"/tmp "$root"/etc "$root"/sys/class/gpio \
         "$root"/var/run "$root"/var/log "$root"/var/tmp "$root"/var/volatile/tmp
# A root an earlier run made under another mask: its folders lose what others could write (a
# sticky shared folder and a link stay as they are; nothing is widened).
find "$root" -xdev -maxdepth 4 -type d ! -perm -1000 -perm /022 -exec chmod go-w {} +
# The folders every account may write, as the board has them, and the board's own folder beside
# them, root's alone, for what its programs keep apart (locks, working folders, pid files).
chmod 1777 "$root"/tmp "$root"/var/tmp "$root"/var/volatile/tmp
mkdir -p -m 0700 "$root"/var/run/zek
root_abs=$(cd "$root" && pwd)
if [ -n "$kestrind_dir" ]; then
  [ -x "$kestrind_dir/kestrind" ] || { echo "make-root.sh: no kestrind in $kestrind_dir" >&2; exit 2; }
  mkdir -p "$root/usr/bin"
  for program in kestrind kestrin; do
    ln -sfn "$(cd "$kestrind_dir" && pwd)/kestrind" "$root/usr/bin/$program"
  done
fi
if [ -n "$spc_tool" ]; then
  [ -x "$spc_tool" ] || { echo "make-root.sh: no spc tool at $spc_tool" >&2; exit 2; }
  mkdir -p "$root/usr/bin"
  ln -sfn "$(cd "$(dirname "$spc_tool")" && pwd)/$(basename "$spc_tool")" "$root/usr/bin/spc"
fi
if $clock_set; then
  touch "$root/home/root/config/.lastboottime"
fi
# The USB device port's link state, as the gadget driver shows it without a cable.
mkdir -p "$root/sys/class/net/usb0"
[ -f "$root/sys/class/net/usb0/operstate" ] || echo down > "$root/sys/class/net/usb0/operstate"
# The system log that the board's syslog writes and the receiver keeps below its size limit; of
# the owner only, like the other logs.
[ -f "$root/home/root/log/messages" ] || (umask 077; : > "$root/home/root/log/messages")
chmod 600 "$root/home/root/log/messages"
[ -f "$root/proc/sys/net/ipv4/tcp_retries2" ] || echo 15 > "$root/proc/sys/net/ipv4/tcp_retries2"
# The power lines of the UHF radio (171, 173), the WLAN/Bluetooth module (134) and the cellular
# modem (187, with its switch-on line 188), as the board exports them: switched off.
cpufreq="$root/sys/devices/system/cpu/cpu0/cpufreq"
mkdir -p "$root"/sys/class/gpio/gpio{134,171,173,187,188} "$cpufreq"
for line in 134 171 173 187 188; do
  [ -f "$root/sys/class/gpio/gpio$line/value" ] || echo 0 > "$root/sys/class/gpio/gpio$line/value"
done
# The first CPU core's current frequency in kHz, as the kernel's frequency driver shows it.
[ -f "$cpufreq/scaling_cur_freq" ] || echo 1000000 > "$cpufreq/scaling_cur_freq"
# The board's hardware identity (read by the utility library's stand-in).
[ -f "$root/etc/zek/device_id" ] || { mkdir -p "$root/etc/zek"; echo "SQ00000001" > "$root/etc/zek/device_id"; }
# The product description file a unit carries, named after that identity, with a development user id.
device_id=$(head -n 1 "$root/etc/zek/device_id" | tr -d ' ' | cut -c 1-16)
product="$root/home/root/config/$device_id.toml"
[ -f "$product" ] || cat > "$product" <<TOML
[receiver]
vendor = "Velcor"
name = "Stellan Quor"
serial_number = "$device_id"
[system_board]
serial_number = "N/A"
revision = "1.0"
[peripheral]
radio = "N/A"
[id]
user_id = "1"
TOML
if [ -n "$radio" ]; then
  case "$radio" in *[!A-Za-z0-9\ +/_.-]*) echo "make-root.sh: --radio takes a model name" >&2; exit 2 ;; esac
  sed -i "/^\[peripheral\]/,/^\[/s|^radio = .*|radio = \"$radio\"|" "$product"
fi
ln -sfn "$device_id.toml" "$root/home/root/config/none.toml"

defaults=("$here"/AppFw/etc/Brandel/{DefAppFwConfig,DefTolkConfig,DefTolkPersistConfig}.xml)
cp "${defaults[@]}" "$root/home/root/application/etc/Brandel/"
cp "${defaults[@]}" "$root/home/root/config/"
for f in DefAppFwConfig.xml DefTolkConfig.xml DefTolkPersistConfig.xml; do
  work="$root/home/root/config/${f#Def}"
  [ -f "$work" ] || cp "$here/AppFw/etc/Brandel/$f" "$work"
done
# The country polygons of the region restrictions, fetched by install-deps.sh.
countries="${ZEK_DATA_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zek}/countries-land-10km.geo.json"
if [ -f "$countries" ]; then
  cp "$countries" "$root/home/root/application/etc/Brandel/countries-land-10km.geo.json"
fi
# They hold recoverable passwords: owner only, as the receiver writes them (sed -i keeps the mode).
chmod 600 "$root"/home/root/config/*.xml "$root"/home/root/application/etc/Brandel/Def*.xml

# The module forwarding script: on this machine a stand-in that relays on loopback. The script
# that mounts the internal loggers' image: here a stand-in that makes the mount point. The
# technical-dump script: here a stand-in that packs the receiver's logs.
cp "$here/platform/gnss-module-sim/sbin/mosaic-forward.sh" "$here/platform/core/sbin/internal-fs-mount.sh" \
   "$here/platform/core/sbin/techdump.sh" "$root/home/root/application/sbin/"
# The factory reset's erase of all configuration: a stand-in that erases this root's settings. A
# test's own script in its place is kept.
[ -e "$root/etc/config_erase_all.sh" ] || install -m 755 "$here/platform/core/etc/config_erase_all.sh" "$root/etc/"

app="$root/home/root/config/AppFwConfig.xml"
tolk="$root/home/root/config/TolkConfig.xml"
app_defaults=("$root/home/root/config/DefAppFwConfig.xml" "$root/home/root/application/etc/Brandel/DefAppFwConfig.xml")
# Each file's edits are gathered and run as one sed, in the order listed: every edit changes only
# an element's value or adds a line of its own, so none of them moves another's match.
app_edits=()
tolk_edits=()
# The module's place and the ports go into the working file and both defaults alike: a damaged
# file is restored from a default, and a restored receiver must still find this machine's module,
# never the shipped address (outside loopback).
if [ -n "$module_present" ]; then
  app_edits+=(-e "s|<mosaic_present>[^<]*</mosaic_present>|<mosaic_present>$module_present</mosaic_present>|")
fi
if [ -n "$module_host" ]; then
  app_edits+=(-e "s|<IP>[^<]*</IP>|<IP>$module_host</IP>|; s|<number>28784</number>|<number>$module_port</number>|")
  # The corrections listener binds to our end of the module's link; with a module on loopback
  # that is the same loopback address.
  app_edits+=(-e "/<RTCM_inPort>/,/<\/RTCM_inPort>/s|<address>[^<]*</address>|<address>$module_host</address>|")
fi
# The port the module's corrections input connects to.
if [ -n "$corrections_port" ]; then
  app_edits+=(-e "/<RTCM_inPort>/,/<\/RTCM_inPort>/s|<number>[^<]*</number>|<number>$corrections_port</number>|")
fi
# The module's correction output, which the receiver reads and passes on to its ports.
if [ -n "$corr_output_port" ]; then
  app_edits+=(-e "/<CORR_port>/,/<\/CORR_port>/s|<number>[^<]*</number>|<number>$corr_output_port</number>|")
fi
if [ -n "$sbf_port" ]; then
  app_edits+=(-e "/<SBF_port>/,/<\/SBF_port>/s|<number>[^<]*</number>|<number>$sbf_port</number>|")
fi
if $imu_enabled; then
  app_edits+=(-e "/<imu_config>/,/<\/imu_config>/s|<enabled>[^<]*</enabled>|<enabled>true</enabled>|")
fi
if [ -n "$imu_port" ]; then
  case "$imu_port" in *[!0-9]*) echo "make-root.sh: --imu-port takes a number" >&2; exit 2 ;; esac
  app_edits+=(-e "/<IMU_port>/,/<\/IMU_port>/s|<number>[^<]*</number>|<number>$imu_port</number>|")
fi
# The first of the four ports on which the module's NTRIP connections are forwarded, and where
# the module is told to connect for them: the forwarding stand-in's relays listen on loopback
# (127.0.0.1), not on the board's side of the module's link.
if [ -n "$ntrip_fwd_port" ]; then
  case "$ntrip_fwd_port" in *[!0-9]*|"") echo "make-root.sh: --ntrip-fwd-port takes a number" >&2; exit 2 ;; esac
  app_edits+=(-e "s|<ntrip_fwd_port>[^<]*</ntrip_fwd_port>|<ntrip_fwd_port>$ntrip_fwd_port</ntrip_fwd_port>|"
              -e "s|<ntrip_fwd_addr>[^<]*</ntrip_fwd_addr>|<ntrip_fwd_addr>127.0.0.1</ntrip_fwd_addr>|")
fi
# fld starts the firmware updater where the board keeps it and run.sh links it, in the
# application's sbin folder; a kept working file that names the former bin folder follows.
app_edits+=(-e "s|<tool>/home/root/application/bin/quor_update</tool>|<tool>/home/root/application/sbin/quor_update</tool>|")
# The shipped file leaves the NMEA port to the program's default.
if [ -n "$nmea_port" ]; then
  app_edits+=(-e "/<NMEA_port>/,/<\/NMEA_port>/{/<number>/d}"
              -e "s|^\([[:space:]]*\)<NMEA_port>|&\n\1  <number>$nmea_port</number>|")
fi
# The Bluetooth stand-in's remote side, in the working file and both defaults (the receiver writes
# the working file back indented with tabs).
if [ -n "$bt_remote_port" ]; then
  case "$bt_remote_port" in *[!0-9]*) echo "make-root.sh: --bt-remote-port takes a number" >&2; exit 2 ;; esac
  app_edits+=(-e "/<bluetooth_config>/,/<\/bluetooth_config>/{/<standin_remote_port>/d}"
              -e "s|^\([[:space:]]*\)<bluetooth_config>|&\n\1  <standin_remote_port>$bt_remote_port</standin_remote_port>|")
fi
# The data-transfer server's loopback port, in the working file and both defaults.
if [ -n "$dtp_port" ]; then
  case "$dtp_port" in *[!0-9]*) echo "make-root.sh: --dtp-port takes a number" >&2; exit 2 ;; esac
  app_edits+=(-e "/<velcor_config>/,/<\/velcor_config>/s|<dtp_port>[^<]*</dtp_port>|<dtp_port>$dtp_port</dtp_port>|")
fi
# How often a listening port another program holds is tried again.
if [ -n "$port_retry_ms" ]; then
  app_edits+=(-e "/<velcor_config>/,/<\/velcor_config>/s|<port_retry_ms>[^<]*</port_retry_ms>|<port_retry_ms>$port_retry_ms</port_retry_ms>|")
fi
# The debug shell's port, in the working file and both defaults (a damaged file is restored from them).
if [ -n "$shell_port" ]; then
  app_edits+=(-e "/<command_shell>/,/<\/command_shell>/s|<port>[^<]*</port>|<port>$shell_port</port>|")
fi
# TCP terminals: the main port and the login-free loopback terminal's port in the working files
# and all the defaults; the password (as the salted hash the receiver checks) and the login
# time-out in the working files only.
if [ -n "$tcp_port" ]; then
  tolk_edits+=(-e "/<net>/,/<\/net>/{/<tcp>/,/<\/tcp>/s|<port>[^<]*</port>|<port>$tcp_port</port>|}")
fi
if [ -n "$tcp_loop_port" ]; then
  tolk_edits+=(-e "/<TCP_Loop_config>/,/<\/TCP_Loop_config>/s|<tcp_j>[^<]*</tcp_j>|<tcp_j>$tcp_loop_port</tcp_j>|")
fi
app_edits+=("${tolk_edits[@]}")
# The loggers' files belong to a group each on the board; here to the group of whoever runs it.
own_group=$(id -gn)
app_edits+=(-e "/<zek_loggers>/,/<\/zek_loggers>/s|<group>[^<]*</group>|<group>$own_group</group>|")
for f in "${app_defaults[@]}"; do
  sed -i "${app_edits[@]}" "$f"
done
if [ -n "$tcp_login_timeout" ]; then
  app_edits+=(-e "/<TCP_login>/,/<\/TCP_login>/s|<timeout>[^<]*</timeout>|<timeout>$tcp_login_timeout</timeout>|")
fi
sed -i "${app_edits[@]}" "$app"
# The backup that Brandel starts from when the working file is damaged takes the edits too.
tolk_backup="$root/home/root/config/TolkConfig_bckp.xml"
if [ ${#tolk_edits[@]} -gt 0 ]; then
  for f in "$tolk" "$root"/home/root/config/DefTolk*.xml "$root"/home/root/application/etc/Brandel/DefTolk*.xml; do
    sed -i "${tolk_edits[@]}" "$f"
  done
  if [ -f "$tolk_backup" ]; then sed -i "${tolk_edits[@]}" "$tolk_backup"; fi
fi
calder_tcp_password=$tcp_password
if [ -n "$tcp_password" ]; then
  case "$tcp_password" in *[\|\&\\\<\>]*) echo "make-root.sh: the TCP password may not hold | & \\ < >" >&2; exit 2 ;; esac
  # Never in clear on disk: a SHA-512 crypt hash, which the receiver's login checks. Without
  # openssl the receiver hashes the clear value as it loads the file.
  if command -v openssl > /dev/null; then
    tcp_password=$(printf '%s' "$tcp_password" | openssl passwd -6 -stdin)
  fi
fi

# The updater's private configuration: a development key pair that its packages are signed with
# (updater/tools/make-package.sh -k ROOT/etc/quor_update/keys) and the module passwords the
# receiver logs in with. Owner only: the updater ignores a file that others may write.
updater_etc="$root/etc/quor_update"
mkdir -p "$updater_etc/keys"
chmod 700 "$updater_etc/keys"
make_key_pair() {
  openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$1/dev.key" 2>/dev/null
  openssl pkey -in "$1/dev.key" -pubout -out "$1/dev.pub" 2>/dev/null
  chmod 600 "$1/dev.key" "$1/dev.pub"
}
if [ ! -f "$updater_etc/keys/dev.key" ]; then
  if [ -n "$key_pair_from" ]; then
    # Made once: the first root to find the folder without a pair makes it, under a lock, and
    # the public half lands last, so a pair whose dev.pub is there is whole.
    if [ ! -f "$key_pair_from/dev.pub" ]; then
      mkdir -p "$key_pair_from"
      chmod 700 "$key_pair_from"
      (
        flock 9
        if [ ! -f "$key_pair_from/dev.pub" ]; then
          fresh=$(mktemp -d "$key_pair_from/new.XXXXXX")
          make_key_pair "$fresh"
          mv "$fresh/dev.key" "$key_pair_from/dev.key"
          mv "$fresh/dev.pub" "$key_pair_from/dev.pub"
          rmdir "$fresh"
        fi
      ) 9> "$key_pair_from/.lock"
    fi
    cp -p "$key_pair_from/dev.key" "$key_pair_from/dev.pub" "$updater_etc/keys/"
  else
    make_key_pair "$updater_etc/keys"
  fi
fi
login_value() {
  sed -n "/<mosaic_config>/,/<\/mosaic_config>/{/<login>/,/<\/login>/{s|.*<$1>\([^<]*\)</$1>.*|\1|;T;p;q}}" "$app"
}
(
  umask 077
  {
    echo "[package]"
    echo "public_key=$(cd "$updater_etc/keys" && pwd)/dev.pub"
    echo "[mosaic]"
    echo "password1=$(login_value first_password)"
    echo "password2=$(login_value second_password)"
  } > "$updater_etc/quor_update.conf.new"
)
mv "$updater_etc/quor_update.conf.new" "$updater_etc/quor_update.conf"
chmod 600 "$updater_etc/quor_update.conf"
# The web back end's settings: paths into the root, the terminal it logs in to, a fresh
# administrator password. Owner only: it holds both passwords in clear.
calder_conf="$root/etc/calder/calder.conf"
mkdir -p "$root/etc/calder" "$root/home/root/config/calder" "$root/home/root/log/calder"
umask_was=$(umask)
umask 077
admin_password=$(head -c 12 /dev/urandom | base64 | tr -d '/+=')
sed -E -e "s#^([a-z_]+ = )(/home/root/|/tmp/)#\1$root\2#" \
    -e "/^\[tolk\]/,/^\[/{s|^port = .*|port = ${tcp_port:-8002}|; s|^exclusive_port = .*|exclusive_port = ${tcp_port:-8002}|; s|^modem_port = .*|modem_port = ${tcp_loop_port:-19002}|; s|^passwd =.*|passwd = ${calder_tcp_password}|}" \
    -e "s|^admin_password =.*|admin_password = $admin_password|" \
    -e "s|^\[log\]\$|&\nsystem_log_dir = $root/home/root/log|" \
    -e "/^\[service\]/,/^\[/{s|^http_port = .*|http_port = $http_port|; s|^ws_port = .*|ws_port = $ws_port|; s|^tcp = .*|tcp = $calder_tcp|}" \
    -e "/^\[service\]/,/^\[/{s|^http_socket = .*|http_socket = $root_abs/var/run/calder/http.sock|; s|^ws_socket = .*|ws_socket = $root_abs/var/run/calder/ws.sock|}" \
    -e "/^\[service\]/,/^\[/s|^port_retry_ms = .*|port_retry_ms = ${port_retry_ms:-3000}|" \
    -e "/^\[update\]/,/^\[/{s|^module_address = .*|module_address = ${module_host:-192.168.3.1}|; s|^module_port = .*|module_port = ${module_port:-28784}|}" \
    "$here/calder/etc/calder.conf" > "$calder_conf.tmp"
if [ -n "$upload_limit" ]; then
  if grep -q '^\[upload\]' "$calder_conf.tmp"; then
    sed -i -e "/^\[upload\]/,/^\[/{/^limit = /d}" -e "s|^\[upload\]\$|&\nlimit = $upload_limit|" "$calder_conf.tmp"
  else
    printf '\n[upload]\nlimit = %s\n' "$upload_limit" >> "$calder_conf.tmp"
  fi
fi
if [ -n "$tls_hello_wait" ]; then
  sed -i "/^\[front\]/,/^\[/s|^hello_wait_ms = .*|hello_wait_ms = $tls_hello_wait|" "$calder_conf.tmp"
fi
chmod 600 "$calder_conf.tmp"
mv "$calder_conf.tmp" "$calder_conf"
umask "$umask_was"
# The board's mount handling, stood in for: the internal flash is mounted and holds the logs;
# no SD card and no USB memory (no marker). Each marker's first line is the medium's folder.
for medium in media_flash logmedia; do
  printf '/home/root/log\n' > "$root/tmp/$medium.new"
  chmod 644 "$root/tmp/$medium.new"
  mv "$root/tmp/$medium.new" "$root/tmp/$medium"
done
rm -f "$root/tmp/media_sd" "$root/tmp/media_usb"
# The web back end's definition files (settings, radio settings and messages it addresses), its
# templates, message sets and export list.
calder_defs="$root/home/root/application/etc/calder"
mkdir -p "$calder_defs"
calder_def_dirs=(basic_fields basic_modem basic_messages templates modem_templates message_templates)
rm -rf "${calder_def_dirs[@]/#/${calder_defs:?}/}"
cp -r "${calder_def_dirs[@]/#/$here/calder/etc/}" "$here/calder/etc/msg_set.xml" "$here/calder/etc/export_fields.json" \
   "$calder_defs/"

# The configuration pages (orvelle): settings, browser files (Debian's jQuery and jQuery UI under
# the names the pages load), the front web server's configuration, and the "admin" login: a fresh
# password stored in the parameter store only as its digest; the password itself in a file only
# the owner reads, which run.sh prints.
orvelle_etc="$root/etc/orvelle"
orvelle_media="$root/usr/share/orvelle/media"
mkdir -p "$orvelle_etc" "$root/usr/share/orvelle" "$root/var/log/nginx" "$root/var/lib/spc" \
         "$root"/var/lib/nginx/{body,fastcgi,proxy,uwsgi,scgi}
cp "$here/WebApps/orvelle/etc/orvelle.js" "$here/WebApps/orvelle/etc/fastcgi_params" "$orvelle_etc/"
rm -rf "$orvelle_media"
cp -r "$here/WebApps/orvelle/media" "$orvelle_media"
ln -sfn /usr/share/javascript/jquery/jquery.min.js "$orvelle_media/js/jquery-1.7.2.min.js"
ln -sfn /usr/share/javascript/jquery-ui/jquery-ui.min.js "$orvelle_media/js/jquery-ui-1.8.18.custom.min.js"
ln -sfn /usr/share/javascript/jquery-ui/themes/base/jquery-ui.min.css "$orvelle_media/css/jquery-ui-1.8.18.custom.css"
ln -sfn /usr/share/javascript/jquery-ui/themes/base/images "$orvelle_media/css/images"
[ -f "$root/etc/version" ] || echo "Stellan Quor development build" > "$root/etc/version"
# The key orvelle checks uploaded packages against: the updater's development key, public.
install -m 644 "$updater_etc/keys/dev.pub" "$orvelle_etc/firmware.pub"
# The board's programs the pages run, stand-ins that record their calls (platform/orvelle-board):
# the firmware and reboot pages' tools; the Wi-Fi pages' network scripts (recorders) and the
# channel database by country; the time page's NTP init script (a recorder that runs chronyd on
# the stored servers when chrony is installed) and chronyc on that daemon's socket; the cloud
# platform's agent that its page puts under the process monitor (an idle recorder); the regulatory
# page's Wi-Fi region tool (a recorder); the advanced page's programs: recorders, a crypt hasher
# and a log archiver. chpasswd and cryptpw are only ever run by these board paths, never from PATH.
# The OpenVPN page installs the client's configuration in etc/openvpn.
board="$here/platform/orvelle-board"
mkdir -p "$root/usr/bin" "$root/sbin" "$root/etc/init.d" "$root/etc/openvpn" "$root/usr/sbin" "$root/etc/erase"
install -m 755 "$board"/{fwtool,ubi_get_volume_versions.sh,chronyc,dorvd,lmu,cryptpw,logdeployer} "$root/usr/bin/"
install -m 755 "$board/reboot" "$root/sbin/reboot"
install -m 755 "$board/network_funcs.sh" "$board/ntpd" "$root/etc/init.d/"
install -m 755 "$board/nat_setup.sh" "$root/etc/nat_setup.sh"
install -m 644 "$board/countryChannels" "$root/etc/countryChannels"
install -m 755 "$board/recorder" "$root/usr/sbin/chpasswd"
install -m 755 "$board/recorder" "$root/usr/sbin/lighttpd_set_passwd.sh"
install -m 755 "$board/recorder" "$root/etc/erase/erase-partition"
# The programs the firmware updater stops the board with (killall, pkill) and asks the board's
# identity of (barcode): recorders, found ahead of every other PATH entry, so that an update here
# never ends a process of this machine. barcode prints no identity: the radio step is skipped.
for program in killall pkill barcode; do
  install -m 755 "$board/recorder" "$root/usr/bin/$program"
done
mkdir -p "$root/home/root/log" "$root/home/root/data" "$root/home/root/config"
if [ -n "$seriald_socket" ]; then
  case "$seriald_socket" in @[A-Za-z0-9/._-]*) ;; *) echo "make-root.sh: --seriald-socket takes @NAME" >&2; exit 2 ;; esac
  sed -i "s|\"socket\": \"@/meshtra/seriald/server\"|\"socket\": \"$seriald_socket\"|" "$orvelle_etc/orvelle.js"
fi
if [ -n "$redis_port" ]; then
  sed -i "s|\"redis_port\": 6379,|\"redis_port\": $redis_port,|" "$orvelle_etc/orvelle.js"
fi
# What the status daemons' stand-in (platform/status-daemons) reports: a modem on an LTE network
# dialled up through the modem's serial port. Tests rewrite it; a working copy is kept.
[ -f "$root/etc/status-daemons.conf" ] || cat > "$root/etc/status-daemons.conf" <<'CONF'
gprs.modem_type = EC25
gprs.modem_firmware_version = EC25EFAR06A03M4G
gprs.modem_serial_number = 861234050012345
gprs.mobile_number = +4915112345678
gprs.sim_ccid = 89490200001234567890
gprs.sim_status = 1
gprs.network_family = 2
gprs.signal_strength = 18
gprs.bit_error_rate = 0
gprs.network_name = Telekom.de
gprs.access_technology = 7
gprs.band_frequency = 1800
gprs.apn_in_use = internet.telekom
gprs.connection_duration = 4210
gprs.module_temperature = 38
gprs.temperature_indication = 0
gprs.ppp_packets_sent = 1520
gprs.ppp_packets_received = 1733
gprs.ppp_bytes_sent = 210334
gprs.ppp_bytes_received = 1288410
gprs.ppp_bytes_sent_total = 5120334
gprs.ppp_bytes_received_total = 30288410
server.connected = 1
server.address = 192.168.1.100
vpn.connected = 0
vpn.status = WAIT
port.0 = 4,1733,1520,CONNECT 150000000
CONF
# The licence notices of the packages the pages and the web back end use: Debian's own copyright
# files, one folder per package (calder's configuration API lists them too).
licences="$root/usr/share/common-licenses"
licence_names=() licence_files=()
for entry in libfcgi:libfcgi0ldbl jsoncpp:libjsoncpp25 pcre2:libpcre2-8-0 curl:libcurl4 openssl:libssl3 \
             jquery:libjs-jquery jquery-ui:libjs-jquery-ui \
             cjson:libcjson1 tinyxml2:libtinyxml2-9 boost:libboost-regex1.74.0 spdlog:libspdlog1.10 fmt:libfmt9 \
             tomlplusplus:libtomlplusplus3 rapidjson:rapidjson-dev; do
  name=${entry%%:*} package=${entry#*:}
  if [ -f "/usr/share/doc/$package/copyright" ]; then
    licence_names+=("$name")
    licence_files+=("/usr/share/doc/$package/copyright")
  fi
done
mkdir -p "$licences" "${licence_names[@]/#/$licences/}"
for i in "${!licence_names[@]}"; do
  cp -L "${licence_files[$i]}" "$licences/${licence_names[$i]}/copyright"
done
# The web back end's front web server: every path of it under the root. Its body limit on the
# upload routes is calder's upload.limit (2147483648 unless set).
nginx_upload_limit=$(sed -n '/^\[upload\]/,/^\[/{s/^limit = *\([0-9][0-9]*\) *$/\1/;T;p;q}' "$calder_conf")
mkdir -p "$root/etc/nginx"
# calder's certificate folder (private: it holds the key), its client-address rule file (nginx
# refuses a missing include; an existing one is kept) and the script that reloads nginx.
calder_setting() { sed -n "/^\[$1\]/,/^\[/{s|^$2 = *||;T;p;q}" "$calder_conf"; }
ssl_dir=$(calder_setting folders ssl)
ips_file=$(calder_setting files ips_ctrl)
nginx_script=$(calder_setting files nginx_script)
mkdir -p "${ssl_dir%/*}" "${ips_file%/*}" "${nginx_script%/*}"
# The HTTPS front's wait for a ClientHello (milliseconds); a file without it (an edited one)
# takes the shipped value.
tls_hello_wait=$(calder_setting front hello_wait_ms)
case "$tls_hello_wait" in *[!0-9]*|"") tls_hello_wait=300 ;; esac
[ -d "$ssl_dir" ] || mkdir -m 700 "$ssl_dir"
chmod 700 "$ssl_dir"
[ -e "$ips_file" ] || (umask 077; : > "$ips_file")
# The pages' server admits the client addresses of the same rule file as the API's.
if [ -n "$orvelle_port" ]; then
  case "$orvelle_port" in *[!0-9]*|"") echo "make-root.sh: --orvelle-port takes a number" >&2; exit 2 ;; esac
  sed -e "s|@ROOT@|$root_abs|g" -e "s|@PORT@|$orvelle_port|g" \
    -e "s|@IPS_FILE@|$(cd "${ips_file%/*}" && pwd)/${ips_file##*/}|g" \
    "$here/WebApps/orvelle/etc/nginx-server.conf.in" > "$orvelle_etc/nginx-server.conf"
fi
sed -e "s|@ROOT@|$root_abs|g" "$here/calder/etc/nginx-restart.sh.in" > "$nginx_script.tmp"
chmod 755 "$nginx_script.tmp"
mv "$nginx_script.tmp" "$nginx_script"
sed -e "s|@ROOT@|$root_abs|g" \
    -e "s|@CALDER_HTTP_SOCKET@|$root_abs/var/run/calder/http.sock|g" -e "s|@CALDER_WS_SOCKET@|$root_abs/var/run/calder/ws.sock|g" \
    -e "s|@UPLOAD_LIMIT@|${nginx_upload_limit:-2147483648}|g" -e "s|@TLS_PORT@|$tls_port|g" \
    -e "s|@TLS_HELLO_WAIT@|$tls_hello_wait|g" \
    -e "s|@SSL_DIR@|$(cd "$ssl_dir" && pwd)|g" -e "s|@IPS_FILE@|$(cd "${ips_file%/*}" && pwd)/${ips_file##*/}|g" \
    "$here/calder/etc/nginx.conf.in" > "$root/etc/nginx/nginx.conf.tmp"
mv "$root/etc/nginx/nginx.conf.tmp" "$root/etc/nginx/nginx.conf"
# The listen lines of nginx's TCP ports, which nginx-start.sh writes afresh at every start (a port
# another program holds left out); these stand until then, for a test of the configuration.
listen_dir="$root/var/run/nginx-listen"
mkdir -p "$listen_dir"
chmod 700 "$listen_dir"
for door in "web $web_port" "tls $tls_port" ${orvelle_port:+"pages $orvelle_port"}; do
  echo "listen 127.0.0.1:${door#* };" > "$listen_dir/${door% *}.conf"
  chmod 600 "$listen_dir/${door% *}.conf"
done
# How run.sh and the tests start it (the environment it needs, a stale socket gone), and the test
# of its configuration that the start and the reload run first (a refused pair put back).
retry_s=$(((${port_retry_ms:-3000} + 999) / 1000))
sed -e "s|@ROOT@|$root_abs|g" -e "s|@WEB_PORT@|$web_port|g" -e "s|@TLS_PORT@|$tls_port|g" \
    -e "s|@PAGES_PORT@|$orvelle_port|g" -e "s|@PORT_RETRY_S@|$retry_s|g" \
    "$here/calder/etc/nginx-start.sh.in" > "$root/etc/nginx/nginx-start.sh.tmp"
chmod 755 "$root/etc/nginx/nginx-start.sh.tmp"
mv "$root/etc/nginx/nginx-start.sh.tmp" "$root/etc/nginx/nginx-start.sh"
sed -e "s|@ROOT@|$root_abs|g" -e "s|@SSL_DIR@|$(cd "$ssl_dir" && pwd)|g" \
    -e "s|@IPS_FILE@|$(cd "${ips_file%/*}" && pwd)/${ips_file##*/}|g" "$here/calder/etc/nginx-check.sh.in" \
  > "$root/etc/nginx/nginx-check.sh.tmp"
chmod 755 "$root/etc/nginx/nginx-check.sh.tmp"
mv "$root/etc/nginx/nginx-check.sh.tmp" "$root/etc/nginx/nginx-check.sh"
# nginx's log is the owner's alone (nginx keeps the mode of a file that exists); the access log it
# wrote before, with the one-time download URLs in it, goes.
chmod 700 "$root/var/log/nginx"
rm -f "$root/var/log/nginx/web.access.log"*
(umask 077; : >> "$root/var/log/nginx/web.error.log")
chmod 600 "$root/var/log/nginx/web.error.log"
if [ "$(id -u)" -eq 0 ]; then
  # nginx's workers run as www-data (an account of their own, not the nobody that strangers share):
  # they pass through the root folder, as through the board's /, to their sockets and the media,
  # and write their temporary files in folders of their own.
  chmod o+x "$root"
  chown www-data "$root"/var/lib/nginx/{body,fastcgi,proxy,uwsgi,scgi}
  chmod 700 "$root"/var/lib/nginx/{body,fastcgi,proxy,uwsgi,scgi}
fi
# One interpreter for the edits that need a parser, Debian's own as the tests use (a version
# manager's shim on PATH costs more than the edits): the TCP password and the radio's device in
# the working terminal file, and the first web password.
#
# The TCP password is parsed, not matched as text: a file the receiver saved may hold the element
# as <pass/>. The first web password only: a root whose store already holds a digest keeps it (a
# password changed on the Advanced page survives every later run).
# Kept files an earlier run wrote under another mask lose what others could write.
for f in "$root/etc/zek/device_id" "$product" "$root/etc/status-daemons.conf" "$root/etc/version" \
         "$root/home/root/config/.lastboottime" "$root/proc/sys/net/ipv4/tcp_retries2" \
         "$root/sys/class/net/usb0/operstate" "$cpufreq/scaling_cur_freq" "$root"/sys/class/gpio/gpio*/value; do
  if [ -f "$f" ] && [ ! -L "$f" ]; then chmod go-w -- "$f"; fi
done
python=/usr/bin/python3
[ -x "$python" ] || python=python3
"$python" - "$tolk" "$tcp_password" "${radio:+/dev/ttyRadio}" \
  "$root/var/lib/spc/parameters" "$orvelle_etc/admin_password" "$tolk_backup" \
  "$root/home/root/config/DefTolkConfig.xml" <<'PY' || exit 2
import hashlib, os, re, sys, xml.parsers.expat
tolk, tcp_password, radio_device, store, password_file, tolk_backup, tolk_default = sys.argv[1:8]


# As xml.sax.saxutils.escape, whose import (urllib, http, email) costs more than everything else here.
def escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def replace(path, data):
    mode = os.stat(path).st_mode & 0o7777
    with open(path + ".tmp", "wb") as out:
        out.write(data)
    os.chmod(path + ".tmp", mode)
    os.replace(path + ".tmp", path)


def set_tcp_password(path, value):
    data = open(path, "rb").read()
    # Where the element starts and where its end tag starts, found by the parser; the rest of the
    # file is kept byte for byte.
    stack, found = [], {}
    parser = xml.parsers.expat.ParserCreate()
    def start(name, attrs):
        stack.append(name)
        if stack[1:] == ["par", "net", "tcp", "pass"] and "start" not in found:
            found["start"] = parser.CurrentByteIndex
    def end(name):
        if stack[1:] == ["par", "net", "tcp", "pass"] and "end" not in found:
            found["end"] = parser.CurrentByteIndex
        stack.pop()
    parser.StartElementHandler, parser.EndElementHandler = start, end
    parser.Parse(data, True)
    if "start" not in found:
        sys.exit(f"make-root.sh: could not set the TCP password in {path}: no par.net.tcp.pass element")
    tag_end = data.index(b">", found["start"]) + 1
    text = escape(value).encode()
    if data[tag_end - 2:tag_end] == b"/>":  # <pass/>
        data = data[:tag_end - 2].rstrip() + b">" + text + b"</pass>" + data[tag_end:]
    else:
        data = data[:tag_end] + text + data[found["end"]:]
    replace(path, data)


def set_radio_device(path, device):
    text = open(path).read()
    block = re.search(r"<modem>\s*<a>.*?</a>\s*</modem>", text, re.S)
    if not block:
        sys.exit(f"make-root.sh: could not set the radio port in {path}: no par.dev.modem.a element")
    inner = re.sub(r"<addr\s*/>|<addr>[^<]*</addr>", "<addr>" + device + "</addr>", block.group(0), count=1)
    replace(path, (text[:block.start()] + inner + text[block.end():]).encode())


def set_first_web_password(path, password_file):
    key = "webman/digest/admin"
    lines = open(path).read().splitlines() if os.path.exists(path) else []
    if any(l.split("\t")[1:2] == [key] for l in lines):
        return
    password = open(password_file).read().strip() if os.path.exists(password_file) else ""
    if not password:
        password = os.urandom(8).hex()  # as secrets.token_hex(8)
        fd = os.open(password_file + ".tmp", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "w") as out:
            out.write(password + "\n")
        os.replace(password_file + ".tmp", password_file)
    digest = hashlib.md5(("admin:Meshtra Configuration Tool:" + password).encode()).hexdigest()
    with open(path + ".tmp", "w") as out:
        out.write("\n".join(lines + ["s\t" + key + "\t" + digest]) + "\n")
    os.replace(path + ".tmp", path)


def damage(path):
    try:
        xml.parsers.expat.ParserCreate().Parse(open(path, "rb").read(), True)
        return None
    except xml.parsers.expat.ExpatError as e:
        return str(e)


# Brandel starts from its backup of a damaged working file: the password and the radio go where
# Brandel will read them, so the printed password is the one in effect. Without a whole backup the
# default becomes it, as Brandel would take the default.
terminal_file = tolk
try:
    problem = damage(tolk)
    if problem is not None and (tcp_password or radio_device):
        if not os.path.exists(tolk_backup) or damage(tolk_backup) is not None:
            replace_from = open(tolk_default, "rb").read()
            with open(tolk_backup + ".tmp", "wb") as out:
                out.write(replace_from)
            os.chmod(tolk_backup + ".tmp", 0o600)
            os.replace(tolk_backup + ".tmp", tolk_backup)
        terminal_file = tolk_backup
        print(f"make-root.sh: {tolk} is damaged ({problem}); Brandel starts from {tolk_backup}, which holds the settings given here")
    elif problem is not None:
        print(f"make-root.sh: {tolk} is damaged ({problem}); Brandel starts from its backup, or else the defaults")
    if tcp_password:
        set_tcp_password(terminal_file, tcp_password)
    if radio_device:
        set_radio_device(terminal_file, radio_device)
except OSError as e:
    sys.exit(f"make-root.sh: could not set the terminal file {terminal_file}: {e}")
set_first_web_password(store, password_file)
PY

# The board's own ports, as configured above, for the programs that check a port setting against
# them (a forward of the outer interfaces must take none): /etc/zek/ports, "tcp PORT WHO" a line.
# Read back from the files the programs read, so that it follows whatever they are given.
"$python" - "$root/etc/zek/ports" "$app" "${app_defaults[0]}" "$tolk" "$calder_conf" \
  "$root/etc/nginx/nginx-start.sh" "$root/etc/nginx/nginx.conf" "$orvelle_etc/orvelle.js" \
  "$orvelle_etc"/nginx-server*.conf <<'PY' || exit 2
import os, re, sys, xml.etree.ElementTree as tree
out, app, app_default, tolk, calder_conf, nginx_start, *nginx_files = sys.argv[1:]
orvelle_js = nginx_files.pop(1)
ports = []


def add(port, who):
    port = str(port).strip()
    if port.isdigit() and 0 < int(port) < 65536 and all(p != int(port) for p, _ in ports):
        ports.append((int(port), who))


def xml_root(*paths):
    for path in paths:
        try:
            return tree.parse(path).getroot()
        except (OSError, tree.ParseError):
            pass
    return tree.Element("config")


def text(root, path):
    found = root.find(path)
    return found.text if found is not None and found.text else ""


# nginx's own ports: the doors its start script writes the listen lines of.
try:
    for value in re.findall(r'echo "(?:web|tls|pages) ([0-9]+)"', open(nginx_start).read()):
        add(value, "nginx")
except OSError:
    pass
for path in nginx_files:
    try:
        conf = re.sub(r"#[^\n]*", "", open(path).read())
    except OSError:
        continue
    for value in re.findall(r"\blisten\s+([^;\s]+)", conf):
        if not value.startswith("unix:"):
            add(value.rsplit(":", 1)[-1], "nginx")
section = ""
try:
    for line in open(calder_conf):
        line = line.strip()
        if line.startswith("["):
            section = line.strip("[]")
        elif section == "service" and "=" in line:
            key, value = (part.strip() for part in line.split("=", 1))
            if key in ("http_port", "ws_port"):
                add(value, "calder: " + ("HTTP" if key == "http_port" else "WebSocket"))
except OSError:
    pass
config = xml_root(app, app_default)
add(text(config, "command_shell/port"), "receiver: debug shell")
add(text(config, "velcor_config/dtp_port"), "receiver: transfer server")
add(text(config, "mosaic_config/RTCM_inPort/number"), "receiver: the module's corrections")
first = text(config, "mosaic_config/ntrip_fwd_port")
if first.isdigit():
    for n in range(4):
        add(int(first) + n, "receiver: the module's NTRIP connections")
for section in ("TCP_Term_config", "TCP_Loop_config"):
    for entry in config.findall(section + "/*"):
        add(entry.text or "", "receiver: TCP terminal")
add(text(config, "bluetooth_config/standin_remote_port"), "receiver: Bluetooth stand-in")
add(text(xml_root(tolk), "par/net/tcp/port"), "receiver: TCP terminal")
try:
    found = re.search(r'"redis_port"\s*:\s*([0-9]+)', open(orvelle_js).read())
    if found:
        add(found.group(1), "the store server")
except OSError:
    pass
lines = ["# The ports the board's own programs listen on (scripts/make-root.sh writes it from their",
         "# settings): a port setting that makes the board listen takes none of them."]
lines += [f"tcp {port} {who}" for port, who in sorted(ports)]
os.makedirs(os.path.dirname(out), exist_ok=True)
fd = os.open(out + ".tmp", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
with os.fdopen(fd, "w") as file:
    file.write("\n".join(lines) + "\n")
os.chmod(out + ".tmp", 0o644)
os.replace(out + ".tmp", out)
PY
