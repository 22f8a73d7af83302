// SPDX-License-Identifier: GPL-3.0-or-later
// What the page's look costs while the instrument sits idle, in headless
// Chromium with software rendering (as on a machine without a GPU): display
// frames per second and the CPU used by the whole browser, with the full look
// and with one part of it switched off at a time. Prints figures; never fails
// on a time. The figures depend on the machine's load; compare rows of one run.
//
//   node document/build.mjs /tmp/x/index.html
//   VORNIX_DOCUMENT=/tmp/x/index.html node bench/panel_frames.mjs

import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { openBrowser } from '../tests/browser/harness.js';

const VARIANTS = [
  ['full look', ''],
  ['no displacement filters', '.glitch-button{filter:none!important}'],
  ['no flicker animations', '.glitch-button,.bold-button-flicker,.control-panel{animation:none!important}'],
  ['no backdrop blur', '.control-panel{backdrop-filter:none!important}'],
  ['no background canvas', '#visuals{display:none}'],
];
const SECONDS = 3;
const PROCFS = fileURLToPath(new URL('./procfs.py', import.meta.url));

/** CPU seconds used so far by `root` and all its descendants (bench/procfs.py reads /proc). */
function treeCpuSeconds(root) {
  return Number(execFileSync(PROCFS, ['cpu-seconds', String(root)], { encoding: 'utf8' }));
}

const session = await openBrowser();
// Chromium runs as a child of this process: its CPU is the tree's minus ours.
const browserCpuSeconds = () => {
  const own = process.cpuUsage();
  return treeCpuSeconds(process.pid) - (own.user + own.system) / 1e6;
};
try {
  console.log(`${'variant'.padEnd(26)} ${'frames/s'.padStart(9)} ${'CPU %'.padStart(7)}`);
  for (const [name, css] of VARIANTS) {
    const page = await session.newPage({ viewport: { width: 800, height: 600 } });
    if (css) await page.addStyleTag({ content: css });
    await page.waitForTimeout(500);
    const cpuBefore = browserCpuSeconds();
    const fps = await page.evaluate((seconds) => new Promise((done) => {
      let frames = 0;
      const start = performance.now();
      const tick = () => {
        frames += 1;
        if (performance.now() - start < seconds * 1000) requestAnimationFrame(tick);
        else done(frames / ((performance.now() - start) / 1000));
      };
      requestAnimationFrame(tick);
    }), SECONDS);
    const cpu = ((browserCpuSeconds() - cpuBefore) / SECONDS) * 100;
    console.log(`${name.padEnd(26)} ${fps.toFixed(1).padStart(9)} ${cpu.toFixed(0).padStart(7)}`);
    await page.context().close();
  }
} finally {
  await session.close();
}
