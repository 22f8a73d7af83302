#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what Vornix needs and is missing: Debian packages with apt-get
# (through sudo when not root) and npm packages from the lock file.
#
#   scripts/setup.sh build    what building and running need
#   scripts/setup.sh test     that, plus what every test suite needs
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_PACKAGES=(
  build-essential cmake pkg-config nodejs npm
  libgtk-3-dev libwebkit2gtk-4.1-dev libbrotli-dev librtmidi-dev
  libasound2-dev libjack-jackd2-dev libpulse-dev
  libzita-convolver-dev libfftw3-dev nlohmann-json3-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good
)
TEST_PACKAGES=(
  libgtest-dev clang libclang-rt-14-dev desktop-file-utils
  xvfb xdotool x11-utils imagemagick pulseaudio pulseaudio-utils
  sox libsox-fmt-all dbus at-spi2-core python3-gi gir1.2-atspi-2.0
  jackd2 python3-rtmidi python3-jack-client python3-numpy chromium
  clang-format clang-tidy shellcheck pyflakes3 man-db libgtk-3-bin appstream xsettingsd
)

wanted=("${BUILD_PACKAGES[@]}")
[ "${1:-build}" = test ] && wanted+=("${TEST_PACKAGES[@]}")

missing=()
for package in "${wanted[@]}"; do
  # A machine whose Node.js came from elsewhere has node and npm already.
  case "$package" in nodejs|npm) command -v "${package/nodejs/node}" >/dev/null && continue ;; esac
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  # jackd2 asks a question otherwise; Recommends stay on.
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
fi

# The document's build tools and test drivers are made for Node.js 20 or newer
# (Debian 12's own nodejs is 18).
if ! node -e 'process.exit(Number(process.versions.node.split(".")[0]) < 20 ? 1 : 0)'; then
  echo "setup: warning: Node.js $(node --version) found; the build and tests expect 20 or newer" >&2
fi

# npm packages, exactly as the lock file pins them.
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  echo "setup: installing npm packages from package-lock.json"
  npm ci --no-audit --no-fund
fi
