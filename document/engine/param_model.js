// SPDX-License-Identifier: GPL-3.0-or-later
// The parameter model: the thirteen parameters of the table (engine/params.js)
// as numbers, in `state.params`. The voice, the modulation and the controls
// read and write them here; the panel's sliders only show them (ui/).
//
// Every write passes `range sanitization`, so a parameter holds exactly the
// value its slider would hold after the same write. Two kinds of write:
// - `writeParam`, the script's (randomizer, looper, MIDI, sensors): it
//   announces a change, which moves the slider, and nothing else; as a script
//   write to a slider raises no input event, it refreshes no readout;
// - `inputParam`, the player's move (a slider dragged, settings applied as
//   the player's own moves): it announces the change, then the input, which
//   the panel's readouts and the sound follow.

import { state } from '../state.js';
import { PARAM_BY_ID, SOUND_PARAMS, paramValue } from './params.js';
import { createSignal } from './signal.js';

const changed = createSignal();
const input = createSignal();

/** Calls `listener(id, value)` after each write that changes a parameter's value. */
export function onParamChange(listener) {
  changed.subscribe(listener);
}

/** Calls `listener(id, value)` after each of the player's moves (`inputParam`), changed or not. */
export function onParamInput(listener) {
  input.subscribe(listener);
}

/** Forgets every listener (tests start from a fresh document). */
export function resetParamListeners() {
  changed.reset();
  input.reset();
}

/** A parameter's value now. */
export function readParam(id) {
  return state.params[id];
}

/** The eight sound parameters as they are now, keyed by id in table order. */
export function readSoundValues() {
  const values = {};
  for (const id of SOUND_PARAMS) values[id] = state.params[id];
  return values;
}

function store(id, value) {
  const next = paramValue(value, PARAM_BY_ID[id]);
  if (state.params[id] === next) return;
  state.params[id] = next;
  changed.emit(id, next);
}

/** The script's write, through `range sanitization`: the slider moves, no readout follows. */
export function writeParam(id, value) {
  store(id, value);
}

/** The player's move to `value` (slider text or a number): written, then announced as input. */
export function inputParam(id, value) {
  store(id, value);
  input.emit(id, state.params[id]);
}
