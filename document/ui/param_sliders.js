// SPDX-License-Identifier: GPL-3.0-or-later
// The panel's thirteen sliders bound to the parameter model: a slider moved by
// the player is the player's move on its parameter (`inputParam`), and every
// change of a parameter moves its slider. Moving a slider from the script
// raises no input event, so a write by the randomizer, the looper, MIDI or
// the sensors refreshes no readout.

import { platform } from '../platform.js';
import { PARAMS } from '../engine/params.js';
import { inputParam, onParamChange, readParam } from '../engine/param_model.js';

/** The text a slider shows for `value`: the shortest decimal, as range sanitization writes it. */
const sliderText = (value) => String(value);

function showValue(slider, value) {
  const text = sliderText(value);
  if (slider.value !== text) slider.value = text;
}

/** Binds each slider of the page to its parameter, starting from the model's values. */
export function bindParamSliders() {
  const sliders = new Map();
  for (const { id } of PARAMS) {
    const slider = platform.byId(id);
    if (!slider) continue;
    sliders.set(id, slider);
    showValue(slider, readParam(id));
    slider.addEventListener('input', () => inputParam(id, slider.value));
  }
  onParamChange((id, value) => {
    const slider = sliders.get(id);
    if (slider) showValue(slider, value);
  });
}
