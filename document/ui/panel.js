// SPDX-License-Identifier: GPL-3.0-or-later
// The control panel's readouts and what the player's slider moves apply.
//
// Only the player's own moves (a slider dragged, settings applied) are input
// on a parameter; the script's writes are not, so a readout shows the last
// value the player set. Each readout shows the parameter's value as stored
// (after range sanitization), with a fixed number of decimals or as interval
// text. The shape readout follows what the voice applies, and the two reverb
// readouts also what the motion looper plays.
// `randomInterval` also relabels the randomizer's button (modulation/randomizer).

import { platform } from '../platform.js';
import { SOUND_PARAMS } from '../engine/params.js';
import { onParamInput } from '../engine/param_model.js';
import { updateParams } from '../engine/voice.js';
import { formatFixed, intervalText } from '../engine/format.js';
import { onPlaybackReadout } from '../modulation/looper.js';
import { nameButtonsByTheirWords } from './accessible_names.js';
import { SHAPE_NAMES } from './slider_markup.js';

const fixed = (decimals) => (value) => formatFixed(value, decimals);

/** Parameters with a readout (`<id>Value`): [parameter, its text, applied to the sound]. */
const READOUT_SLIDERS = [
  ['reverbFeedback', fixed(2), true],
  ['reverbSize', fixed(1), true],
  ['sensorSensitivity', fixed(1), false],
  ['freezeThreshold', fixed(1), false],
  ['recordDuration', fixed(1), false],
  ['randomInterval', intervalText, false],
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
    const [text, appliesSound] = readout;
    platform.byId(`${id}Value`).textContent = text(value);
    if (appliesSound) updateParams();
  });
  onPlaybackReadout((id, text) => {
    platform.byId(`${id}Value`).textContent = text;
  });
}
