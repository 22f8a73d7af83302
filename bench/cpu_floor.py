# SPDX-License-Identifier: GPL-3.0-or-later
"""What an animated page costs the web view at rest, before the instrument adds
anything: CPU of a bare GTK 3 + WebKit window (bench/bare_window.cpp, the
instrument's window size and rendering mode) holding pages that each keep one
thing of the look moving, against a still page.

    tests/app/run.sh --exec /usr/bin/python3 bench/cpu_floor.py [SECONDS] [on|off]

SECONDS: how long each page is measured after it settled (default 10);
on|off: accelerated compositing, as VORNIX_COMPOSITING chooses it for the
instrument (default off, the instrument's choice without a GPU).

Pages: still (the gradient and one box, nothing moving); one small box whose
border colour changes on every frame; the background canvas alone (a dot and
its fading trail drawn 30 times a second over the whole window); one button
with the whole glitch style (flickering border and glow, noise displacement);
twenty-five such buttons, as many as the panel holds, with and without the
displacement filter.
CPU is user plus system time of the window's process and its children (web
and network processes), in % of one core, over the measured seconds."""

import os
import subprocess
import sys
import tempfile
import time

from bare_window import build_bare_window
import procfs

REPO = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
TICKS = os.sysconf("SC_CLK_TCK")
SETTLE_SECONDS = 3.0

BODY = ("<!doctype html><html><head><meta charset=utf-8><style>"
        "body{margin:0;height:100vh;background:linear-gradient(135deg,#0a0a1a,#1a0a1a);color:#f0f0f0;"
        "font-family:Arial,sans-serif}{style}</style></head><body>{body}</body></html>")
FLICKER = ("@keyframes f{0%,100%{border-color:#ff0066}50%{border-color:#6600ff}}"
           ".box{margin:40px;width:40px;height:20px;border:2px solid #ff0066;animation:f .3s linear infinite}")
BUTTON = ("@keyframes b{0%,100%{border-color:#00ffcc;box-shadow:0 0 10px #00ffcc}"
          "50%{border-color:#6600ff;box-shadow:0 0 15px #6600ff}}"
          "button{margin:40px;background:#000;border:4px solid #00ffcc;border-radius:5px;padding:8px 16px;color:#f0f0f0;"
          "font:900 16px Arial,sans-serif;text-transform:uppercase;filter:url(#g);animation:b .3s linear infinite}")
FILTER = ('<svg style="position:absolute;width:0;height:0"><filter id="g"><feTurbulence type="fractalNoise" '
          'baseFrequency="0.1" numOctaves="1" result="noise"/><feDisplacementMap in="SourceGraphic" in2="noise" '
          'scale="8" xChannelSelector="R" yChannelSelector="G"/></filter></svg>')
CANVAS = """<canvas style="position:fixed;top:0;left:0;z-index:-1;opacity:.6;width:100%;height:100%"></canvas><script>
const canvas = document.querySelector('canvas'), g = canvas.getContext('2d');
canvas.width = innerWidth; canvas.height = innerHeight;
let x = 150, y = 75, vx = 1, vy = 1, last = 0; const trail = [];
function frame(t) {
  if (t !== undefined && t - last < 33) { requestAnimationFrame(frame); return; }
  last = t || 0;
  g.fillStyle = 'rgba(0,0,0,0.02)'; g.fillRect(0, 0, canvas.width, canvas.height);
  x += vx; y += vy;
  if (x < 0 || x > canvas.width) vx = -vx;
  if (y < 0 || y > canvas.height) vy = -vy;
  trail.push([x, y]); if (trail.length > 3) trail.shift();
  g.fillStyle = 'hsl(300,70%,50%)'; g.beginPath(); g.arc(x, y, 2, 0, 2 * Math.PI); g.fill();
  trail.forEach(([px, py], i) => { g.fillStyle = `rgba(255,100,100,${1 - i / 5})`; g.beginPath();
    g.arc(px, py, 1, 0, 2 * Math.PI); g.fill(); });
  requestAnimationFrame(frame);
}
frame();
</script>"""
PAGES = [
    ("still page", "still", "", '<div style="margin:40px;width:40px;height:20px;border:2px solid #ff0066"></div>'),
    ("one box, border colour every frame", "flicker", FLICKER, '<div class="box"></div>'),
    ("background canvas alone (30 frames/s)", "canvas", "", CANVAS),
    ("one glitch button (flicker, glow, filter)", "button", BUTTON, FILTER + "<button>Start Osc</button>"),
    # As many flickering elements as the panel holds, with and without the
    # displacement filter: what the filter adds to every repaint.
    ("25 glitch buttons", "buttons", BUTTON, FILTER + "<button>Start Osc</button>" * 25),
    ("25 glitch buttons without the filter", "buttons-unfiltered", BUTTON.replace("filter:url(#g);", ""),
     "<button>Start Osc</button>" * 25),
]


def measure(helper, pages, page, seconds, compositing):
    process = subprocess.Popen([helper, f"bench://files/{page}.html", "--serve", pages, "--compositing", compositing],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        assert process.stdout.readline().startswith("load "), f"{page}: no load event"
        time.sleep(SETTLE_SECONDS)
        pids = procfs.descendants(process.pid)
        start, before = time.monotonic(), procfs.cpu_ticks(pids)
        time.sleep(seconds)
        return 100.0 * (procfs.cpu_ticks(pids) - before) / TICKS / (time.monotonic() - start)
    finally:
        process.terminate()
        process.wait(10)


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 10.0
    compositing = sys.argv[2] if len(sys.argv) > 2 else "off"
    with tempfile.TemporaryDirectory(prefix="vornix-cpu-floor.") as work:
        helper, pages = build_bare_window(work), os.path.join(work, "pages")
        os.mkdir(pages)
        for _, name, style, body in PAGES:
            with open(os.path.join(pages, f"{name}.html"), "w") as f:
                f.write(BODY.replace("{style}", style).replace("{body}", body))
        load = procfs.load_average()
        print(f"CPU of a bare window (800 x 600, compositing {compositing}), % of one core over {seconds:.0f} s; "
              f"load average {load}")
        print("| page | CPU |")
        print("|---|---|")
        for label, name, _, _ in PAGES:
            print(f"| {label} | {measure(helper, pages, name, seconds, compositing):.1f}% |", flush=True)


if __name__ == "__main__":
    main()
