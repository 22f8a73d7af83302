#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The updateParams bench (bench/update_params_page.js) in the real window:
# WebKitGTK under Xvfb with PulseAudio's null sink, driven through AT-SPI.
# Prints figures; fails on no time.
#
#   bench/update_params_webkit.sh BUILD_DIR     BUILD_DIR: a configured CMake
#                                               build directory of your own
#                                               (not build/)
#
# It bundles the bench page, writes it as BUILD_DIR's document, rebuilds the
# executable, starts it under tests/app/run.sh, presses "Run" (the user
# gesture that lets the audio context start) and waits for the figures. While
# the page plays its tone through no reverb, one plain convolver and the
# live reverb, the CPU time and resident memory of the program's
# processes are sampled. At the end the bench document is removed, so the
# next build of BUILD_DIR embeds the real one again.
#
# WebKit's clock resolves 1 ms here, so single calls read 0 or 1 ms; the mean
# of many readings still measures the cost, and Markov's inequality bounds
# the share of calls taking 1 ms or more by the mean in ms.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: bench/update_params_webkit.sh BUILD_DIR}
[ "$(basename "$build")" != build ] || { echo "use a build directory of your own" >&2; exit 2; }
work=$(mktemp -d "${TMPDIR:-/tmp}/vornix-update-params.XXXXXX")
trap 'rm -rf "$work"; rm -f "$build/document/index.html"' EXIT

node --input-type=module - "$build/document/index.html" <<'JS'
import { build } from 'esbuild';
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname } from 'node:path';
const bundle = await build({
  entryPoints: ['bench/update_params_page.js'],
  bundle: true, format: 'iife', target: 'es2022', write: false, logLevel: 'warning',
});
const script = bundle.outputFiles[0].text.replace(/<\/script/gi, '<\\/script');
mkdirSync(dirname(process.argv[2]), { recursive: true });
writeFileSync(process.argv[2], `<!DOCTYPE html><html lang="en"><head><meta charset="utf-8"><title>Vornix</title></head>
<body><script>${script}</script></body></html>`);
JS
cmake --build "$build" -j2 --target vornix > "$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }

cat > "$work/read.py" <<'PY'
import json, os, sys, time
sys.path.insert(0, "tests/app")
sys.path.insert(0, "bench")
from harness import Vornix
import procfs

TICKS = os.sysconf("SC_CLK_TCK")

def family(root):
    return procfs.descendants(root)

def cpu_seconds(pids):
    return procfs.cpu_ticks(pids) / TICKS

def rss_mib(pids):
    total = 0
    for pid in pids:
        try:
            total += procfs.status_kib(pid, ("VmRSS",))["VmRSS"]
        except OSError:
            pass
    return total / 1024

with Vornix() as app:
    phase = app.control("benchPhase")
    app.press("Run")
    play, last = {}, ""
    deadline = time.monotonic() + 900
    while time.monotonic() < deadline:
        now = app.text(app.control("benchPhase"))
        if now != last:
            words = now.split()
            if words and words[0] == "play":
                play[words[1]] = (cpu_seconds(family(app.pid)), time.monotonic())
            if words and words[0] == "played":
                cpu0, t0 = play[words[1]]
                pids = family(app.pid)
                play[words[1]] = {"cpu": (cpu_seconds(pids) - cpu0) / (time.monotonic() - t0), "rss": rss_mib(pids)}
            last = now
        if now == "done":
            break
        time.sleep(0.1)
    out = json.loads(app.text(app.control("benchOut")))
    out["play"] = play
    print(json.dumps(out))
PY

echo "updateParams in the real window (WebKitGTK), reverb on; load average before: $(bench/procfs.py load)"
VORNIX_BINARY="$PWD/$build/vornix" tests/app/run.sh --exec /usr/bin/python3 -u "$work/read.py" > "$work/run.log" 2>&1 || true
tail -1 "$work/run.log" > "$work/result.json"
grep -q '^{' "$work/result.json" || { tail -30 "$work/run.log"; exit 1; }
node bench/update_params_report.mjs "$work/result.json"
echo "load average after: $(bench/procfs.py load)"
