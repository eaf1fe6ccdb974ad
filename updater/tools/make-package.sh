#!/usr/bin/env bash
# Builds a signed update package: the manifest first (its "fwinfo" and a "parts" list with the
# name, size and SHA-256 of every other part, in order), signed by mkimage with KEYDIR/KEYNAME.key.
# The frame around the parts (the descriptions, each image's type, arch and compression, the one
# configuration) is signed by nothing: the updater takes it only as it stands here, value for
# value, and refuses a package that holds anything else (docs/updater.md).
#
# make-package.sh -k KEYDIR [-n KEYNAME] [-a sha256,rsa2048|sha256,rsa4096] -o OUT.itb
#                 [-g MOSAIC_VERSION] [-c MCU_VERSION] NAME=FILE ...
set -euo pipefail

keydir="" keyname="dev" algo="sha256,rsa2048" out="" mosaic="" mcu=""
while getopts "k:n:a:o:g:c:" opt; do
  case $opt in
    k) keydir=$OPTARG ;;
    n) keyname=$OPTARG ;;
    a) algo=$OPTARG ;;
    o) out=$OPTARG ;;
    g) mosaic=$OPTARG ;;
    c) mcu=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
if [ -z "$keydir" ] || [ -z "$out" ]; then
  echo "usage: make-package.sh -k KEYDIR [-n KEYNAME] [-a ALGO] -o OUT.itb [-g MOSAIC_VERSION] [-c MCU_VERSION] NAME=FILE ..." >&2
  exit 2
fi
[ -f "$keydir/$keyname.key" ] || { echo "make-package.sh: no $keydir/$keyname.key" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Texts that go into JSON and the image source: node names as device trees allow them, versions
# without quotes or backslashes.
for v in "$mosaic" "$mcu"; do
  case "$v" in *[\"\\]*) echo "make-package.sh: a version may not hold \" or \\" >&2; exit 2 ;; esac
done

fwinfo="{"
[ -n "$mosaic" ] && fwinfo+="\"mosaic_version\":\"$mosaic\""
if [ -n "$mcu" ]; then
  [ "$fwinfo" != "{" ] && fwinfo+=","
  fwinfo+="\"mcu_version\":\"$mcu\""
fi
fwinfo+="}"

parts="" nodes="" i=0
for spec in "$@"; do
  name=${spec%%=*} file=${spec#*=}
  [[ "$name" =~ ^[A-Za-z0-9,._+-]+$ ]] || { echo "make-package.sh: bad part name $name" >&2; exit 2; }
  [ -s "$file" ] || { echo "make-package.sh: $file is missing or empty" >&2; exit 2; }
  cp "$file" "$work/part$i"
  size=$(stat -c %s "$file")
  sum=$(sha256sum "$file" | cut -d' ' -f1)
  [ -n "$parts" ] && parts+=","
  parts+="{\"name\":\"$name\",\"size\":$size,\"sha256\":\"$sum\"}"
  nodes+="    $name {
      data = /incbin/(\"$work/part$i\");
      type = \"firmware\"; arch = \"arm\"; compression = \"none\";
    };
"
  i=$((i + 1))
done
printf '{"fwinfo":%s,"parts":[%s]}' "$fwinfo" "$parts" > "$work/manifest.json"

cat > "$work/package.its" <<ITS
/dts-v1/;
/ {
  description = "update package";
  #address-cells = <1>;
  images {
    info.stellanquor_fw {
      data = /incbin/("$work/manifest.json");
      type = "firmware"; arch = "arm"; compression = "none";
      signature-1 { algo = "$algo"; key-name-hint = "$keyname"; };
    };
$nodes  };
  configurations {
    default = "conf-1";
    conf-1 { firmware = "info.stellanquor_fw"; };
  };
};
ITS
mkimage -f "$work/package.its" -k "$keydir" "$out" > /dev/null
