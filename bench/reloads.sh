#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Reloads the document in the real window (the host's MainWindow with the
# embedded document) 200 times under Xvfb and a private session bus, and
# prints the host's and its web processes' resident memory along the way.
#
#   bench/reloads.sh [count=200] [build-dir=build] [page.html]
# With a page file, that page is served in place of the embedded document.
#
# The build directory must hold a built libvornix_host.a (cmake --build).
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-200}
build=${2:-build}
page=${3:-}
out=$build/bench
mkdir -p "$out"
pkgs=(gtk+-3.0 webkit2gtk-4.1 libbrotlidec libbrotlienc rtmidi)
# shellcheck disable=SC2046
c++ -std=c++20 -O2 -Wall -Wextra -Werror -Isrc $(pkg-config --cflags "${pkgs[@]}") bench/reloads.cpp \
  "$build/libvornix_host.a" $(pkg-config --libs "${pkgs[@]}") -lpthread -o "$out/reloads"
echo "(the program's own diagnostics go to $out/reloads.log)"
exec xvfb-run -a dbus-run-session -- "$out/reloads" "$count" ${page:+"$page"} 2>"$out/reloads.log"
