// SPDX-License-Identifier: GPL-3.0-or-later
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { PARAM_BY_ID, PARAMS, sanitizeRangeValue } from '../../document/engine/params.js';
import { inputParam, onParamChange, onParamInput, readParam, writeParam } from '../../document/engine/param_model.js';
import { state } from '../../document/state.js';
import { fakeEnvironment } from './fake_env.js';

// [parameter, value written, the slider's text after the write]: the text is
// what range sanitization stores, and the model must hold exactly its number.
const SANITIZED = [
    // Ties go to the larger grid point; everything else to the nearest.
    ['reverbSize', '2.37', '2.4'],
    ['reverbSize', 2.25, '2.3'],
    ['reverbSize', '2.2499999999999999999', '2.2'],
    ['reverbSize', 0.3, '0.5'],
    ['reverbSize', '0.55', '0.6'],
    ['reverbSize', '5', '5'],
    ['lfoRate', 7.5, '8'],
    ['lfoRate', '7.49', '7'],
    ['lfoRate', 60, '50'],
    ['lfoRate', '0.5', '1'],
    ['freq', '4000.4', '4000'],
    ['freq', '4000.5', '4000'],
    ['freq', '19.5', '20'],
    ['freq', '440', '440'],
    ['freq', '440.0', '440'],
    ['lfoAmp', -3, '0'],
    ['lfoAmp', '1.234', '1.23'],
    ['lfoAmp', '1.235', '1.24'],
    ['lfoAmp', 0.1 + 0.2, '0.3'],
    ['lfoAmp', '0.30000000000000004', '0.3'],
    ['reverbFeedback', '0.30000000000000004', '0.3'],
    ['distortion', 0.7 + 0.1, '0.8'],
    ['reverbSize', '0.30000000000000004', '0.5'],
    ['reverbSize', 0.1 * 3 + 2, '2.3'],
    ['randomInterval', 1.005, '1.01'],
    ['randomInterval', '1.0049999999999999', '1'],
    ['distortion', '-0', '0'],
    ['distortion', '1.999', '2'],
    ['reverbFeedback', 0.955, '0.95'],
    ['reverbFeedback', '9.4e-1', '0.94'],
    ['randomInterval', 0.015, '0.02'],
    ['randomInterval', 0.025, '0.03'],
    ['freezeThreshold', '17.95', '18'],
    ['sensorSensitivity', 1e-7, '0.5'],
    ['recordDuration', 2.05, '2.1'],
    // Huge and tiny magnitudes clamp.
    ['freq', 1e21, '4000'],
    ['freq', '-1e300', '20'],
    ['filterCutoff', Number.MAX_VALUE, '20000'],
    ['filterCutoff', '1e999999999', '20000'],
    ['lfoAmp', '-1e999999999', '0'],
    ['lfoAmp', '4e-999999999', '0'],
    ['lfoAmp', '0.00000000000000000000000000000000000000000000000000001', '0'],
    // Not a number: the midpoint of the range, then on the grid.
    ['freq', 'not a number', '2010'],
    ['filterCutoff', '', '10030'],
    ['reverbFeedback', 'x', '0.48'],
    ['reverbSize', ' 2', '2.8'],
    ['lfoAmp', '+1', '1'],
    ['lfoAmp', '1.', '1'],
    ['lfoShape', '0x2', '1'],
    ['freq', NaN, '2010'],
    ['freq', Infinity, '2010'],
    ['freq', undefined, '2010'],
    ['freq', null, '2010'],
];

test('range sanitization stores the nearest grid point as the shortest decimal', () => {
  for (const [id, written, stored] of SANITIZED) {
    assert.equal(sanitizeRangeValue(written, PARAM_BY_ID[id]), stored, `${id} ← ${String(written)}`);
  }
});

test('the model holds exactly the number of the text a slider stored, and its slider shows that text', () => {
  const env = fakeEnvironment();
  for (const [id, written, stored] of SANITIZED) {
    writeParam(id, written);
    assert.equal(readParam(id), Number(stored), `${id} ← ${String(written)}`);
    assert.equal(env.byId(id).value, stored, `slider ${id} ← ${String(written)}`);
  }
  // The player's slider text reads back as the same number.
  for (const [id, , stored] of SANITIZED) {
    env.byId(id).value = stored;
    env.byId(id).dispatch('input');
    assert.equal(readParam(id), Number(stored), `moved ${id} to ${stored}`);
  }
});

test('the table keeps every default on its grid, and the model starts at the defaults', () => {
  fakeEnvironment();
  for (const param of PARAMS) {
    assert.equal(sanitizeRangeValue(param.def, param), param.def, param.id);
    assert.equal(readParam(param.id), Number(param.def), param.id);
  }
});

test('a script write moves the slider and raises no input; a slider move is input, once per move', () => {
  const env = fakeEnvironment();
  const slider = env.byId('reverbSize');
  const events = [];
  let sliderInputs = 0;
  slider.addEventListener('input', () => { sliderInputs += 1; });
  onParamChange((id, value) => events.push(`change ${id} ${value}`));
  onParamInput((id, value) => events.push(`input ${id} ${value}`));

  writeParam('reverbSize', 2.25);
  assert.equal(slider.value, '2.3');
  assert.equal(state.params.reverbSize, 2.3);
  writeParam('reverbSize', '2.3'); // unchanged: nothing to announce
  assert.deepEqual(events.splice(0), ['change reverbSize 2.3']);
  assert.equal(sliderInputs, 0, 'a script write raises no input event');

  slider.value = '4.5';
  slider.dispatch('input');
  slider.dispatch('input'); // the same value again is still the player's move
  assert.deepEqual(events.splice(0), ['change reverbSize 4.5', 'input reverbSize 4.5', 'input reverbSize 4.5']);

  inputParam('reverbSize', 'x'); // settings applied as the player's move, through sanitization
  assert.equal(slider.value, '2.8');
  assert.deepEqual(events.splice(0), ['change reverbSize 2.8', 'input reverbSize 2.8']);
  assert.equal(sliderInputs, 2, 'only the two moves on the slider itself');
});
