// SPDX-License-Identifier: GPL-3.0-or-later
// Readout formats, the panel's slider input handlers, and the slider markup.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { fakeEnvironment } from './fake_env.js';
import { state } from '../../document/state.js';
import { writeParam } from '../../document/engine/param_model.js';
import { formatFixed, intervalText } from '../../document/engine/format.js';
import { registerPanelHandlers, showLfoShape } from '../../document/ui/panel.js';
import { onParamsApplied } from '../../document/engine/voice.js';
import { PARAMS } from '../../document/engine/params.js';
import { fillSliderMarkup } from '../../document/ui/slider_markup.js';

test('fixed decimals round the stored decimal, halves to the larger', () => {
  for (const [value, decimals, text] of [
    [1.25, 1, '1.3'], [1.15, 1, '1.2'], [1.149, 1, '1.1'], [2, 1, '2.0'], [0.5, 2, '0.50'], [0.05, 2, '0.05'],
    [0.955, 2, '0.96'], [18, 1, '18.0'], [0, 1, '0.0'], [1e21, 1, '1000000000000000000000.0'],
    [1e-7, 2, '0.00'], [-1.25, 1, '-1.2'], [-0.04, 1, '0.0'], ['2.3', 1, '2.3'],
  ]) {
    assert.equal(formatFixed(value, decimals), text, `${value} with ${decimals}`);
  }
});

test('interval text: whole milliseconds below 1 s, else one decimal and s', () => {
  for (const [seconds, text] of [
    [0.05, '50ms'], [0.02, '20ms'], [0.99, '990ms'], [0.0125, '13ms'], [0.29, '290ms'],
    [1, '1.0s'], [1.25, '1.3s'], [1.15, '1.2s'], [5, '5.0s'],
  ]) {
    assert.equal(intervalText(seconds), text, String(seconds));
  }
});

test('slider moves refresh their readouts with fixed decimals and apply the sound sliders', () => {
  const env = fakeEnvironment();
  onParamsApplied(showLfoShape); // as the start sequence wires it
  registerPanelHandlers();
  for (const [slider, readout, value, text, applied] of [
    ['reverbFeedback', 'reverbFeedbackValue', '0.5', '0.50', true],
    ['reverbSize', 'reverbSizeValue', '2', '2.0', true],
    ['sensorSensitivity', 'sensorSensitivityValue', '1', '1.0', false],
    ['freezeThreshold', 'freezeThresholdValue', '18', '18.0', false],
    ['recordDuration', 'recordDurationValue', '1.3', '1.3', false],
    ['randomInterval', 'randomIntervalValue', '1.25', '1.3s', false],
    ['lfoShape', 'lfoShapeValue', '2', 'Sample & Hold', true],
    ['freq', null, '880', null, true],
  ]) {
    writeParam(slider, value);
    state.manualValues = {};
    env.byId(slider).dispatch('input');
    if (readout) assert.equal(env.byId(readout).textContent, text, slider);
    assert.equal('freq' in state.manualValues, applied, `${slider} ${applied ? 'applies' : 'does not apply'} the parameters`);
  }
  assert.equal(state.manualValues.freq, 880);
});

test('the page places every slider of the table once, written from its row; a slider missing or twice stops the build', () => {
  const template = readFileSync(new URL('../../document/index.html', import.meta.url), 'utf8');
  const html = fillSliderMarkup(template);
  for (const p of PARAMS) {
    const sliders = html.match(new RegExp(`<input type="range" id="${p.id}" [^>]*>`, 'g')) ?? [];
    assert.equal(sliders.length, 1, p.id);
    for (const [name, value] of [['min', p.min], ['max', p.max], ['step', p.step], ['value', p.def]]) {
      assert.match(sliders[0], new RegExp(` ${name}="${value}"`), `${p.id} ${name}`);
    }
  }
  assert.doesNotMatch(html, /VORNIX:SLIDER/);
  for (const [broken, problem] of [
    [template.replace('<!--VORNIX:SLIDER lfoAmp-->', ''), /“lfoAmp” is placed 0 times/],
    [template.replace('<!--VORNIX:SLIDER freq-->', '<!--VORNIX:SLIDER freq-->\n<!--VORNIX:SLIDER freq-->'), /“freq” is placed 2 times/],
    [template.replace('<!--VORNIX:SLIDER freq-->', '<!--VORNIX:SLIDER pitch-->'), /no slider “pitch”/],
  ]) {
    assert.throws(() => fillSliderMarkup(broken), problem);
  }
});
