// SPDX-License-Identifier: GPL-3.0-or-later
// The sound engine's controls as a player meets them in Chromium: slider
// moves refresh their readouts in their formats, and the oscillator, LFO and
// reverb buttons switch and relabel.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openBrowser } from './harness.js';

let session;
before(async () => { session = await openBrowser(); });
after(async () => { await session?.close(); });

const text = (page, id) => page.evaluate((key) => document.getElementById(key).textContent, id);

test('slider moves show their readouts in fixed formats, after the browser has put the value on the grid', async () => {
  const page = await session.newPage();
  const readouts = {
    sensorSensitivity: 'sensorSensitivityValue', freezeThreshold: 'freezeThresholdValue',
    reverbFeedback: 'reverbFeedbackValue', reverbSize: 'reverbSizeValue', recordDuration: 'recordDurationValue',
  };
  // Until its slider is moved a readout keeps the page's starting text.
  const starting = {};
  for (const [slider, readout] of Object.entries(readouts)) starting[slider] = await text(page, readout);
  assert.deepEqual(starting, {
    sensorSensitivity: '1', freezeThreshold: '18', reverbFeedback: '0.5', reverbSize: '2', recordDuration: '1',
  });

  for (const [slider, value, shown] of [
    ['reverbSize', '2.25', '2.3'],
    ['reverbSize', '2', '2.0'],
    ['reverbFeedback', '0.5', '0.50'],
    ['reverbFeedback', '0.07', '0.07'],
    ['sensorSensitivity', '1', '1.0'],
    ['freezeThreshold', '18', '18.0'],
    ['freezeThreshold', '12.34', '12.3'],
    ['recordDuration', '4', '4.0'],
  ]) {
    await page.locator(`#${slider}`).fill(value);
    assert.equal(await text(page, readouts[slider]), shown, `${slider} moved to ${value}`);
  }

  // The keyboard moves a slider by one step.
  await page.locator('#reverbSize').focus();
  await page.keyboard.press('ArrowRight');
  assert.equal(await text(page, 'reverbSizeValue'), '2.1');

  for (const [shape, name] of [['2', 'Sample & Hold'], ['1', 'Square'], ['0', 'Sine']]) {
    await page.locator('#lfoShape').fill(shape);
    assert.equal(await text(page, 'lfoShapeValue'), name);
  }
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('the oscillator, LFO and reverb buttons switch and say what the next click does', async () => {
  const page = await session.newPage();
  const click = (id) => page.locator(`#${id}`).click();
  const label = (id, expected) => page.waitForFunction(
    ([key, want]) => document.getElementById(key).textContent === want, [id, expected], { timeout: 5000 },
  );

  assert.equal(await text(page, 'oscToggle'), 'Start Osc');
  await click('oscToggle');
  await label('oscToggle', 'Stop Osc');
  // Sliders moved while the voice plays are applied without complaint.
  await page.locator('#freq').fill('880');
  await page.locator('#lfoShape').fill('2');
  await click('oscToggle');
  await label('oscToggle', 'Start Osc');
  // A fresh voice starts after a stop.
  await click('oscToggle');
  await label('oscToggle', 'Stop Osc');

  for (const [id, labels] of [['lfoToggle', ['Start LFO', 'Stop LFO']], ['reverbToggle', ['Enable Reverb', 'Disable Reverb']]]) {
    assert.equal(await text(page, id), labels[0]);
    await click(id);
    assert.equal(await text(page, id), labels[1]);
    await click(id);
    assert.equal(await text(page, id), labels[0]);
  }
  assert.deepEqual(page.errors, []);
  await page.context().close();
});
