// SPDX-License-Identifier: GPL-3.0-or-later
// Lifecycle figures in Chromium: oscillator stop/start cycles against live
// audio nodes, and takes in a row against downloaded files. The page's audio
// node factories are counted by the soak's instrumentation (bench/soak.mjs);
// none of the soak's load runs here.
//
//   node bench/lifecycle.mjs [cycles=1000] [takes=100]
//
// tests/browser/lifecycle.test.js runs the same with checks. The document
// comes from VORNIX_DOCUMENT (default build/document/index.html).

import { createHash } from 'node:crypto';
import { readFile } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import { installSoak, collectAndMeasure } from './soak.mjs';
import { parseWav } from '../tests/document/wav_reader.js';

export const NODES_PER_GRAPH = 11;

export const openInstrumented = (session) => session.newPage({ init: installSoak, initArg: { seed: 1 } });

const snapshot = (page) => page.evaluate(() => window.__soak.snapshot());

/**
 * Presses Start Osc / Stop Osc `cycles` times, each start waiting for the
 * voice to play. Returns the live audio nodes right after (collected) and once
 * the released graphs' reverb tails are over.
 */
export async function oscillatorCycles(page, cycles) {
  const cdp = await page.context().newCDPSession(page);
  const started = Date.now();
  await page.evaluate(async (n) => {
    const button = document.getElementById('oscToggle');
    const playing = () => button.textContent === 'Stop Osc';
    for (let i = 0; i < n; i += 1) {
      button.click(); // start: waits for the context to resume
      while (!playing()) await new Promise((done) => setTimeout(done, 0));
      button.click(); // stop: synchronous
    }
  }, cycles);
  const seconds = (Date.now() - started) / 1000;
  await collectAndMeasure(page, cdp);
  const right = await snapshot(page);
  // A released graph is let go after its reverb tail (the default impulse is 2 s).
  await page.waitForTimeout(3000);
  await collectAndMeasure(page, cdp);
  const settled = await snapshot(page);
  return { cycles, seconds, right, settled };
}

/**
 * Starts the oscillator and records `takes` takes in a row (60 to 140 ms
 * each, 100 ms apart), then waits for their downloads. Returns each file's
 * name and parsed content.
 */
export async function takesInARow(page, takes) {
  const downloads = [];
  page.on('download', (download) => downloads.push(download));
  await page.click('#oscToggle');
  await page.waitForFunction(() => document.getElementById('oscToggle').textContent === 'Stop Osc');
  const milliseconds = await page.evaluate(async (n) => {
    const button = document.getElementById('recordToggle');
    const wait = (ms) => new Promise((done) => setTimeout(done, ms));
    const start = performance.now();
    for (let i = 0; i < n; i += 1) {
      button.click();
      await wait(60 + (i % 5) * 20);
      button.click();
      await wait(100);
    }
    return performance.now() - start;
  }, takes);
  const deadline = Date.now() + 30_000;
  while (downloads.length < takes && Date.now() < deadline) await page.waitForTimeout(100);
  const files = [];
  for (const download of downloads) {
    const bytes = new Uint8Array(await readFile(await download.path()));
    const wav = parseWav(bytes);
    const data = bytes.subarray(bytes.length - wav.samples.length * 4);
    files.push({ name: download.suggestedFilename(), wav, hash: createHash('sha256').update(data).digest('hex') });
  }
  return { files, seconds: milliseconds / 1000 };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const cycles = Number(process.argv[2] ?? 1000);
  const takes = Number(process.argv[3] ?? 100);
  const { openBrowser } = await import('../tests/browser/harness.js');
  const session = await openBrowser();
  try {
    let page = await openInstrumented(session);
    const c = await oscillatorCycles(page, cycles);
    console.log(`${cycles} oscillator stop/start cycles in ${c.seconds.toFixed(1)} s (${((c.seconds * 1000) / cycles).toFixed(0)} ms each); `
      + `live audio nodes: ${c.right.liveTotal} right after, ${c.settled.liveTotal} once the tails are over `
      + `(${(c.settled.liveTotal / NODES_PER_GRAPH).toFixed(1)} graphs' worth; ${c.settled.created} created in all); errors ${page.errors.length}`);
    await page.context().close();
    page = await openInstrumented(session);
    const { files } = await takesInARow(page, takes);
    const longest = Math.max(...files.map((f) => f.wav.samples.length / 2 / f.wav.sampleRate));
    console.log(`${takes} takes in a row: ${files.length} files, ${new Set(files.map((f) => f.name)).size} distinct names, `
      + `${new Set(files.map((f) => f.hash)).size} distinct data, longest ${(longest * 1000).toFixed(0)} ms; errors ${page.errors.length}`);
  } finally {
    await session.close();
  }
}
