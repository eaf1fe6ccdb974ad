#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; skips what is there.
set -euo pipefail

PACKAGES=(
  # toolchain
  g++ cmake ninja-build pkg-config ccache flex libfl-dev bison make
  # fast linker for the many test and benchmark executables
  mold
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # independent numerics for the PPP library's tests
  libeigen3-dev
  # libraries
  libpoco-dev libfmt-dev libexpat1-dev zlib1g-dev libpcre3-dev libssl-dev libboost-dev libtomlplusplus-dev
  # password hashes of the TCP login
  libcrypt-dev
  # process-level tests
  procps netcat-openbsd python3
  # independent point-in-polygon peer of the country look-up
  python3-shapely
  # independent decoders and NTRIP peers for the GNSS module stand-ins; command-line parsing
  rtklib libcli11-dev
  # gpsdecode reads back the RTCM 3 message 1033 that we rebuild
  gpsd-clients
  # logging of the web back end and the updater
  libspdlog-dev
  # RTKLIB library as the independent peer of the broadcast ionosphere model
  librtklib-dev
  # independent geodesy for the IMU engine's checks
  libgeographiclib-dev
  # libFuzzer runs of the correction decoders
  clang libclang-rt-14-dev
  # AES of encrypted correction streams, and openssl enc as its peer in the tests
  libbearssl-dev openssl
  # the updater reads FIT packages and writes JSON; the tests build and sign packages with mkimage
  # (which runs dtc) and compare with dumpimage
  libfdt-dev rapidjson-dev u-boot-tools device-tree-compiler
  # web back end: receiver-reply and request parsing, JSON helpers
  libcjson-dev
  # configuration pages: JSON settings and channel tables; wpa_passphrase derives the Wi-Fi keys
  libjsoncpp-dev wpasupplicant
  # configuration pages: the FastCGI library under our web layer and its pattern matcher
  libfcgi-dev libpcre2-dev
  # configuration pages: spawn-fcgi and nginx in front, browser libraries, libcurl, and headless
  # Chromium driven over DevTools for the page checks (nginx's own service is not started); its
  # stream module fronts the HTTPS port, and it runs on jemalloc, which gives back freed memory
  spawn-fcgi nginx libnginx-mod-http-uploadprogress libnginx-mod-stream libjemalloc2 libjs-jquery libjs-jquery-ui libcurl4-openssl-dev
  chromium chromium-driver python3-websockets
  # web back end: curl and python3-websockets are the HTTP and WebSocket clients of its tests, wrk
  # loads it through nginx in the benchmarks, strace shows the order of an upload's system calls
  curl wrk strace
  # web back end: the XML definition files of fields, radio settings and messages; list-array replies
  libtinyxml2-dev libboost-regex-dev
  # web back end: zip archives of downloads (AES for the system log) and the firmware package's
  # info member; bsdtar reads them back in the tests
  libarchive-dev libarchive-tools
  # ss reads the ports and sockets of run.sh's stack for the test of docs/ports.md
  iproute2
  # a faked clock for programs checked by hand at 1970 or after a step (the machine's stays as it is)
  faketime
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -ne 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The time page's peer: chrony, installed without letting its service start (it would steer this
# machine's clock), and only where no other time daemon is installed, which apt would remove.
if ! dpkg-query -W -f='${Status}' chrony 2>/dev/null | grep -q "install ok installed"; then
  other=""
  for p in ntp ntpsec openntpd systemd-timesyncd; do
    if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then other=$p; fi
  done
  if [ -n "$other" ]; then
    echo "install-deps: chrony not installed, it would remove $other; the time page's tests use their stand-in (tests/e2e/fake-chrony)"
  else
    SUDO=""
    if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
    # policy-rc.d's 101 keeps the package's scripts from starting the service.
    policy=/usr/sbin/policy-rc.d
    made_policy=""
    if [ ! -e "$policy" ]; then
      printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$policy" > /dev/null
      $SUDO chmod 755 "$policy"
      made_policy=yes
      trap '$SUDO rm -f "$policy"' EXIT
    fi
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends chrony
    if [ -n "$made_policy" ]; then
      $SUDO rm -f "$policy"
      trap - EXIT
    fi
    # Where systemd runs, keep the service off across boots as well.
    if command -v systemctl > /dev/null && [ -d /run/systemd/system ]; then
      $SUDO systemctl disable --now chrony > /dev/null 2>&1 || true
    fi
  fi
fi

# The country polygons of the region restrictions (data, not a Debian package): kept outside the
# tree; make-root.sh places them in the receiver's root folder.
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/fetch-country-file.sh" "${ZEK_DATA_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zek}" ||
  echo "install-deps: the country file could not be fetched; the region restrictions will find no country"
