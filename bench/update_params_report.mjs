// SPDX-License-Identifier: GPL-3.0-or-later
// The updateParams bench's figures as both of its runners print them: the
// page's result (bench/update_params_page.js) from headless Chromium
// (bench/update_params.mjs) or from the real window
// (bench/update_params_webkit.sh, which runs this file on the result's JSON).
//
//   node bench/update_params_report.mjs RESULT.json
//
// The two clocks differ (5 µs in isolated Chromium, 1 ms in WebKitGTK), so
// each runner names the unit its single-call figures read in.

import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

/** A duration in ms written in `unit` ('µs' or 'ms'), right-aligned. */
function duration(ms, unit) {
  return unit === 'µs' ? `${(ms * 1000).toFixed(1).padStart(8)} µs` : `${ms.toFixed(3).padStart(8)} ms`;
}

/** One measure's summary line. */
export function summaryLine(s, unit) {
  const d = (ms) => duration(ms, unit);
  return `median ${d(s.median)}  p99 ${d(s.p99)}  max ${d(s.max)}  mean ${d(s.mean)}  (${s.n}; ≥1 ms ${s.atLeast1ms}, ≥50 ms ${s.atLeast50ms})`;
}

/**
 * Prints the measures every run has: single calls steady and moving, the
 * paced run (`pacedHeader` its heading) and the offline render.
 */
export function printMeasures(r, unit, pacedHeader) {
  const line = (s) => summaryLine(s, unit);
  console.log(`steady   ${line(r.steady)}`);
  console.log(`moving   ${line(r.moving)}`);
  console.log(pacedHeader);
  console.log(`  calls        ${line(r.paced.calls)}`);
  console.log(`  frame gaps   ${line(r.paced.frames)}`);
  console.log(`  curve tasks  ${line(r.paced.curves)}`);
  console.log(`  reverb tasks ${line(r.paced.slices)}`);
  for (const [kind, s] of Object.entries(r.paced.kinds)) console.log(`    ${kind.padEnd(10)} ${line(s)}`);
  console.log(`  preparations ${line(r.paced.preparations)}  → ${r.paced.switches} switches`);
  const { render } = r;
  console.log(`render 10 s offline through a 5 s reverb: one plain convolver ${render.plain.toFixed(0)} ms, head and tail ${render.reverb.toFixed(0)} ms (×${render.ratio.toFixed(2)}); largest difference ${render.worst.toExponential(1)} at a peak of ${render.peak.toFixed(2)}`);
}

/** The real window's report, from the result the bench read out of it. */
function printWindowReport(r) {
  if (r.error) throw new Error(r.error);
  console.log(`context ${r.rate} Hz ${r.state}; clock resolution ${r.clock} ms`);
  printMeasures(r, 'ms', 'paced, one call a frame (sizes over the whole range, distortion moving):');
  const p = r.play;
  if (p.silence) {
    const cell = (k) => `${(p[k].cpu * 100).toFixed(0)} % CPU, ${p[k].rss.toFixed(0)} MiB`;
    console.log(`live play, the program's processes: silence ${cell('silence')}; one plain convolver ${cell('plain')}; head and tail ${cell('reverb')}`);
  }
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  printWindowReport(JSON.parse(readFileSync(process.argv[2], 'utf8')));
}
