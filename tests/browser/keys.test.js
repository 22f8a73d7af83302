// SPDX-License-Identifier: GPL-3.0-or-later
// The instrument's keys in the built page, pressed as a player does: each acts
// as its button's click, and the focused control keeps its own keys.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openBrowser } from './harness.js';
import { KEYS } from '../../document/ui/key_table.js';

let session;
before(async () => { session = await openBrowser(); });
after(async () => { await session?.close(); });

const label = (page, id) => page.evaluate((i) => document.getElementById(i).textContent, id);
const value = (page, id) => page.evaluate((i) => document.getElementById(i).value, id);

test('a key toggles as its button does, and a click toggles back', async () => {
  const page = await session.newPage();
  for (const [key, id, first] of [
    ['o', 'oscToggle', 'Stop Osc'], ['l', 'lfoToggle', 'Stop LFO'], ['v', 'reverbToggle', 'Disable Reverb'],
    ['g', 'modeToggle', 'Switch to Random Mode'], ['r', 'randomizeToggle', 'Stop Randomizing'],
  ]) {
    const before = await label(page, id);
    await page.keyboard.press(key);
    const after = await label(page, id);
    assert.notEqual(after, before, `${key} changes ${id}`);
    assert.ok(after.startsWith(first.split(' ')[0]), `${key}: "${after}"`);
    await page.click(`#${id}`);
    assert.equal(await label(page, id), before, `a click on ${id} undoes ${key}`);
  }
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('the focused control keeps its keys; modifiers, repeats, selects and the open help keep the letters', async () => {
  const page = await session.newPage();
  // A focused slider: arrows and Home/End move it and toggle nothing; a key letter still acts.
  await page.focus('#freq');
  await page.keyboard.press('ArrowRight');
  assert.equal(await value(page, 'freq'), '441');
  await page.keyboard.press('End');
  assert.equal(await value(page, 'freq'), '4000');
  assert.equal(await label(page, 'oscToggle'), 'Start Osc');
  await page.keyboard.press('o');
  assert.equal(await label(page, 'oscToggle'), 'Stop Osc');
  assert.equal(await value(page, 'freq'), '4000', 'the key leaves the slider alone');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'freq', 'and the focus where it was');

  // A focused button: Space and Enter click it once, not twice.
  await page.focus('#reverbToggle');
  await page.keyboard.press('Space');
  assert.equal(await label(page, 'reverbToggle'), 'Disable Reverb');
  await page.keyboard.press('Enter');
  assert.equal(await label(page, 'reverbToggle'), 'Enable Reverb');

  // With Ctrl or Alt, held down (repeats), in a select, or with the help open: nothing.
  const lfo = await label(page, 'lfoToggle');
  for (const combo of ['Control+l', 'Alt+l', 'Control+Shift+L']) {
    await page.keyboard.press(combo);
    assert.equal(await label(page, 'lfoToggle'), lfo, combo);
  }
  await page.keyboard.down('l');
  await page.keyboard.down('l'); // the repeat of a held key
  await page.keyboard.up('l');
  const toggled = lfo === 'Start LFO' ? 'Stop LFO' : 'Start LFO';
  assert.equal(await label(page, 'lfoToggle'), toggled, 'one toggle for one hold');
  const attractor = await value(page, 'attractorSelect');
  await page.focus('#attractorSelect');
  await page.keyboard.press('l');
  assert.equal(await label(page, 'lfoToggle'), toggled, 'a select keeps letters');
  await page.evaluate(() => document.activeElement.blur());
  await page.evaluate((v) => { document.getElementById('attractorSelect').value = v; }, attractor);
  await page.click('#helpButton');
  await page.keyboard.press('o');
  assert.equal(await label(page, 'oscToggle'), 'Stop Osc', 'the open help keeps the keys');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('the help overlay lists the keys', async () => {
  const page = await session.newPage();
  await page.click('#helpButton');
  const items = await page.evaluate(() => [...document.querySelectorAll('#helpKeys li')].map((li) => li.textContent));
  assert.deepEqual(items, KEYS.map(({ key, action }) => `${key.toUpperCase()}: ${action}.`));
  assert.equal(await page.isVisible('#helpKeys'), true);
  await page.context().close();
});
