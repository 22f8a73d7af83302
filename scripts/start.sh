#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds Vornix and starts the instrument.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build
cmake -S . -B build -DVORNIX_BUILD_TESTS=OFF >/dev/null
cmake --build build --target vornix -j"$(nproc)"
exec build/vornix
