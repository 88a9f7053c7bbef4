#!/bin/sh
# Puts the public-domain astronaut photograph (NASA; shipped in Debian's python3-skimage) into
# DEST_DIR/astronaut.png, downloading the package once and keeping the photo for later runs.
# Usage: fetch_astronaut.sh DEST_DIR. Exits non-zero, with the reason on stderr, when it cannot.
set -eu
dest=$1
mkdir -p "$dest"
exec 9> "$dest/.fetch.lock"
flock 9
[ -s "$dest/astronaut.png" ] && exit 0
work=$(mktemp -d "$dest/fetch.XXXXXX")
trap 'rm -rf "$work"' EXIT
if ! (cd "$work" && apt-get download python3-skimage > "$work/apt.log" 2>&1); then
  echo "apt-get download python3-skimage failed:" >&2
  tail -n 3 "$work/apt.log" >&2
  exit 1
fi
dpkg-deb --fsys-tarfile "$work"/python3-skimage_*.deb \
  | tar -xO ./usr/lib/python3/dist-packages/skimage/data/astronaut.png > "$work/astronaut.png"
[ -s "$work/astronaut.png" ] || { echo "astronaut.png is not in the package" >&2; exit 1; }
mv "$work/astronaut.png" "$dest/astronaut.png"
