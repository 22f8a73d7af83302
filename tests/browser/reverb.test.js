// SPDX-License-Identifier: GPL-3.0-or-later
// The live reverb in Chromium's own audio engine: head convolver and worklet
// tail (engine/reverb.js, bundled into a test page) against one plain
// convolver with the same impulse and normalization, rendered offline. The
// engine's worklets, its convolver and its handling of inputs that fall
// silent are its own, so this is checked here and not only with the Node
// audio library.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';
import { chromium } from 'playwright-core';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');

// The page side: lets the reverb prepare (slices and the worklet's answer),
// then renders it and the plain convolver from the same input.
const entry = `
import { platform } from './document/platform.js';
import { initState } from './document/state.js';
import { createReverb, normalizationScale } from './document/engine/reverb.js';

window.compare = async ({ rate, size, inputSeconds, renderSeconds }) => {
  initState();
  const render = async (kind, impulse) => {
    const ctx = new OfflineAudioContext(2, Math.round(rate * renderSeconds), rate);
    const input = ctx.createBuffer(1, Math.round(rate * inputSeconds), rate);
    const data = input.getChannelData(0);
    for (let i = 0; i < data.length; i++) data[i] = Math.sin(i * 0.05) * (i % 1000 < 500 ? 1 : 0.2);
    // The source ends: what it fed falls silent and the tails ring out.
    const source = ctx.createBufferSource();
    source.buffer = input;
    source.start(0.05);
    if (kind === 'reverb') {
      platform.audioContext = ctx;
      const reverb = createReverb(ctx);
      reverb.connect(ctx.destination);
      reverb.update(size, true);
      while (reverb.isPreparing()) await new Promise((done) => setTimeout(done, 5));
      source.connect(reverb.input);
      impulse = reverb.sounding().impulse;
    } else {
      const plain = ctx.createConvolver();
      plain.normalize = false;
      plain.buffer = impulse;
      const scale = ctx.createGain();
      scale.gain.value = normalizationScale(impulse);
      source.connect(plain).connect(scale).connect(ctx.destination);
    }
    return { rendered: await ctx.startRendering(), impulse };
  };
  const reverb = await render('reverb');
  const plain = await render('plain', reverb.impulse);
  let worst = 0, at = 0, peak = 0;
  for (const channel of [0, 1]) {
    const a = reverb.rendered.getChannelData(channel);
    const b = plain.rendered.getChannelData(channel);
    for (let i = 0; i < a.length; i++) {
      peak = Math.max(peak, Math.abs(b[i]));
      const d = Math.abs(a[i] - b[i]);
      if (d > worst) { worst = d; at = i / rate; }
    }
  }
  return { worst, at, peak };
};
`;

let browser;
let server;
let url;

before(async () => {
  const bundle = await build({
    stdin: { contents: entry, resolveDir: root, loader: 'js' },
    bundle: true, format: 'iife', target: 'es2022', write: false, logLevel: 'warning',
  });
  const html = `<!DOCTYPE html><html><head><meta charset="utf-8"><title>reverb</title></head>
<body><script>${bundle.outputFiles[0].text.replace(/<\/script/gi, '<\\/script')}</script></body></html>`;
  server = createServer((request, response) => {
    response.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    response.end(html);
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  url = `http://127.0.0.1:${server.address().port}/`;
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
});

after(async () => {
  await browser?.close();
  server?.close();
});

test('the reverb renders as one convolver, tails included, in Chromium', async () => {
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error));
  await page.goto(url);
  // Tails ending inside a block; the input stops long before the render
  // ends, so every tail is heard whole, and for the short one the tail's
  // processor also idles through the silence.
  for (const [rate, size, renderSeconds] of [[44100, 0.7, 2.5], [48000, 2, 3]]) {
    const result = await page.evaluate((options) => window.compare(options), { rate, size, inputSeconds: 0.6, renderSeconds });
    assert.ok(result.peak > 0.05, `${size} s at ${rate} Hz: the reference is not silent`);
    assert.ok(result.worst < 1e-4, `${size} s at ${rate} Hz: differs by ${result.worst} at ${result.at} s`);
  }
  assert.deepEqual(errors, []);
  await page.close();
});
