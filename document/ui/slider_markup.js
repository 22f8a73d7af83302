// SPDX-License-Identifier: GPL-3.0-or-later
// The panel's slider blocks, written from the parameter table at build time
// (document/build.mjs fills each `<!--VORNIX:SLIDER id-->` of index.html), so
// that every range, step, default and tooltip range has the table as its one
// source and the first paint is the finished markup.

import { PARAMS, PARAM_BY_ID } from '../engine/params.js';
import { intervalText } from '../engine/format.js';

/** The LFO shapes by slider value; the shape readout shows these. */
export const SHAPE_NAMES = ['Sine', 'Square', 'Sample & Hold'];

/**
 * How each slider is shown: its title, the readout after it (with the text
 * it starts with and what follows it), the randomizer checkbox's words, and
 * the tooltip, written from the parameter's range texts.
 */
const SLIDER_VIEWS = {
  freq: { title: 'Frequency', random: 'Frequency Random', tip: (p) => `Base frequency (${p.min}-${p.max} Hz)` },
  modDepth: { title: 'Mod Depth', random: 'Mod Depth Random', tip: (p) => `Modulation depth (${p.min}-${p.max} Hz)` },
  filterCutoff: { title: 'Filter Cutoff', random: 'Fc Random', tip: (p) => `Low-pass filter cutoff (${p.min}-${p.max} Hz)` },
  randomInterval: {
    title: 'Random Interval', readout: (p) => intervalText(p.def), unit: '',
    tip: (p) => `Randomization interval (${intervalText(p.min)}-${p.max}s)`,
  },
  lfoRate: { title: 'LFO Rate', random: 'LFO Rate Random', tip: (p) => `LFO rate (${p.min}-${p.max} Hz)` },
  lfoAmp: { title: 'LFO Amp', random: 'LFO Amp Random', tip: (p) => `LFO amplitude (${p.min}-${p.max})` },
  sensorSensitivity: {
    title: 'Sensor Sensitivity', readout: (p) => p.def, unit: 'x',
    tip: (p) => `Sensor sensitivity (${p.min}x-${p.max}x)`,
  },
  lfoShape: {
    title: 'LFO Shape', readout: (p) => SHAPE_NAMES[p.defaultValue], unit: '',
    tip: () => `Select LFO waveform (${SHAPE_NAMES.map((name, value) => `${value}=${name}`).join(', ')})`,
  },
  distortion: { title: 'Distortion', random: 'Distortion Random', tip: (p) => `Distortion amount (${p.min}-${p.max})` },
  reverbSize: {
    title: 'Reverb Size', readout: (p) => p.def, unit: 's', random: 'Reverb Size Random',
    tip: (p) => `Reverb size (${p.min}-${p.max}s)`,
  },
  reverbFeedback: {
    title: 'Reverb Feedback', readout: (p) => p.def, unit: '', random: 'Reverb Feedback Random',
    tip: (p) => `Reverb feedback (${p.min}-${p.max})`,
  },
  freezeThreshold: {
    title: 'Freeze Threshold', readout: (p) => p.def, unit: ' m/s²',
    tip: (p) => `Freeze trigger threshold (${p.min}-${p.max} m/s²)`,
  },
  recordDuration: {
    title: 'Record Duration', readout: (p) => p.def, unit: 's',
    tip: (p) => `Set recording duration (${p.min}-${p.max} seconds)`,
  },
};

const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' };
const escape = (text) => String(text).replace(/[&<>"]/g, (c) => ESCAPES[c]);

/** The lines of one slider's block (title, slider, randomizer checkbox), without indentation. */
export function sliderBlock(id) {
  const p = PARAM_BY_ID[id];
  const view = SLIDER_VIEWS[id];
  if (!p || !view) throw new Error(`no slider “${id}” in the parameter table`);
  const readout = view.readout
    ? `: <span id="${id}Value">${escape(view.readout(p))}</span>${escape(view.unit)}`
    : '';
  const lines = [
    `<div class="slider-container tooltip" data-tooltip="${escape(view.tip(p))}">`,
    `  <label id="${id}Title" class="block text-base font-bold">${escape(view.title)}${readout}</label>`,
    `  <input type="range" id="${id}" class="w-full" min="${p.min}" max="${p.max}" step="${p.step}" value="${p.def}" aria-labelledby="${id}Title">`,
  ];
  if (p.randomCheckbox) {
    lines.push(`  <label class="random-override-label"><input type="checkbox" id="${p.randomCheckbox}" checked> ${escape(view.random)}</label>`);
  }
  lines.push('</div>');
  return lines;
}

const MARKER = /^([ \t]*)<!--VORNIX:SLIDER (\w+)-->$/gm;

/**
 * `template` with each slider marker replaced by its block, indented as the
 * marker is. Every slider of the table must be placed exactly once.
 */
export function fillSliderMarkup(template) {
  const placed = [];
  const html = template.replace(MARKER, (_, indent, id) => {
    placed.push(id);
    return sliderBlock(id).map((line) => indent + line).join('\n');
  });
  for (const { id } of PARAMS) {
    const count = placed.filter((each) => each === id).length;
    if (count !== 1) throw new Error(`the slider “${id}” is placed ${count} times in the page`);
  }
  return html;
}
