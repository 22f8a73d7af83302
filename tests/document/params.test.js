// SPDX-License-Identifier: GPL-3.0-or-later
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { PARAM_BY_ID, PARAMS, readParam, sanitizeRangeValue, writeParam } from '../../document/engine/params.js';
import { fakeEnvironment } from './fake-env.js';

test('range sanitization stores the nearest grid point as the shortest decimal', () => {
  const cases = [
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
  for (const [id, written, stored] of cases) {
    assert.equal(sanitizeRangeValue(written, PARAM_BY_ID[id]), stored, `${id} ← ${String(written)}`);
  }
});

test('the table keeps every default on its grid, and reads and writes go through the slider text', () => {
  for (const param of PARAMS) assert.equal(sanitizeRangeValue(param.def, param), param.def, param.id);
  const env = fakeEnvironment();
  const slider = env.byId('reverbSize');
  let inputs = 0;
  slider.addEventListener('input', () => { inputs += 1; });
  writeParam('reverbSize', 2.25);
  assert.equal(slider.value, '2.3');
  assert.equal(readParam('reverbSize'), 2.3);
  assert.equal(inputs, 0, 'a script write raises no input event');
});
