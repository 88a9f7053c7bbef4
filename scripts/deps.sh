#!/usr/bin/env bash
# Installs what the build, the program and the tests need, and nothing when it is all there already.
# The one list of the project's dependencies: Debian packages below, npm packages in ui/package-lock.json.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(dirname "$here")

packages=(
  # toolchain
  g++ cmake ninja-build pkg-config git clang libclang-rt-14-dev lld
  # libraries
  libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev libxext-dev libxrandr-dev
  # the web processes' sandbox: bubblewrap runs them, xdg-dbus-proxy filters their bus
  bubblewrap xdg-dbus-proxy
  libpulse-dev libsecret-1-dev libopencv-dev opencv-data libsodium-dev
  libcurl4-openssl-dev libasio-dev nlohmann-json3-dev libfmt-dev libturbojpeg0-dev libbrotli-dev
  # the pages' flags (the two-language PDF buttons) are emoji: without this font they are boxes
  fonts-noto-color-emoji
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev libxdamage-dev
  # the competing load of scripts/soak-tests.sh; where a stalled program test's program is stuck
  stress-ng gdb
  # services the program and the tests run against
  xvfb xauth x11-utils x11-xserver-utils xcompmgr openbox libxtst-dev pulseaudio pulseaudio-utils sox
  dbus dbus-x11 gnome-keyring libsecret-tools minisign chromium-headless-shell webkit2gtk-driver ca-certificates
  # a user other than root: the tests that give a file to another user map the user's subordinate
  # ids into a namespace of their own (newuidmap)
  uidmap
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ] && ! command -v sudo > /dev/null; then
    echo "[deps] missing: ${missing[*]}; installing them needs root, and this user has no sudo." \
      "As root: apt-get install --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
  echo "[deps] installing: ${missing[*]}"
  as_root apt-get update -q
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Node and npm come with the machine (Debian's own nodejs is older; it is not installed over them).
if [ -f "$top/ui/package-lock.json" ]; then
  command -v npm >/dev/null || { echo "[deps] npm is missing: install Node.js 20 or newer" >&2; exit 1; }
  stamp="$top/ui/node_modules/.kavro-lock"
  if ! cmp -s "$top/ui/package-lock.json" "$stamp" 2>/dev/null; then
    (cd "$top/ui" && npm ci --no-audit --no-fund --loglevel=error)
    cp "$top/ui/package-lock.json" "$stamp"
  fi
fi
