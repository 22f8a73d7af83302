// SPDX-License-Identifier: GPL-3.0-or-later
// Lifecycle in Chromium: many oscillator stop/start cycles leave a bounded
// number of live audio graphs, and many takes in a row give as many files,
// each with its own name and its own data (bench/lifecycle.mjs prints the
// same figures for 1,000 cycles).

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openBrowser } from './harness.js';
import { NODES_PER_GRAPH, openInstrumented, oscillatorCycles, takesInARow } from '../../bench/lifecycle.mjs';

let session;
before(async () => { session = await openBrowser(); });
after(async () => { await session?.close(); });

test('oscillator stop/start cycles leave one live graph once the reverb tails are over', async () => {
  const page = await openInstrumented(session);
  const cycles = 300;
  const { seconds, right, settled } = await oscillatorCycles(page, cycles);
  console.log(`${cycles} cycles in ${seconds.toFixed(1)} s; live audio nodes right after: ${right.liveTotal}, `
    + `once the tails are over: ${settled.liveTotal} (${settled.created} created)`);
  assert.deepEqual(page.errors, []);
  assert.ok(settled.created >= cycles * NODES_PER_GRAPH, 'every cycle built a graph');
  // The current graph and the capture tap.
  assert.ok(settled.liveTotal <= NODES_PER_GRAPH + 1, JSON.stringify(settled.live));
  await page.context().close();
});

test('100 takes in a row give 100 files with their own names and their own data', async () => {
  const page = await openInstrumented(session);
  const takes = 100;
  const { files, seconds } = await takesInARow(page, takes);
  assert.equal(files.length, takes);
  const names = files.map((f) => f.name);
  assert.equal(new Set(names).size, takes, 'distinct names');
  for (const name of names) assert.match(name, /^Quenmar_recording_\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d-\d{3}Z\.wav$/);
  // A take holds its own stretch of sound: none carries an earlier take's
  // samples on, so together they hold no more than the time the takes took
  // (carried on, they would grow with every take: ten times that by the
  // hundredth). The slack is for a loaded machine, where the clicks' timers
  // run late but the takes stay their own.
  const lengths = files.map(({ wav }) => wav.samples.length / 2 / wav.sampleRate);
  const total = lengths.reduce((sum, length) => sum + length, 0);
  assert.ok(total <= 1.5 * seconds + 1, `${total.toFixed(2)} s of takes in ${seconds.toFixed(2)} s`);
  assert.ok(Math.max(...lengths) < 2, `longest take ${Math.max(...lengths).toFixed(2)} s`);
  for (const { wav } of files) {
    assert.equal(wav.channels, 2);
    assert.ok(wav.samples.some((v) => v !== 0), 'the take holds sound');
  }
  assert.equal(new Set(files.map((f) => f.hash)).size, takes, 'distinct data');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});
