#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Live play in the real window (WebKitGTK under Xvfb, software rendering,
# PulseAudio null sink): CPU of the host process and of the web process(es)
# and the display-frame gaps (median, p99, maximum), first with the window
# shown and nothing playing (10 s), then while playing (oscillator on, reverb
# on, the randomizer in gradual mode every 20 ms with reverb included), and
# how many of the eight sound sliders moved while playing. CPU is in % of
# one core, from /proc/<pid>/stat over each window. Prints figures and the
# load average; fails on no time.
#
#   bench/window_play.sh BUILD_DIR [SECONDS]   BUILD_DIR: a CMake build directory
#                                              of your own (not build/; configured
#                                              here if it is not yet); SECONDS of
#                                              play, 60 by default
#
# It writes the built document plus a small probe into BUILD_DIR's document
# and rebuilds the executable. The probe is a button "Frame probe" and an
# element "framePlayReport": the first press starts collecting the
# timestamps of every display frame (requestAnimationFrame) and noting which
# sound sliders change; the second writes the frame gaps' figures and the
# moved sliders as JSON into the element, read back through AT-SPI. At the
# end the probe document is removed, so the next build of BUILD_DIR embeds
# the real one again; tests/app/run.sh stops its services however this ends.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: bench/window_play.sh BUILD_DIR [SECONDS]}
seconds=${2:-60}
[ "$(realpath -m "$build")" != "$(realpath -m build)" ] || { echo "use a build directory of your own" >&2; exit 2; }
[[ $seconds =~ ^[0-9]+([.][0-9]+)?$ ]] || { echo "SECONDS must be a number" >&2; exit 2; }
work=$(mktemp -d "${TMPDIR:-/tmp}/vornix-play.XXXXXX")
child=
# shellcheck disable=SC2317 # called by the trap
cleanup() {
  if [ -n "$child" ] && kill -0 "$child" 2>/dev/null; then
    kill -TERM "$child" 2>/dev/null # run.sh ends the program and its services
    wait "$child" 2>/dev/null || true
  fi
  rm -rf "$work"
  rm -f "$build/document/index.html"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DVORNIX_BUILD_TESTS=OFF > "$work/configure.log" 2>&1 ||
    { cat "$work/configure.log"; exit 1; }
fi
node document/build.mjs "$work/base.html"
mkdir -p "$build/document"
python3 - "$work/base.html" "$build/document/index.html" <<'PY'
import sys
source, target = sys.argv[1:]
probe = r'''<button id="framePlayProbe" type="button" style="position:fixed;bottom:0;left:0;font-size:9px">Frame probe</button>
<div id="framePlayReport" style="position:fixed;bottom:0;left:80px;font-size:9px">idle</div>
<script>(() => {
  const sliders = ['freq', 'modDepth', 'lfoRate', 'lfoAmp', 'filterCutoff', 'distortion', 'reverbFeedback', 'reverbSize'];
  const values = () => sliders.map((id) => document.getElementById(id).value);
  let gaps = null, last = null, start = null, moved = null, since = 0;
  const frame = (t) => {
    if (gaps) {
      if (last !== null) gaps.push(t - last);
      last = t;
      values().forEach((v, i) => { if (v !== start[i]) moved.add(sliders[i]); });
    }
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  document.getElementById('framePlayProbe').addEventListener('click', () => {
    const report = document.getElementById('framePlayReport');
    if (!gaps) {
      gaps = []; last = null; moved = new Set(); start = values(); since = performance.now();
      report.textContent = 'collecting';
      return;
    }
    const sorted = gaps.sort((a, b) => a - b);
    const rank = (q) => sorted.length ? sorted[Math.min(sorted.length, Math.ceil(q * sorted.length)) - 1] : 0;
    report.textContent = JSON.stringify({
      frames: sorted.length, seconds: (performance.now() - since) / 1000,
      median: rank(0.5), p99: rank(0.99), max: rank(1),
      sliders: sliders.length, moved: sliders.filter((id) => moved.has(id)),
    });
    gaps = null;
  });
})();</script></body>'''
html = open(source).read()
assert '</body>' in html, 'the built document has no </body>'
open(target, 'w').write(html.replace('</body>', probe, 1))
PY
cmake --build "$build" -j2 --target vornix > "$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
# A document source changed meanwhile would have rebuilt the real document over the probe.
grep -q framePlayProbe "$build/document/index.html" || { echo "the probe document was rebuilt over; run again" >&2; exit 1; }

echo "window-play: $seconds s of play; build $build from $(git describe --always --dirty); $(nproc) cores"
echo "load average before: $(bench/procfs.py load)"
VORNIX_BINARY="$(realpath "$build")/vornix" tests/app/run.sh --exec /usr/bin/python3 -u -W ignore::DeprecationWarning \
  bench/window_play.py "$seconds" &
child=$!
status=0
wait "$child" || status=$?
child=
echo "load average after: $(bench/procfs.py load)"
exit "$status"
