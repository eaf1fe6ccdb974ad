#!/usr/bin/env bash
# Fetches the country polygons of the region restrictions, the npm package
# @geo-maps/countries-land-10km 0.6.0, with npm (which checks the tarball against the registry's
# integrity record) and keeps its GeoJSON only when it has the hash pinned here. A kept file with
# that hash is not fetched again.
# Usage: fetch-country-file.sh DESTINATION_FOLDER
set -euo pipefail
dest=$1
name=countries-land-10km.geo.json
sha256=37f03b2366348adc2562780b5f1d7055a9f27196642954c2d7315e9130e774a3
target="$dest/$name"
if [ -f "$target" ] && echo "$sha256  $target" | sha256sum -c --status; then exit 0; fi
command -v npm > /dev/null || { echo "fetch-country-file: npm not found" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
(cd "$tmp" && npm pack --silent @geo-maps/countries-land-10km@0.6.0 > /dev/null)
tar -xzf "$tmp"/geo-maps-countries-land-10km-0.6.0.tgz -C "$tmp" package/map.geo.json
if ! echo "$sha256  $tmp/package/map.geo.json" | sha256sum -c --status; then
  echo "fetch-country-file: the package's map.geo.json does not have the expected hash" >&2
  exit 1
fi
mkdir -p "$dest"
cp "$tmp/package/map.geo.json" "$target.tmp"
mv "$target.tmp" "$target"
echo "fetch-country-file: @geo-maps/countries-land-10km@0.6.0 kept in $target"
