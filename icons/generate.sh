#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Renders the bundle icons from icons/icon.svg (Debian librsvg2-bin).
# The PNGs are committed; run this after changing the SVG.
set -euo pipefail
cd "$(dirname "$0")"
for size in 192 512; do
  rsvg-convert --width "$size" --height "$size" --format png icon.svg -o "icon-${size}x${size}.png.tmp"
  mv "icon-${size}x${size}.png.tmp" "icon-${size}x${size}.png"
done
