#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package of Vornix and prints its path.
#
#   scripts/package.sh [build-dir]     default build-dir: build-package
#
# Installs what building needs, configures a release build for /usr in its
# own directory, builds it and runs CPack's DEB generator there. The package
# is <build-dir>/vornix_<version>_<arch>.deb, its path the one line on
# stdout (the build's own output goes to stderr); install it with
#   sudo apt-get install ./<build-dir>/vornix_<version>_<arch>.deb
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build-package}
scripts/setup.sh build
cmake -S . -B "$build" -DCMAKE_INSTALL_PREFIX=/usr -DVORNIX_BUILD_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" >&2
(cd "$build" && cpack -G DEB >&2)

version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
package=$(realpath "$build/vornix_${version}_$(dpkg --print-architecture).deb")
[ -f "$package" ] || { echo "package: CPack made no $package" >&2; exit 1; }
echo "$package"
