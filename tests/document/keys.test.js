// SPDX-License-Identifier: GPL-3.0-or-later
// The instrument's keys: which presses click which button, which the page
// keeps for itself, and the help overlay's list.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fakeEnvironment } from './fake_env.js';
import { setPlatform } from '../../document/platform.js';
import { KEYS } from '../../document/ui/key_table.js';
import { registerKeyHandlers } from '../../document/ui/keys.js';
import { registerHelpHandlers } from '../../document/ui/help.js';

/** The fake page with the key listener registered; `press` returns the ids clicked. */
function keyboard() {
  const env = fakeEnvironment();
  let listener;
  setPlatform({
    onKeyDown: (handler) => { listener = handler; },
    createElement: (tagName) => env.byId(`new-${tagName}-${Math.random()}`),
  });
  registerKeyHandlers();
  const clicked = [];
  for (const { button } of KEYS) env.byId(button).addEventListener('click', () => clicked.push(button));
  const press = (key, extra = {}) => {
    clicked.length = 0;
    const event = { key, target: { tagName: 'BODY' }, defaultPrevented: false, ...extra };
    event.preventDefault = () => { event.defaultPrevented = true; };
    listener(event);
    return { clicked: [...clicked], prevented: event.defaultPrevented };
  };
  return { env, press };
}

test('the table: one distinct plain letter or digit per distinct button', () => {
  for (const { key } of KEYS) assert.match(key, /^[a-z0-9]$/);
  assert.equal(new Set(KEYS.map((k) => k.key)).size, KEYS.length);
  assert.equal(new Set(KEYS.map((k) => k.button)).size, KEYS.length);
  // The live toggles all have a key.
  for (const id of ['oscToggle', 'lfoToggle', 'freezeToggle', 'randomizeToggle', 'modeToggle', 'reverbToggle',
    'recordToggle', 'recordTogglePlayback', 'playToggle', 'stopToggle']) {
    assert.ok(KEYS.some((k) => k.button === id), id);
  }
});

test('each key clicks exactly its button, in either case, and only once', () => {
  const { press } = keyboard();
  for (const { key, button } of KEYS) {
    assert.deepEqual(press(key), { clicked: [button], prevented: true }, key);
    assert.deepEqual(press(key.toUpperCase(), { shiftKey: true }).clicked, [button], `Shift+${key}`);
  }
});

test('a disabled button ignores its key as it ignores a click', () => {
  const { env, press } = keyboard();
  env.byId('oscToggle').disabled = true;
  assert.deepEqual(press('o').clicked, []);
});

test('the page keeps the keys that mean something else', () => {
  const { env, press } = keyboard();
  const target = (tagName, type) => ({ target: { tagName, type } });
  for (const [what, key, extra] of [
    ['Ctrl', 'o', { ctrlKey: true }],
    ['Alt', 'o', { altKey: true }],
    ['Super', 'o', { metaKey: true }],
    ['Ctrl+Shift', 'O', { ctrlKey: true, shiftKey: true }],
    ['a held key repeating', 'o', { repeat: true }],
    ['a press already handled', 'o', { defaultPrevented: true }],
    ['an input method composing', 'o', { isComposing: true }],
    ['a select (type-ahead)', 'o', target('SELECT')],
    ['a text field', 'o', target('INPUT', 'text')],
    ['a text area', 'o', target('TEXTAREA')],
    ['an editable region', 'o', { target: { tagName: 'DIV', isContentEditable: true } }],
    ['arrow', 'ArrowUp', {}], ['Space', ' ', {}], ['Enter', 'Enter', {}], ['Tab', 'Tab', {}],
    ['Home', 'Home', {}], ['PageDown', 'PageDown', {}], ['F11', 'F11', {}], ['a key not in the table', 'x', {}],
  ]) {
    assert.deepEqual(press(key, extra), { clicked: [], prevented: extra.defaultPrevented === true }, what);
  }
  // Sliders, checkboxes and buttons take no letters: the keys act over them.
  for (const [tagName, type] of [['INPUT', 'range'], ['INPUT', 'checkbox'], ['BUTTON', 'button']]) {
    assert.deepEqual(press('l', target(tagName, type)).clicked, ['lfoToggle'], `${tagName} ${type}`);
  }
  // While the help overlay is open, no key acts.
  env.byId('helpPopup').classList.add('show');
  assert.deepEqual(press('o').clicked, []);
  env.byId('helpPopup').classList.remove('show');
  assert.deepEqual(press('o').clicked, ['oscToggle']);
});

test('the help overlay lists every key from the table, in order', () => {
  const { env } = keyboard();
  registerHelpHandlers();
  const items = env.byId('helpKeys').options;
  assert.deepEqual(
    items.map((li) => li.options.map((part) => part.textContent).join('')),
    KEYS.map(({ key, action }) => `${key.toUpperCase()}: ${action}.`),
  );
});
