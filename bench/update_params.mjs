// SPDX-License-Identifier: GPL-3.0-or-later
// Run: node bench/update_params.mjs [calls=10000] [pacedSeconds=10] [playSeconds=10]
//      (headless Debian Chromium; prints figures, never fails on a time)
//
// What one `updateParams` costs on the main thread with the reverb on, what
// the reverb's preparation costs between frames, and what the reverb costs
// the audio thread; the measures are described in bench/update_params_page.js
// (bench/update_params_webkit.sh runs the same page in the real window).
//
// The page is served cross-origin isolated so that the clock resolves 5 µs;
// single-call figures are therefore multiples of about 5 µs, the mean is not.
// For the live play the CPU time of all the browser's processes is sampled
// while a tone plays through nothing, through one plain convolver and through
// the live reverb (5 s impulse).

import { createServer } from 'node:http';
import { execFileSync } from 'node:child_process';
import { loadavg } from 'node:os';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';
import { chromium } from 'playwright-core';
import { printMeasures } from './update_params_report.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const [calls = 10_000, paced = 10, play = 10] = process.argv.slice(2).map(Number);

const bundle = await build({
  entryPoints: [resolve(root, 'bench/update_params_page.js')],
  bundle: true, format: 'iife', target: 'es2022', write: false, logLevel: 'warning',
});
const html = `<!DOCTYPE html><html><head><meta charset="utf-8"><title>bench</title></head>
<body><script>${bundle.outputFiles[0].text.replace(/<\/script/gi, '<\\/script')}</script></body></html>`;

const server = createServer((request, response) => {
  response.writeHead(200, {
    'content-type': 'text/html; charset=utf-8',
    'cross-origin-opener-policy': 'same-origin',
    'cross-origin-embedder-policy': 'require-corp',
  });
  response.end(html);
});
await new Promise((done) => server.listen(0, '127.0.0.1', done));
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: [
    '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--autoplay-policy=no-user-gesture-required',
    `--vornix-bench=${process.pid}`, // finds this browser's processes
  ],
});

/** This browser's processes: the one started with our mark, and its descendants. */
function browserProcesses() {
  const rows = execFileSync('ps', ['-e', '-o', 'pid=,ppid=,args='], { encoding: 'utf8' }).trim().split('\n')
    .map((line) => line.trim().split(/\s+/));
  const mark = `--vornix-bench=${process.pid}`;
  const found = new Set(rows.filter((row) => row.includes(mark)).map((row) => Number(row[0])));
  const pairs = rows.map(([pid, ppid]) => [Number(pid), Number(ppid)]);
  for (let grew = true; grew;) {
    grew = false;
    for (const [child, parent] of pairs) if (found.has(parent) && !found.has(child)) grew = found.add(child);
  }
  return [...found];
}

/** CPU seconds (user + system) the processes have used so far (bench/procfs.py reads /proc). */
function cpuSeconds(pids) {
  const procfs = fileURLToPath(new URL('./procfs.py', import.meta.url));
  return Number(execFileSync(procfs, ['cpu-seconds', ...pids.map(String)], { encoding: 'utf8' }));
}

const load = () => loadavg().map((x) => x.toFixed(2)).join(' ');

try {
  const page = await browser.newPage();
  page.on('pageerror', (error) => console.error('page error:', error.message));
  await page.goto(`http://127.0.0.1:${server.address().port}/?calls=${calls}&paced=${paced}&play=${play}`);
  console.log(`updateParams in headless Chromium, reverb on (load average before: ${load()})`);
  await page.click('text=Run');
  const pids = browserProcesses();
  const cpu = {};
  let last = '';
  for (;;) {
    const phase = await page.textContent('#benchPhase');
    if (phase !== last) {
      const [verb, kind] = phase.split(' ');
      if (verb === 'play') cpu[kind] = { from: cpuSeconds(pids), at: Date.now() };
      if (verb === 'played') cpu[kind] = (cpuSeconds(pids) - cpu[kind].from) / ((Date.now() - cpu[kind].at) / 1000);
      last = phase;
    }
    if (phase === 'done') break;
    await page.waitForTimeout(100);
  }
  const r = JSON.parse(await page.textContent('#benchOut'));
  if (r.error) throw new Error(r.error);
  console.log(`context ${r.rate} Hz ${r.state}; clock resolution ${(r.clock * 1000).toFixed(1)} µs; isolated ${r.isolated}`);
  printMeasures(r, 'µs', `paced, one call a frame for ${paced} s (sizes over the whole range, distortion moving):`);
  if (play > 0) {
    console.log(`live play, CPU of all browser processes: silence ${(cpu.silence * 100).toFixed(0)} %, one plain convolver ${(cpu.plain * 100).toFixed(0)} %, head and tail ${(cpu.reverb * 100).toFixed(0)} % of one core`);
  }
  console.log(`load average after: ${load()}`);
  await page.close();
} finally {
  await browser.close();
  server.close();
}
