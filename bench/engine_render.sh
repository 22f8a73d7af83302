#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The sound engine's render cost for the voice with a 5 s stereo reverb
# (bench/engine_render.cpp): builds the bench against the build's engine
# library and runs it.
#
#   bench/engine_render.sh [seconds=20] [build-dir=build]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
build=${2:-build}
out="$build/bench"
mkdir -p "$out"
cmake --build "$build" --target vornix_audio_engine >/dev/null
# shellcheck disable=SC2046
c++ -std=c++20 -O2 -Wall -Wextra -Werror -Isrc -Itools bench/engine_render.cpp \
  "$build/libvornix_audio_engine.a" -lzita-convolver $(pkg-config --libs fftw3f) -lpthread \
  -o "$out/engine_render"
exec "$out/engine_render" "$seconds"
