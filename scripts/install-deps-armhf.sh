#!/usr/bin/env bash
# Installs what the 32-bit ARM cross build needs: Debian's cross compiler, qemu-user and the
# armhf twins of the libraries. Skips what is there; run again after install-deps.sh.
#
# Four libraries cannot be installed as armhf next to their amd64 twins (their packages are not
# co-installable): their armhf packages are fetched from Debian's archive with apt-get download
# and unpacked with dpkg -x into a folder of the build tree, which the toolchain file searches.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
extra="${ZEK_ARMHF_EXTRA:-$here/build/armhf-deps}"

TOOLS=(crossbuild-essential-armhf qemu-user-static binfmt-support)
LIBS=(
  libboost-dev libboost-regex-dev libfmt-dev libspdlog-dev libtomlplusplus-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libcrypt-dev libssl-dev libexpat1-dev zlib1g-dev libpcre3-dev libpcre2-dev
  libbearssl-dev libcjson-dev libfl-dev libjsoncpp-dev libfcgi-dev libtinyxml2-dev libcurl4-openssl-dev
  libarchive-dev
)
# Unpacked, not installed: the development package and the runtime libraries we link.
UNPACKED=(
  libpoco-dev libpocofoundation80 libpocoutil80 libpoconet80 libpocoxml80 libpocojson80
  librtklib-dev librtklib1 libgeographiclib-dev libgeographiclib23 libfdt-dev libfdt1
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

if ! dpkg --print-foreign-architectures | grep -qx armhf; then
  echo "install-deps-armhf: adding the armhf architecture"
  $SUDO dpkg --add-architecture armhf
  $SUDO apt-get update -qq
fi

missing=()
for p in "${TOOLS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
for p in "${LIBS[@]}"; do
  dpkg-query -W -f='${Status}' "$p:armhf" 2>/dev/null | grep -q "install ok installed" || missing+=("$p:armhf")
done
if [ ${#missing[@]} -ne 0 ]; then
  echo "install-deps-armhf: installing ${missing[*]}"
  $SUDO apt-get update -qq
  # An armhf library needs its amd64 twin at the same version: apt upgrades those it must.
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

mkdir -p "$extra/debs"
stamp="$extra/unpacked.list"
want="$(printf '%s\n' "${UNPACKED[@]}")"
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
  echo "install-deps-armhf: fetching ${UNPACKED[*]} (armhf) into $extra"
  rm -rf "$extra/root" "$extra/debs"/*.deb
  (cd "$extra/debs" && apt-get download $(printf '%s:armhf ' "${UNPACKED[@]}"))
  for deb in "$extra/debs"/*.deb; do
    dpkg -x "$deb" "$extra/root"
  done
  # Absolute symbolic links in the packages point at the host's folders: make them relative.
  while IFS= read -r link; do
    target="$(readlink "$link")"
    case "$target" in
      /*) ln -sfn "$(realpath -m --relative-to="$(dirname "$link")" "$extra/root$target")" "$link" ;;
    esac
  done < <(find "$extra/root" -type l)
  printf '%s\n' "$want" >"$stamp"
fi
echo "install-deps-armhf: ready (unpacked libraries in $extra/root)"
