// SPDX-License-Identifier: GPL-3.0-or-later
// The control panel's slider input handlers and readout formats.
//
// Only the player's own slider moves raise input events; script writes do not,
// so a readout shows the last value the player set. Each readout shows the
// slider's value as stored (after range sanitization), with a fixed number of
// decimals. `randomInterval` is wired by the randomizer; the shape readout
// follows what the voice applies.

import { platform } from '../platform.js';
import { SOUND_PARAMS, readParam } from '../engine/params.js';
import { updateParams } from '../engine/voice.js';
import { formatFixed } from '../engine/format.js';
import { nameButtonsByTheirWords } from './accessible_names.js';

/** Sliders with a readout: [slider, readout, decimals, applied to the sound]. */
const READOUT_SLIDERS = [
  ['reverbFeedback', 'reverbFeedbackValue', 2, true],
  ['reverbSize', 'reverbSizeValue', 1, true],
  ['sensorSensitivity', 'sensorSensitivityValue', 1, false],
  ['freezeThreshold', 'freezeThresholdValue', 1, false],
  ['recordDuration', 'recordDurationValue', 1, false],
];

/** Sliders without a readout whose every move is applied to the sound at once. */
const APPLIED_SLIDERS = [
  ...SOUND_PARAMS.filter((id) => !READOUT_SLIDERS.some(([slider]) => slider === id)),
  'lfoShape',
];

const SHAPE_NAMES = ['Sine', 'Square', 'Sample & Hold'];

/** Shows the LFO shape the voice applied (a listener of the voice's applied parameters). */
export function showLfoShape({ lfoShape }) {
  // Rewriting an unchanged text would still replace the text node and cost
  // the page a layout on every frame.
  const readout = platform.byId('lfoShapeValue');
  const name = SHAPE_NAMES[lfoShape];
  if (readout && name && readout.textContent !== name) readout.textContent = name;
}

function onInput(id, handler) {
  platform.byId(id)?.addEventListener('input', handler);
}

export function registerPanelHandlers() {
  nameButtonsByTheirWords();
  for (const id of APPLIED_SLIDERS) onInput(id, () => updateParams());
  for (const [id, readout, decimals, applied] of READOUT_SLIDERS) {
    onInput(id, () => {
      platform.byId(readout).textContent = formatFixed(readParam(id), decimals);
      if (applied) updateParams();
    });
  }
}
