#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Display frames per second of the page in the real window (WebKitGTK under
# Xvfb, software rendering), with the full look and with parts of it switched
# off, to show what each part of the look costs. Prints figures; fails on no
# time.
#
#   bench/window_frames.sh BUILD_DIR      BUILD_DIR: a configured CMake build
#                                         directory of your own (not build/)
#
# For each variant it writes the built document plus a small frame counter
# (an element "fpsProbe" whose text is the frames per second of the last two
# seconds) and the variant's extra style into BUILD_DIR's document, rebuilds
# the executable, starts it under tests/app/run.sh and reads the counter
# through AT-SPI. At the end the probe document is removed, so the next build
# of BUILD_DIR embeds the real one again.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: bench/window_frames.sh BUILD_DIR}
[ "$build" != build ] || { echo "use a build directory of your own" >&2; exit 2; }
work=$(mktemp -d "${TMPDIR:-/tmp}/vornix-frames.XXXXXX")
trap 'rm -rf "$work"; rm -f "$build/document/index.html"' EXIT

node document/build.mjs "$work/base.html"
cat > "$work/read.py" <<'PY'
import sys, time
sys.path.insert(0, "tests/app")
from harness import Vornix
with Vornix() as app:
    time.sleep(6)
    readings = []
    for _ in range(4):
        time.sleep(2)
        readings.append(float(app.text(app.control("fpsProbe"))))
    print(" ".join(f"{r:5.1f}" for r in readings))
PY

variant() {
  local name=$1 css=$2 markup=${3:-}
  python3 - "$work/base.html" "$build/document/index.html" "$css" "$markup" <<'PY'
import sys
source, target, css, markup = sys.argv[1:]
probe = ('<div id="fpsProbe" style="position:fixed;bottom:0;left:0">0</div>'
         '<script>(()=>{let n=0;const f=()=>{n++;requestAnimationFrame(f)};requestAnimationFrame(f);'
         'setInterval(()=>{document.getElementById("fpsProbe").textContent=String(n/2);n=0},2000)})()</script>'
         f'<style>{css}</style>{markup}</body>')
open(target, 'w').write(open(source).read().replace('</body>', probe, 1))
PY
  cmake --build "$build" -j2 --target vornix > "$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
  printf '%-28s ' "$name"
  VORNIX_BINARY="$build/vornix" tests/app/run.sh --exec /usr/bin/python3 -u "$work/read.py" 2>/dev/null | tail -1
}

echo "variant                      frames/s over four 2 s windows"
variant "full look" ""
variant "no flicker animations" ".glitch-button,.bold-button-flicker,.control-panel,.glitch{animation:none!important}"
variant "no displacement filters" ".glitch-button{filter:none!important}"
variant "no backdrop blur" ".control-panel{backdrop-filter:none!important}"
variant "no background canvas" "#visuals{display:none}"
# Why the flicker costs what it does: when more than ten separate areas of
# the page change in a frame, the web view (without compositing) repaints
# their whole bounding box, so the flickering elements spread over the panel
# repaint the whole window on every frame. The first line below keeps the
# look still but forces that whole-window repaint with twelve 3-pixel dots
# changing colour; the second lets the borders flicker without the glow's
# animation and the displacement filters, which re-run on every element
# that changed.
still=".glitch-button,.bold-button-flicker,.control-panel,.glitch{animation:none!important}"
dots="@keyframes dot{0%,100%{background:#ff0066}50%{background:#6600ff}}.repaint-dot{position:fixed;width:3px;height:3px;z-index:5;animation:dot .3s linear infinite}"
markup=
for i in $(seq 0 11); do
  markup+="<i class=\"repaint-dot\" style=\"left:$(((i * 97) % 780 + 5))px;top:$(((i * 53) % 580 + 5))px\"></i>"
done
variant "still look, whole window repainted" "$still$dots" "$markup"
variant "borders only flicker, no filters" "@keyframes border-a{0%,100%{border-color:#ff0066}50%{border-color:#6600ff}}@keyframes border-b{0%,100%{border-color:#00ffcc}50%{border-color:#6600ff}}.glitch-button{animation-name:border-a!important;filter:none!important}.bold-button-flicker{animation-name:border-b!important}"
variant "static (no motion at all)" ".glitch-button,.bold-button-flicker,.control-panel,.glitch{animation:none!important;backdrop-filter:none!important}#visuals{display:none}"
