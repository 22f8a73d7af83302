// SPDX-License-Identifier: GPL-3.0-or-later
// The buttons' accessible names are their own words, in their own letter case,
// although the look draws them in capitals: at start, and after the page's
// code rewrites a label (a whole text, or the span inside the randomize
// button). Names are read from the browser's accessibility tree, as a screen
// reader gets them.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openBrowser } from './harness.js';

let session;
before(async () => { session = await openBrowser(); });
after(async () => { await session?.close(); });

/** The accessible name of every button in the panel, by id, as the browser exposes it. */
async function buttonNames(page) {
  const ids = await page.evaluate(() => [...document.querySelectorAll('#controlPanel button')].map((b) => b.id));
  const cdp = await page.context().newCDPSession(page);
  const { root } = await cdp.send('DOM.getDocument', { depth: 0 });
  const { nodeIds } = await cdp.send('DOM.querySelectorAll', { nodeId: root.nodeId, selector: '#controlPanel button' });
  const names = {};
  for (const [index, nodeId] of nodeIds.entries()) {
    const { nodes } = await cdp.send('Accessibility.getPartialAXTree', { nodeId, fetchRelatives: false });
    names[ids[index]] = nodes[0].name?.value;
  }
  await cdp.detach();
  return names;
}

/** What each button should be called: its text, or its markup's label for the symbol buttons. */
function ownWords(page) {
  return page.evaluate(() => Object.fromEntries([...document.querySelectorAll('#controlPanel button')].map((b) => [
    b.id, ['playToggle', 'recordTogglePlayback', 'stopToggle', 'helpButton'].includes(b.id)
      ? b.getAttribute('aria-label')
      : b.textContent.replace(/\s+/g, ' ').trim(),
  ])));
}

/** Checks every button's name against its words and returns the names. */
async function assertNamesAreOwnWords(page, message) {
  // Label writers run in the page's task; names follow once it has finished.
  await page.evaluate(() => new Promise((done) => setTimeout(done, 0)));
  const names = await buttonNames(page);
  assert.deepEqual(names, await ownWords(page), message);
  return names;
}

test('buttons are named in their own words at start, though drawn in capitals', async () => {
  const page = await session.newPage();
  const names = await assertNamesAreOwnWords(page);
  assert.equal(names.oscToggle, 'Start Osc');
  assert.equal(names.randomizeToggle, 'Randomize Every 50ms');
  assert.equal(names.midiToggle, 'Disable MIDI');
  assert.equal(names.playToggle, 'Play Motion');
  const look = await page.evaluate(() => getComputedStyle(document.getElementById('oscToggle')).textTransform);
  assert.equal(look, 'uppercase');
  assert.deepEqual(page.errors, []);
});

// [what changes the label, how, a button and the name it then has]
const CHANGES = [
  ['the oscillator starts', (page) => page.click('#oscToggle'), 'oscToggle', 'Stop Osc'],
  ['the oscillator stops', (page) => page.click('#oscToggle'), 'oscToggle', 'Start Osc'],
  ['the interval slider rewrites the span', (page) => page.evaluate(() => {
    const slider = document.getElementById('randomInterval');
    slider.value = '1';
    slider.dispatchEvent(new Event('input', { bubbles: true }));
  }), 'randomizeToggle', 'Randomize Every 1.0s'],
  ['the mode switches', (page) => page.click('#modeToggle'), 'modeToggle', 'Switch to Random Mode'],
  ['the randomizer composes its label', (page) => page.click('#randomizeToggle'), 'randomizeToggle', 'Stop Gradual Every 1.0s'],
  ['the randomizer stops', (page) => page.click('#randomizeToggle'), 'randomizeToggle', 'Gradual Every 1.0s'],
  ['reverb leaves the randomizer', (page) => page.click('#reverbRandomToggle'), 'reverbRandomToggle', 'Include Reverb in Random'],
  ['freeze turns on', (page) => page.click('#freezeToggle'), 'freezeToggle', null],
  ['the freeze sensor is enabled', (page) => page.click('#freezeSensorToggle'), 'freezeSensorToggle', 'Enable Freeze Sensor'],
  ['MIDI is enabled', (page) => page.click('#midiToggle'), 'midiToggle', 'Enable MIDI'],
];

test('names follow every label the page rewrites', async () => {
  const page = await session.newPage();
  for (const [what, change, id, name] of CHANGES) {
    await change(page);
    const names = await assertNamesAreOwnWords(page, what);
    if (name) assert.equal(names[id], name, what);
  }
  assert.deepEqual(page.errors, []);
});
