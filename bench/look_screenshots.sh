#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Screenshots of the real window (WebKitGTK under Xvfb) with every animation
# held still at the same moments, to compare the look of two versions of the
# document side by side: the flicker and panel-glow animations are paused at
# fixed offsets, and the background canvas draws exactly FRAMES frames (with
# frame times 34 ms apart, so that each one draws) and then stops.
#
#   bench/look_screenshots.sh BUILD_DIR [BEFORE_REV] [OUT_DIR]
#
# BUILD_DIR: a configured CMake build directory of your own (not build/).
# BEFORE_REV: the git revision whose document is "before" (default HEAD); it
# is shown as that revision showed it, with accelerated compositing on
# (VORNIX_COMPOSITING=on). "after" is the working tree's document, in the
# rendering mode the program picks on this machine, and again with
# compositing on. OUT_DIR (default docs) receives, for each moment M:
#   look-{before,after,after-compositing}-800x600-M.png   the window
#   look-zoom-{before,after,after-compositing}-M.png      a button row and the
#                                                          panel's edge, 3x
# The probe document replaces BUILD_DIR's embedded document while it runs;
# the next build of BUILD_DIR embeds the real one again.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: bench/look_screenshots.sh BUILD_DIR [BEFORE_REV] [OUT_DIR]}
before_rev=${2:-HEAD}
out=${3:-docs}
[ "$build" != build ] || { echo "use a build directory of your own" >&2; exit 2; }
FRAMES=${FRAMES:-200}
# Offsets in seconds: the flicker (0.3 s) at 25% and the glow (1.5 s) at 5%;
# both at 50% (the violet end); both at 75%.
MOMENTS=${MOMENTS:-"0.075 0.75 1.125"}
work=$(mktemp -d "${TMPDIR:-/tmp}/vornix-look.XXXXXX")
trap 'rm -rf "$work"; rm -f "$build/document/index.html"' EXIT
mkdir -p "$out"

# The two documents: the working tree's, and the one of BEFORE_REV built from
# an export of that revision.
node document/build.mjs "$work/after.html"
mkdir -p "$work/before"
git archive "$before_rev" document | tar -x -C "$work/before"
ln -s "$PWD/node_modules" "$work/before/node_modules"
node "$work/before/document/build.mjs" "$work/before.html"

cat > "$work/shoot.py" <<'PY'
import sys, time
sys.path.insert(0, "tests/app")
from harness import Vornix
with Vornix() as app:
    # Wait for the frozen picture: the first frame can take seconds under
    # software compositing on a loaded machine.
    time.sleep(float(sys.argv[2]))
    app.screenshot(sys.argv[1])
PY

# Holds every animation still at offset $1 and draws the canvas $FRAMES times.
freeze() {
  python3 - "$1" "$2" "$3" "$FRAMES" <<'PY'
import sys
source, target, offset, frames = sys.argv[1:]
head = ('<script>(() => {'
        'const queue = [];'
        'window.requestAnimationFrame = (cb) => { queue.push(cb); return queue.length; };'
        'addEventListener("load", () => setTimeout(() => {'
        f'  for (let k = 1; k <= {frames} && queue.length; k += 1) queue.shift()(k * 34);'
        '}));'
        '})()</script>'
        '<style>*, *::before, *::after { animation-play-state: paused !important;'
        f' animation-delay: -{offset}s !important; }}</style>')
html = open(source).read().replace('<head>', '<head>' + head, 1)
open(target, 'w').write(html)
PY
}

shoot() { # name document offset [environment...]
  local name=$1 doc=$2 offset=$3
  shift 3
  freeze "$doc" "$build/document/index.html" "$offset"
  cmake --build "$build" -j2 --target vornix > "$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
  env "$@" VORNIX_BINARY="$build/vornix" tests/app/run.sh --exec /usr/bin/python3 "$work/shoot.py" \
    "$work/$name.png" "${SETTLE_SECONDS:-12}" > "$work/run.log" 2>&1 || { cat "$work/run.log"; exit 1; }
}

for moment in $MOMENTS; do
  shoot before "$work/before.html" "$moment" VORNIX_COMPOSITING=on
  shoot after "$work/after.html" "$moment"
  shoot after-compositing "$work/after.html" "$moment" VORNIX_COMPOSITING=on
  for name in before after after-compositing; do
    cp "$work/$name.png" "$out/look-$name-800x600-$moment.png"
    # The Oscillator heading and the panel's top-left corner, and the title.
    convert "$work/$name.png" -crop 300x120+0+0 +repage -filter point -resize 300% "$out/look-zoom-$name-$moment.png"
  done
  echo "moment $moment s: $out/look-{before,after,after-compositing}-800x600-$moment.png"
done
