#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the sanitized host tests, or fails saying how to build them.
#   tests/host/run_sanitized.sh <build-sanitize>/tests/host/host_tests
set -u
binary=$1
if [ ! -x "$binary" ]; then
  echo "sanitize: $binary is missing; scripts/check.sh builds it, or by hand:"
  echo "  cmake -S . -B build-sanitize -DVORNIX_SANITIZE=ON -DVORNIX_BUILD_TESTS=ON"
  echo "  cmake --build build-sanitize --target host_tests -j2"
  exit 1
fi
exec "$binary" --gtest_brief=1
