// SPDX-License-Identifier: GPL-3.0-or-later
// The modulation loops' steps: at display frames while the page is shown, on
// a timer while it is hidden (no frames come then), each step run once.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fakeEnvironment } from './fake_env.js';
import { HIDDEN_STEP_MS, requestStep } from '../../document/modulation/steps.js';

test('a step comes with the next frame while shown, and from the timer while hidden, once either way', () => {
  const env = fakeEnvironment();
  const runs = [];
  const step = (label) => (time) => runs.push([label, time]);

  requestStep(step('shown'));
  env.advance(5 * HIDDEN_STEP_MS);
  assert.deepEqual(runs, [], 'no timer while shown');
  env.frame();
  assert.deepEqual(runs, [['shown', 5 * HIDDEN_STEP_MS]]);

  // Asked for while shown, then hidden before its frame: the timer runs it.
  requestStep(step('hidden after'));
  env.hidden = true;
  env.advance(HIDDEN_STEP_MS);
  assert.deepEqual(runs.at(-1), ['hidden after', 6 * HIDDEN_STEP_MS]);

  // Asked for while hidden: the timer; the frame that comes later is ignored.
  requestStep(step('while hidden'));
  env.advance(HIDDEN_STEP_MS);
  env.hidden = false;
  env.frame();
  env.advance(5 * HIDDEN_STEP_MS);
  assert.deepEqual(runs.map(([label]) => label), ['shown', 'hidden after', 'while hidden']);

  // A frame first: its timer goes with it.
  env.hidden = true;
  requestStep(step('frame first'));
  env.frame();
  env.advance(5 * HIDDEN_STEP_MS);
  assert.deepEqual(runs.map(([label]) => label), ['shown', 'hidden after', 'while hidden', 'frame first']);
});
