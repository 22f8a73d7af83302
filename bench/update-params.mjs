// Run: node bench/update-params.mjs [calls]      (headless Debian Chromium; prints figures, never fails on a time)
//
// What one `updateParams` costs in the browser's real audio graph with warm
// caches: median, 99th percentile and mean time per call over 10,000 calls,
//   - steady: the continuous sliders move every call, distortion and reverb
//     size stay put (a slider drag, or the randomizer without the reverb);
//   - moving: distortion and reverb size also change every call, cycling
//     through ten cached values each, so a different curve and impulse are set
//     every call (at most 1,000 calls: each new impulse takes milliseconds);
//   - literal: as steady, but the reverb impulse is set again on every call
//     even when unchanged (the behaviour the engine avoids: it costs time and
//     cuts the reverb's tail).
// The page is served cross-origin isolated so that the clock resolves 5 µs;
// single-call figures are therefore multiples of about 5 µs, the mean is not.

import { createServer } from 'node:http';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';
import { chromium } from 'playwright-core';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const calls = Number(process.argv[2] ?? 10_000);

// The page side: a minimal panel with the thirteen sliders, the real engine.
const entry = `
import { platform } from './document/platform.js';
import { state, initState } from './document/state.js';
import { PARAMS, writeParam, readParam } from './document/engine/params.js';
import { initAudio, updateParams, makeDistortionCurve, generateReverbImpulse } from './document/engine/voice.js';

for (const p of PARAMS) {
  const input = document.createElement('input');
  Object.assign(input, { type: 'range', id: p.id, min: p.min, max: p.max, step: p.step, value: p.def });
  document.body.appendChild(input);
}
for (const id of ['lfoShapeValue', 'midiStatus']) {
  const span = document.createElement('span');
  span.id = id;
  document.body.appendChild(span);
}

platform.audioContext = platform.createAudioContext();
initState();
initAudio();
const AMOUNTS = Array.from({ length: 10 }, (_, k) => (k / 10).toFixed(2));
const SIZES = Array.from({ length: 10 }, (_, k) => (0.5 + k * 0.4).toFixed(1));

function move(i, moving) {
  writeParam('freq', 200 + (i % 800));
  writeParam('modDepth', (i * 7) % 2000);
  writeParam('filterCutoff', 500 + ((i * 13) % 5000));
  writeParam('lfoRate', i % 20);
  writeParam('lfoAmp', (i % 200) / 100);
  writeParam('reverbFeedback', (i % 95) / 100);
  if (moving) {
    writeParam('distortion', AMOUNTS[i % 10]);
    writeParam('reverbSize', SIZES[i % 10]);
  }
}

window.runBench = async (calls, mode) => {
  await platform.audioContext.resume().catch(() => {});
  state.graph.osc.start();
  state.graph.lfo.start();
  for (const amount of AMOUNTS) makeDistortionCurve(Number(amount));
  for (const size of SIZES) generateReverbImpulse(Number(size));
  writeParam('distortion', 0.2);
  writeParam('reverbSize', 2);
  const moving = mode === 'moving';
  const literal = mode === 'literal';
  const times = new Float64Array(calls);
  for (let i = 0; i < 1000; i++) { move(i, moving); updateParams(); }
  const started = performance.now();
  for (let i = 0; i < calls; i++) {
    move(i, moving);
    const t0 = performance.now();
    updateParams();
    if (literal) state.graph.reverb.buffer = generateReverbImpulse(readParam('reverbSize'));
    times[i] = performance.now() - t0;
  }
  const total = performance.now() - started;
  const sorted = Array.from(times).sort((a, b) => a - b);
  const sum = times.reduce((s, t) => s + t, 0);
  return {
    median: sorted[Math.floor(calls / 2)],
    p99: sorted[Math.min(calls - 1, Math.floor(calls * 0.99))],
    mean: sum / calls,
    total,
    isolated: crossOriginIsolated,
    rate: platform.audioContext.sampleRate,
    state: platform.audioContext.state,
  };
};
`;

const bundle = await build({
  stdin: { contents: entry, resolveDir: root, loader: 'js' },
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
  ],
});
try {
  const µs = (ms) => `${(ms * 1000).toFixed(1).padStart(9)} µs`;
  console.log('updateParams in headless Chromium, warm caches');
  for (const mode of ['steady', 'moving', 'literal']) {
    // A fresh page per mode, so that no mode inherits another's graph.
    const page = await browser.newPage();
    page.on('pageerror', (error) => console.error('page error:', error.message));
    await page.goto(`http://127.0.0.1:${server.address().port}/`);
    const n = mode === 'moving' ? Math.min(calls, 1000) : calls;
    const r = await page.evaluate(([count, m]) => window.runBench(count, m), [n, mode]);
    console.log(
      `${mode.padEnd(8)} ${String(n).padStart(6)} calls  median ${µs(r.median)}  p99 ${µs(r.p99)}  mean ${µs(r.mean)}  `
      + `(${(r.total / 1000).toFixed(2)} s; context ${r.rate} Hz ${r.state}; isolated ${r.isolated})`,
    );
    await page.close();
  }
} finally {
  await browser.close();
  server.close();
}
