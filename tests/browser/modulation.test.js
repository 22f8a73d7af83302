// SPDX-License-Identifier: GPL-3.0-or-later
// The randomizer and the motion looper in the page, on the browser's own
// display frames and clock: the button texts, and which loop has the last
// word in a frame when both run.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openBrowser } from './harness.js';

let session;
before(async () => { session = await openBrowser(); });
after(async () => { await session?.close(); });

const text = (page, id) => page.locator(`#${id}`).textContent();
const value = (page, id) => page.evaluate((i) => Number(document.getElementById(i).value), id);
const frames = (page, n) => page.evaluate((count) => new Promise((done) => {
  const next = (left) => (left === 0 ? done() : requestAnimationFrame(() => next(left - 1)));
  next(count);
}), n);

test('randomize button texts follow the state and keep the interval current', async () => {
  const page = await session.newPage();
  assert.equal(await text(page, 'randomizeToggle'), 'Randomize Every 50ms');
  assert.equal(await text(page, 'modeToggle'), 'Switch to Gradual Mode');
  assert.equal(await text(page, 'reverbRandomToggle'), 'Exclude Reverb from Random');

  await page.locator('#randomInterval').fill('1.5');
  assert.equal(await text(page, 'randomIntervalValue'), '1.5s');
  assert.equal(await text(page, 'randomizeToggle'), 'Randomize Every 1.5s');

  await page.click('#modeToggle');
  assert.equal(await text(page, 'modeToggle'), 'Switch to Random Mode');
  assert.equal(await text(page, 'randomizeToggle'), 'Gradual Every 1.5s');
  await page.click('#randomizeToggle');
  assert.equal(await text(page, 'randomizeToggle'), 'Stop Gradual Every 1.5s');
  await page.waitForFunction(() => Number(document.getElementById('lfoAmp').value) > 0.5);
  await page.locator('#randomInterval').fill('0.02');
  assert.equal(await text(page, 'randomizeToggle'), 'Stop Gradual Every 20ms');
  await page.click('#randomizeToggle');
  assert.equal(await text(page, 'randomizeToggle'), 'Gradual Every 20ms');
  await page.click('#reverbRandomToggle');
  assert.equal(await text(page, 'reverbRandomToggle'), 'Include Reverb in Random');
  assert.equal(await text(page, 'reverbSizeValue'), '2', 'the randomizer writes no readout');

  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('with both loops running on real frames, the later-started loop has the last word', async () => {
  const page = await session.newPage();
  // Record a constant far below where the gradual randomizer steers lfoAmp.
  await page.locator('#lfoAmp').fill('0.1');
  await page.locator('#freq').fill('300');
  await page.click('#recordTogglePlayback');
  await page.waitForTimeout(130);
  await page.click('#stopToggle');
  await page.click('#modeToggle');
  await page.locator('#randomInterval').fill('0.5');

  // Playback first, then the randomizer: the randomizer's moves show.
  await page.click('#playToggle');
  await page.click('#randomizeToggle');
  await page.waitForFunction(() => Number(document.getElementById('lfoAmp').value) > 0.15);

  // Both stopped, and both loops ended on the next frames.
  await page.click('#randomizeToggle');
  await page.click('#stopToggle');
  await frames(page, 2);

  // The randomizer first, then playback: every frame ends with the recording.
  await page.click('#randomizeToggle');
  await page.click('#playToggle');
  for (let i = 0; i < 12; i += 1) {
    await frames(page, 1);
    assert.equal(await value(page, 'lfoAmp'), 0.1);
    assert.equal(await value(page, 'freq'), 300);
  }
  assert.equal(await text(page, 'randomizeToggle'), 'Stop Gradual Every 500ms');
  // The randomizer ran underneath all along: with the playback stopped its moves show.
  await page.click('#stopToggle');
  await page.waitForFunction(() => Number(document.getElementById('lfoAmp').value) > 0.15);

  assert.deepEqual(page.errors, []);
  await page.context().close();
});
