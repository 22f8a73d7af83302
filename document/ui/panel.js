// SPDX-License-Identifier: GPL-3.0-or-later
// The control panel's readouts and what the player's slider moves apply.
//
// Only the player's own moves (a slider dragged, settings applied) are input
// on a parameter; the script's writes are not, so a readout shows the last
// value the player set. Each readout shows the parameter's value as stored
// (after range sanitization), with a fixed number of decimals.
// `randomInterval` is followed by the randomizer; the shape readout follows
// what the voice applies.

import { platform } from '../platform.js';
import { SOUND_PARAMS } from '../engine/params.js';
import { onParamInput } from '../engine/param_model.js';
import { updateParams } from '../engine/voice.js';
import { formatFixed } from '../engine/format.js';
import { nameButtonsByTheirWords } from './accessible_names.js';
import { SHAPE_NAMES } from './slider_markup.js';

/** Parameters with a readout: [parameter, readout, decimals, applied to the sound]. */
const READOUT_SLIDERS = [
  ['reverbFeedback', 'reverbFeedbackValue', 2, true],
  ['reverbSize', 'reverbSizeValue', 1, true],
  ['sensorSensitivity', 'sensorSensitivityValue', 1, false],
  ['freezeThreshold', 'freezeThresholdValue', 1, false],
  ['recordDuration', 'recordDurationValue', 1, false],
];

/** Parameters without a readout whose every move is applied to the sound at once. */
const APPLIED_SLIDERS = [
  ...SOUND_PARAMS.filter((id) => !READOUT_SLIDERS.some(([slider]) => slider === id)),
  'lfoShape',
];

/** Shows the LFO shape the voice applied (a listener of the voice's applied parameters). */
export function showLfoShape({ lfoShape }) {
  // Rewriting an unchanged text would still replace the text node and cost
  // the page a layout on every frame.
  const readout = platform.byId('lfoShapeValue');
  const name = SHAPE_NAMES[lfoShape];
  if (readout && name && readout.textContent !== name) readout.textContent = name;
}

export function registerPanelHandlers() {
  nameButtonsByTheirWords();
  const applied = new Set(APPLIED_SLIDERS);
  const readouts = new Map(READOUT_SLIDERS.map(([id, ...rest]) => [id, rest]));
  onParamInput((id, value) => {
    if (applied.has(id)) {
      updateParams();
      return;
    }
    const readout = readouts.get(id);
    if (!readout) return;
    const [element, decimals, appliesSound] = readout;
    platform.byId(element).textContent = formatFixed(value, decimals);
    if (appliesSound) updateParams();
  });
}
