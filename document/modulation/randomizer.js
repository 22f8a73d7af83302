// SPDX-License-Identifier: GPL-3.0-or-later
// The randomizer: random and gradual (attractor-steered) walks of the sound parameters.
//
// A retarget (`setTargetParams`) gives each of the eight sound parameters a
// target offset from `manualValues`, the values last applied; the transition
// loop then glides each randomized slider toward its target once per display
// frame and retargets whenever one random interval has elapsed.

import { platform } from '../platform.js';
import { requestStep } from './steps.js';
import { state } from '../state.js';
import { PARAM_BY_ID } from '../engine/params.js';
import { onParamInput, readParam, writeParam } from '../engine/param_model.js';
import { updateParams } from '../engine/voice.js';
import { formatFixed, intervalText } from '../engine/format.js';
import { resetAttractor, updateAttractor } from './attractors.js';

const clamp = (v, lo, hi) => Math.max(lo, Math.min(hi, v));

const REVERB_PARAMS = new Set(['reverbFeedback', 'reverbSize']);

/**
 * How each parameter's target is made, in the order targets are computed (and
 * random numbers drawn) and sliders are written. `gradual(x, y)` and
 * `random(draw)` give the offset added to the manual value; the result is then
 * clamped to the mode's range, which is not always the slider's range.
 */
export const TARGET_TABLE = [
  {
    id: 'freq',
    gradual: (x) => ((x + 15) / 30 * 3980 - 2000) * 0.5, gradualRange: [20, 4000],
    random: (d) => d * 200 - 100, randomRange: [20, 4000],
  },
  {
    id: 'modDepth',
    gradual: (x, y) => ((y + 15) / 30 * 2000 * 0.7 - 700) * 0.5, gradualRange: [0, 2000],
    random: (d) => (d * 200 - 100) * 0.7, randomRange: [0, 2000],
  },
  {
    id: 'lfoRate',
    gradual: (x) => ((x + 15) / 30 * 19.5 - 9.75) * 0.8, gradualRange: [0.5, 20],
    random: (d) => (d * 5 - 2.5) * 0.4, randomRange: [0, 50],
  },
  {
    id: 'lfoAmp',
    gradual: (x) => (Math.sin(x) + 1) / 2 * 2, gradualRange: [0, 2],
    random: (d) => d * 0.2 - 0.1, randomRange: [0, 2],
  },
  {
    id: 'filterCutoff',
    gradual: (x, y) => ((y + 15) / 30 * 900 - 450) * 0.6, gradualRange: [100, 5000],
    random: (d) => d * 200 - 100, randomRange: [100, 5000],
  },
  {
    id: 'distortion',
    gradual: (x, y) => (Math.sin(y) + 1) / 2 * 0.8, gradualRange: [0, 1],
    random: (d) => (d * 0.2 - 0.1) * 0.5, randomRange: [0, 2],
  },
  {
    id: 'reverbFeedback',
    gradual: (x) => (((Math.cos(x) + 1) / 2 * 0.95) - 0.475) * 0.5, gradualRange: [0, 0.95],
    random: (d) => d * 0.1 - 0.05, randomRange: [0, 0.95],
  },
  {
    id: 'reverbSize',
    gradual: (x, y) => (((Math.sin(y) + 1) / 2 * 4.5 + 0.5) - 2.75) * 0.5, gradualRange: [0.5, 5],
    random: (d) => d * 0.5 - 0.25, randomRange: [0.5, 5],
  },
];

/** The randomized parameters in the order the transition loop writes them. */
export const RANDOMIZED_PARAMS = TARGET_TABLE.map((row) => row.id);

/**
 * Gradual-mode targets from the attractor's `x` and `y`. `isChecked(id)` says
 * whether a parameter takes part; with `includeReverb` false both reverb
 * targets are their manual values whatever their checkboxes say.
 */
export function gradualTargets({ x, y }, manual, isChecked, includeReverb) {
  const targets = {};
  for (const { id, gradual, gradualRange: [lo, hi] } of TARGET_TABLE) {
    const takesPart = REVERB_PARAMS.has(id) ? includeReverb && isChecked(id) : isChecked(id);
    targets[id] = takesPart ? clamp(manual[id] + gradual(x, y), lo, hi) : manual[id];
  }
  return targets;
}

/**
 * Random-mode targets: for each taking part, in table order, one draw decides
 * (a change only above one half) and a second gives the offset. Excluded
 * reverb parameters draw nothing.
 */
export function randomTargets(manual, isChecked, includeReverb, draw) {
  const targets = {};
  for (const { id, random, randomRange: [lo, hi] } of TARGET_TABLE) {
    targets[id] = manual[id];
    if (REVERB_PARAMS.has(id) && !includeReverb) continue;
    if (!isChecked(id)) continue;
    if (draw() > 0.5) targets[id] = clamp(manual[id] + random(draw()), lo, hi);
  }
  return targets;
}

/** Cosine interpolation: t = 0 gives start, 0.5 the midpoint, 1 gives end. */
export function interpolateValue(start, end, t) {
  const mu = (1 - Math.cos(t * Math.PI)) / 2;
  return start + (end - start) * mu;
}

const isChecked = (id) => Boolean(platform.byId(PARAM_BY_ID[id].randomCheckbox).checked);

/**
 * Retarget: steps the selected attractor (in both modes), sets all eight
 * targets, and starts a new transition of one random interval.
 */
export function setTargetParams() {
  updateAttractor(platform.byId('attractorSelect').value);
  const manual = state.manualValues;
  state.targetParams = state.isGradualMode
    ? gradualTargets(state.attractorState1, manual, isChecked, state.isReverbRandomized)
    : randomTargets(manual, isChecked, state.isReverbRandomized, platform.random);
  state.transitionProgress = 0;
  state.transitionDuration = readParam('randomInterval') * 1000;
}

/** Writes every randomized slider `mu` of the way from where it stands to its target. */
function moveTowardTargets(mu) {
  for (const id of RANDOMIZED_PARAMS) {
    if (REVERB_PARAMS.has(id) && !state.isReverbRandomized) continue;
    if (!isChecked(id)) continue;
    const value = interpolateValue(readParam(id), state.targetParams[id], mu);
    writeParam(id, formatFixed(value, 2));
  }
}

/**
 * One step of the transition loop. Progress sums the clock gaps between steps.
 * The step on which it reaches 1 finishes the running transition (every
 * randomized slider reaches its target) and then retargets from there, so
 * the sliders move at any frame rate, also when frames come further apart
 * than the random interval. Writes no readout.
 */
export function smoothTransition() {
  if (!state.isRandomizing) {
    state.transitionProgress = 0;
    return;
  }
  const now = platform.now();
  state.transitionProgress += (now - state.lastAttractorUpdate) / state.transitionDuration;
  if (state.transitionProgress >= 1) {
    moveTowardTargets(1);
    // Applied before the retarget, so the new targets are offsets from the
    // values just reached.
    updateParams();
    state.transitionProgress = 0;
    setTargetParams();
  } else {
    moveTowardTargets(state.transitionProgress);
    updateParams();
  }
  state.lastAttractorUpdate = now;
  // Re-requesting at the end of each step keeps this loop's place in the
  // frame's callback order, which is the order the loops were started.
  if (!state.transitionStepPending) {
    state.transitionStepPending = true;
    requestStep(transitionFrame);
  }
}

function transitionFrame() {
  state.transitionStepPending = false;
  smoothTransition();
}

/**
 * Starts the transition loop unless a step of it is still pending. A new loop
 * counts its time from now, not from the last step of an earlier run, so its
 * first transition starts from where the sliders stand and glides like every
 * other.
 */
function startTransitionLoop() {
  if (state.transitionStepPending) return;
  state.lastAttractorUpdate = platform.now();
  smoothTransition();
}

/**
 * The randomize button's composed text for the current state, e.g.
 * "Stop Gradual Every 1.0s" or "Random Every 50ms".
 */
export function randomizeButtonText() {
  return `${state.isRandomizing ? 'Stop ' : ''}${state.isGradualMode ? 'Gradual' : 'Random'} Every ${intervalText(readParam('randomInterval'))}`;
}

/**
 * Replaces the randomize button's whole text with the composed form for the
 * current state (running or stopped, mode, interval). Other subsystems that
 * stop the randomizer call this after clearing `isRandomizing`.
 */
export function writeRandomizeButtonText() {
  platform.byId('randomizeToggle').textContent = randomizeButtonText();
  state.randomizeLabelComposed = true;
}

/**
 * Stops a running randomizer and relabels its button (another control took
 * over the sliders); its transition loop ends at its next frame.
 */
export function stopRandomizer() {
  if (!state.isRandomizing) return;
  state.isRandomizing = false;
  state.transitionProgress = 0;
  writeRandomizeButtonText();
}

export function toggleRandomize() {
  state.isRandomizing = !state.isRandomizing;
  writeRandomizeButtonText();
  if (state.isRandomizing) {
    setTargetParams();
    startTransitionLoop();
  } else {
    // The pending step ends the loop on the next frame.
    state.transitionProgress = 0;
  }
}

export function toggleMode() {
  state.isGradualMode = !state.isGradualMode;
  resetAttractor();
  platform.byId('modeToggle').textContent = `Switch to ${state.isGradualMode ? 'Random' : 'Gradual'} Mode`;
  writeRandomizeButtonText();
  if (state.isRandomizing) setTargetParams();
}

export function toggleReverbRandom() {
  state.isReverbRandomized = !state.isReverbRandomized;
  platform.byId('reverbRandomToggle').textContent = state.isReverbRandomized
    ? 'Exclude Reverb from Random'
    : 'Include Reverb in Random';
}

function onAttractorChange() {
  resetAttractor();
  if (state.isRandomizing) setTargetParams();
}

function onRandomIntervalInput() {
  const seconds = readParam('randomInterval');
  const text = intervalText(seconds);
  // Until the first composed label the button holds "Randomize Every " and
  // the span; from then on the whole text is composed from the state.
  if (state.randomizeLabelComposed) {
    writeRandomizeButtonText();
  } else {
    const span = platform.byId('randomToggleText');
    if (span) span.textContent = text;
    else platform.byId('randomizeToggle').textContent = `Randomize Every ${text}`;
  }
  if (state.isRandomizing) {
    state.transitionDuration = seconds * 1000;
    setTargetParams();
  }
}

function onRandomCheckboxChange(id) {
  if (!state.isRandomizing) return;
  if (isChecked(id)) {
    setTargetParams();
  } else {
    // Pin the slider where it stands: applying it makes it the manual value,
    // so from the next retarget its target is its own value.
    writeParam(id, readParam(id));
    updateParams();
  }
}

export function registerRandomizerHandlers() {
  platform.byId('randomizeToggle').addEventListener('click', toggleRandomize);
  platform.byId('modeToggle').addEventListener('click', toggleMode);
  platform.byId('reverbRandomToggle').addEventListener('click', toggleReverbRandom);
  platform.byId('attractorSelect').addEventListener('change', onAttractorChange);
  onParamInput((id) => { if (id === 'randomInterval') onRandomIntervalInput(); });
  for (const id of RANDOMIZED_PARAMS) {
    platform.byId(PARAM_BY_ID[id].randomCheckbox).addEventListener('change', () => onRandomCheckboxChange(id));
  }
}
