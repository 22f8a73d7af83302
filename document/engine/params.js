// SPDX-License-Identifier: GPL-3.0-or-later
// The parameter table: the one source of every slider's id, range, step,
// default, randomizer checkbox and MIDI controller; and `range sanitization`,
// the rule every write to a parameter passes.
//
// The values themselves live in the parameter model (engine/param_model.js,
// its store in `state.params`); the panel's sliders show them (ui/).

import { atScale, decimalText, parseDecimal } from './decimal.js';

// Ranges are kept as decimal text so that sanitization can work on exact
// decimals rather than on binary floating point. The eight sound parameters
// (those with a MIDI controller) come first, in the order the motion looper
// records them and the randomizer draws for them.
const TABLE = [
  { id: 'freq', min: '20', max: '4000', step: '1', def: '440', cc: 18 },
  { id: 'modDepth', min: '0', max: '2000', step: '1', def: '500', cc: 19 },
  { id: 'lfoRate', min: '0', max: '50', step: '1', def: '5', cc: 21 },
  { id: 'lfoAmp', min: '0', max: '2', step: '0.01', def: '0.5', cc: 22 },
  { id: 'filterCutoff', min: '60', max: '20000', step: '1', def: '1000', cc: 20 },
  { id: 'distortion', min: '0', max: '2', step: '0.01', def: '0.2', cc: 23 },
  { id: 'reverbFeedback', min: '0', max: '0.95', step: '0.01', def: '0.5', cc: 24 },
  { id: 'reverbSize', min: '0.5', max: '5', step: '0.1', def: '2', cc: 25 },
  { id: 'randomInterval', min: '0.02', max: '5', step: '0.01', def: '0.05' },
  { id: 'sensorSensitivity', min: '0.5', max: '2', step: '0.1', def: '1' },
  { id: 'lfoShape', min: '0', max: '2', step: '1', def: '0' },
  { id: 'freezeThreshold', min: '0', max: '20', step: '0.1', def: '18' },
  { id: 'recordDuration', min: '1', max: '4', step: '0.1', def: '1' },
];

/** The thirteen sliders, in table order, with numeric views of their ranges. */
export const PARAMS = TABLE.map((row) => ({
  ...row,
  minValue: Number(row.min),
  maxValue: Number(row.max),
  stepValue: Number(row.step),
  defaultValue: Number(row.def),
  // The eight sound parameters carry a randomizer checkbox, a MIDI controller
  // and a modulation-matrix checkbox, named after the slider.
  randomCheckbox: row.cc ? `${row.id}Random` : null,
  midiCheckbox: row.cc ? `${row.id}Midi` : null,
  cc: row.cc ?? null,
}));

export const PARAM_BY_ID = Object.fromEntries(PARAMS.map((p) => [p.id, p]));

/** The eight sound parameters in table order: the order snapshots, targets and `manualValues` keep. */
export const SOUND_PARAMS = PARAMS.filter((p) => p.cc !== null).map((p) => p.id);

/** The eight sound parameters in controller order (18 to 25), the order MIDI sends them. */
export const CONTROLLER_PARAMS = PARAMS.filter((p) => p.cc !== null).sort((a, b) => a.cc - b.cc);

/** The defaults of the eight sound parameters, keyed by id. */
export function defaultSoundValues() {
  return Object.fromEntries(SOUND_PARAMS.map((id) => [id, PARAM_BY_ID[id].defaultValue]));
}

const VALID_NUMBER = /^-?(?:\d+|\d*\.\d+)(?:[eE][+-]?\d+)?$/;

/**
 * `range sanitization`: a text that is not a valid number becomes the
 * midpoint; then clamp to [min, max]; then move to the nearest grid point
 * min + k × step, ties to the larger. Works on exact decimals and returns the
 * shortest decimal text of the result.
 */
export function sanitizeRangeValue(value, param) {
  const text = typeof value === 'number' ? String(value) : String(value ?? '');
  const min = parseDecimal(param.min);
  const max = parseDecimal(param.max);
  const step = parseDecimal(param.step);
  let decimal;
  if (VALID_NUMBER.test(text)) {
    decimal = parseDecimal(text);
  } else {
    // The midpoint min + (max − min) / 2 = (min + max) × 5 / 10, exactly.
    const scale = Math.max(min.scale, max.scale);
    decimal = { units: (atScale(min, scale) + atScale(max, scale)) * 5n, scale: scale + 1 };
  }
  const scale = Math.max(decimal.scale, min.scale, max.scale, step.scale);
  const lo = atScale(min, scale);
  const hi = atScale(max, scale);
  const stepUnits = atScale(step, scale);
  let units = atScale(decimal, scale);
  if (units < lo) units = lo;
  if (units > hi) units = hi;
  // k = floor((v − min) / step + 1/2): the nearest grid point, ties upward.
  let k = (2n * (units - lo) + stepUnits) / (2n * stepUnits);
  if (lo + k * stepUnits > hi) k -= 1n;
  return decimalText(lo + k * stepUnits, scale);
}

/** The value a parameter takes when `value` is written to it: its sanitized text as a number. */
export function paramValue(value, param) {
  return Number(sanitizeRangeValue(value, param));
}

/** The defaults of all thirteen parameters, keyed by id in table order. */
export function defaultParamValues() {
  return Object.fromEntries(PARAMS.map((p) => [p.id, p.defaultValue]));
}
