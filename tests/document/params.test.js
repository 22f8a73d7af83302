import { test } from 'node:test';
import assert from 'node:assert/strict';
import { PARAM_BY_ID, sanitizeRangeValue } from '../../document/engine/params.js';

test('range sanitization stores the nearest grid point as the shortest decimal', () => {
  const cases = [
    ['reverbSize', '2.37', '2.4'],
    ['reverbSize', 2.25, '2.3'],
    ['reverbSize', 0.3, '0.5'],
    ['lfoRate', 7.5, '8'],
    ['lfoRate', '7.49', '7'],
    ['lfoRate', 60, '50'],
    ['freq', '4000.4', '4000'],
    ['freq', 'not a number', '2010'],
    ['filterCutoff', '', '10030'],
    ['lfoAmp', -3, '0'],
    ['lfoAmp', '1.234', '1.23'],
    ['reverbFeedback', 'x', '0.48'],
    ['freq', NaN, '2010'],
    ['freq', 1e21, '4000'],
  ];
  for (const [id, written, stored] of cases) {
    assert.equal(sanitizeRangeValue(written, PARAM_BY_ID[id]), stored, `${id} ← ${written}`);
  }
});
