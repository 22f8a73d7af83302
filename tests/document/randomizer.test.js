// SPDX-License-Identifier: GPL-3.0-or-later
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { registerPanelHandlers } from '../../document/ui/panel.js';
import { fakeEnvironment } from './fake_env.js';
import { platform } from '../../document/platform.js';
import { state } from '../../document/state.js';
import { attractorStep } from '../../document/modulation/attractors.js';
import {
  gradualTargets, interpolateValue, randomTargets, registerRandomizerHandlers, writeRandomizeButtonText,
} from '../../document/modulation/randomizer.js';

const SOUND = ['freq', 'modDepth', 'lfoRate', 'lfoAmp', 'filterCutoff', 'distortion', 'reverbFeedback', 'reverbSize'];
const DEFAULTS = {
  freq: 440, modDepth: 500, lfoRate: 5, lfoAmp: 0.5, filterCutoff: 1000, distortion: 0.2, reverbFeedback: 0.5, reverbSize: 2,
};
const NO_CHANGE = (n) => Array(n).fill(0.1); // one draw per parameter, none above one half

/**
 * A fresh document with the randomizer's handlers and the Lorenz selection.
 * No voice graph is built: `updateParams` then applies nothing to audio nodes
 * but still refreshes `manualValues`, which is what the randomizer reads.
 */
function page() {
  const env = fakeEnvironment();
  env.byId('attractorSelect').value = 'lorenz';
  registerRandomizerHandlers();
  env.sliders = () => Object.fromEntries(SOUND.map((id) => [id, Number(env.byId(id).value)]));
  env.setSlider = (id, value) => {
    env.byId(id).value = String(value);
    env.byId(id).dispatch('input');
  };
  return env;
}

const near = (actual, expected, what, tolerance = 1e-9) =>
  assert.ok(Math.abs(actual - expected) <= tolerance, `${what}: ${actual} is not ${expected}`);

test('interpolateValue follows the cosine from start to end', () => {
  for (const [t, expected] of [[0, 10], [0.5, 15], [1, 20], [1 / 3, 12.5], [2 / 3, 17.5]]) {
    near(interpolateValue(10, 20, t), expected, `t=${t}`);
  }
  assert.equal(interpolateValue(7, 3, 0), 7);
});

test('random mode: one draw decides (only above one half), a second gives the offset, clamped per mode', () => {
  // [parameter, manual value, draws, target]
  const cases = [
    ['freq', 440, [0.75, 0.75], 490],
    ['freq', 440, [0.5], 440],
    ['freq', 440, [0.5000001, 0], 340],
    ['freq', 30, [0.9, 0], 20],
    ['modDepth', 500, [0.6, 0.25], 465],
    ['modDepth', 1990, [0.6, 0.99], 2000],
    ['lfoRate', 5, [0.99, 0], 4],
    ['lfoRate', 49.5, [0.99, 0.99], 50],
    ['lfoAmp', 0.05, [0.7, 0], 0],
    ['lfoAmp', 1, [0.7, 0.75], 1.05],
    ['filterCutoff', 10000, [0.51, 0.5], 5000],
    ['filterCutoff', 150, [0.51, 0], 100],
    ['distortion', 1.99, [0.8, 0.99], 2],
    ['distortion', 0.2, [0.8, 0], 0.15],
    ['reverbFeedback', 0.93, [0.6, 0.9], 0.95],
    ['reverbFeedback', 0.5, [0.6, 0.25], 0.475],
    ['reverbSize', 2, [0.6, 0], 1.75],
    ['reverbSize', 0.6, [0.6, 0], 0.5],
  ];
  for (const [id, manualValue, draws, target] of cases) {
    const queue = [...draws];
    const manual = { ...DEFAULTS, [id]: manualValue };
    const targets = randomTargets(manual, (p) => p === id, true, () => queue.shift());
    near(targets[id], target, `${id} from ${manualValue} with ${draws}`);
    assert.equal(queue.length, 0, `${id}: every draw used`);
    for (const other of SOUND.filter((p) => p !== id)) assert.equal(targets[other], manual[other]);
  }
});

test('random mode draws in table order and draws nothing for unchecked or excluded parameters', () => {
  const manual = { ...DEFAULTS };
  // All checked, reverb included: sixteen draws when every parameter changes.
  const all = [];
  const targets = randomTargets(manual, () => true, true, () => { all.push(all.length); return 0.75; });
  assert.equal(all.length, 16);
  assert.equal(targets.freq, 490);
  // Reverb excluded: six parameters decide; reverb keeps its manual values, checkboxes or not.
  const drawn = [];
  const excluded = randomTargets(manual, () => true, false, () => { drawn.push(1); return 0.9; });
  assert.equal(drawn.length, 12);
  assert.equal(excluded.reverbFeedback, 0.5);
  assert.equal(excluded.reverbSize, 2);
  // Only lfoAmp unchecked: the draw order shifts past it, so filterCutoff gets lfoAmp's old draws.
  const queue = [0.9, 0.5, 0.1, 0.1, 0.9, 0.75, 0.1, 0.1, 0.1];
  const skip = randomTargets(manual, (p) => p !== 'lfoAmp', true, () => queue.shift());
  assert.deepEqual(queue, []);
  assert.equal(skip.freq, 440);
  assert.equal(skip.filterCutoff, 1050);
  assert.equal(skip.lfoAmp, 0.5);
});

test('gradual mode: targets from the attractor x and y, clamped to the gradual ranges', () => {
  // Closed forms of the offsets, written independently of the computed form.
  const offsets = (x, y) => ({
    freq: (199 / 3) * x - 5,
    modDepth: (70 / 3) * y,
    lfoRate: 0.52 * x,
    lfoAmp: Math.sin(x) + 1,
    filterCutoff: 18 * y,
    distortion: 0.4 * (Math.sin(y) + 1),
    reverbFeedback: 0.2375 * Math.cos(x),
    reverbSize: 1.125 * Math.sin(y),
  });
  // [x, y, manual overrides, expected overrides (else manual + offset)]
  const cases = [
    [0, 0, {}, { freq: 435, modDepth: 500, lfoRate: 5, lfoAmp: 1.5, distortion: 0.6, reverbFeedback: 0.7375 }],
    [15, -15, {}, {}],
    [-7.3, 4.2, {}, {}],
    [15, 0, { freq: 3990, lfoRate: 30, lfoAmp: 1.8, distortion: 1.5 }, { freq: 4000, lfoRate: 20, lfoAmp: 2, distortion: 1 }],
    [0, 0, { reverbFeedback: 0.9 }, { reverbFeedback: 0.95 }],
    [-15, 15, { lfoRate: 0.2, filterCutoff: 10000, reverbSize: 4.9 }, { lfoRate: 0.5, filterCutoff: 5000, reverbSize: 5 }],
    [0, -15, { filterCutoff: 80, modDepth: 100 }, { filterCutoff: 100, modDepth: 0 }],
  ];
  const ranges = {
    freq: [20, 4000], modDepth: [0, 2000], lfoRate: [0.5, 20], lfoAmp: [0, 2],
    filterCutoff: [100, 5000], distortion: [0, 1], reverbFeedback: [0, 0.95], reverbSize: [0.5, 5],
  };
  for (const [x, y, overrides, expectedOverrides] of cases) {
    const manual = { ...DEFAULTS, ...overrides };
    const targets = gradualTargets({ x, y, z: 99 }, manual, () => true, true);
    const off = offsets(x, y);
    for (const id of SOUND) {
      const [lo, hi] = ranges[id];
      const free = Math.max(lo, Math.min(hi, manual[id] + off[id]));
      const expected = id in expectedOverrides ? expectedOverrides[id] : free;
      near(targets[id], expected, `(${x}, ${y}) ${id}`);
    }
  }
  // Unchecked parameters and excluded reverb keep their manual values.
  const partial = gradualTargets({ x: 3, y: 3 }, DEFAULTS, (p) => p !== 'freq' && p !== 'lfoAmp', false);
  for (const id of ['freq', 'lfoAmp', 'reverbFeedback', 'reverbSize']) assert.equal(partial[id], DEFAULTS[id], id);
  assert.notEqual(partial.modDepth, DEFAULTS.modDepth);
});

test('steps a third of an interval apart move 25 then 56.25 of 100, and the step reaching 1 lands on the targets, then retargets', () => {
  const env = page();
  env.setSlider('randomInterval', '0.06'); // 20 ms steps are exact thirds
  env.now = 1000;
  // Start, long after the document's start: the press retargets (freq and
  // modDepth get targets 100 and 70 below), and its first step, which counts
  // from the press, moves nothing and does not retarget again.
  env.queueRandom(0.9, 0, 0.9, 0, ...NO_CHANGE(6));
  env.byId('randomizeToggle').click();
  assert.deepEqual(env.sliders(), DEFAULTS);
  assert.equal(state.transitionProgress, 0);
  assert.equal(env.pendingFrames, 1);

  env.frame(1020); // progress 1/3, mu 0.25
  assert.equal(env.sliders().freq, 415);
  assert.equal(env.sliders().modDepth, 483); // 482.5 on the whole-number grid, ties up
  env.frame(1040); // progress 2/3, mu 0.75: 415 − 75 × 0.75
  assert.equal(env.sliders().freq, 359); // 358.75
  assert.equal(env.sliders().modDepth, 443); // 483 − 53 × 0.75 = 443.25
  // Progress reaches exactly 1: the sliders land on their targets, and the
  // retarget starts from there (freq +98 → 438).
  env.queueRandom(0.9, 0.99, ...NO_CHANGE(7));
  env.frame(1060);
  assert.deepEqual(env.sliders(), { ...DEFAULTS, freq: 340, modDepth: 430 });
  assert.equal(state.manualValues.freq, 340);
  assert.equal(state.targetParams.freq, 438);
  assert.equal(state.transitionProgress, 0);
  assert.equal(env.pendingFrames, 1);
  // The randomizer wrote no readout.
  assert.equal(env.byId('reverbSizeValue').textContent, '');
  assert.equal(env.byId('reverbFeedbackValue').textContent, '');
});

test('frames further apart than the interval still move the sliders, every step to its targets', () => {
  const env = page();
  env.now = 1000; // 50 ms interval, frames every 200 ms (a slow renderer)
  env.queueRandom(0.9, 0, ...NO_CHANGE(7)); // the press: freq 100 down
  env.byId('randomizeToggle').click();
  env.queueRandom(0.9, 1 - 1e-9, ...NO_CHANGE(7)); // the next retarget: freq up by just under 100
  env.frame(1200);
  assert.equal(env.sliders().freq, 340);
  env.queueRandom(...NO_CHANGE(8));
  env.frame(1400);
  assert.equal(env.sliders().freq, 440);
  assert.equal(env.pendingFrames, 1);
});

test('a start glides from where the sliders stand: nothing jumps in gradual mode at a 5 s interval', () => {
  const env = page();
  env.byId('modeToggle').click(); // gradual mode
  env.setSlider('randomInterval', '5');
  env.now = 60000; // long after the document's start
  env.byId('randomizeToggle').click();
  assert.deepEqual(env.sliders(), DEFAULTS, 'the first step moves nothing');
  const targets = { ...state.targetParams };
  const moved = (id) => Math.abs(env.sliders()[id] - DEFAULTS[id]);
  env.frame(60016);
  for (const id of SOUND) {
    // One 16 ms frame of a 5 s cosine glide covers about 0.003% of the way.
    assert.ok(moved(id) <= Math.abs(targets[id] - DEFAULTS[id]) * 0.01 + 0.01, `${id} jumped`);
  }
  for (let at = 60032; at <= 62500; at += 16) env.frame(at);
  const halfway = env.sliders();
  assert.ok(SOUND.some((id) => halfway[id] !== DEFAULTS[id]), 'the glide moves by half the interval');
});

test('a restart after a long pause retargets once and moves nothing at first; gradual mode steps the attractor once a start', () => {
  const env = page();
  env.byId('modeToggle').click(); // gradual mode, attractor reset
  env.now = 1000;
  env.byId('randomizeToggle').click();
  const oneStep = attractorStep('lorenz', { x: 0.1, y: 0.1, z: 0.1 });
  assert.deepEqual(state.attractorState1, oneStep);
  assert.deepEqual(env.sliders(), DEFAULTS);
  env.frame(1016);
  env.frame(1033);
  env.byId('randomizeToggle').click(); // stop
  env.frame(1050); // the pending step ends the loop
  assert.equal(env.pendingFrames, 0);
  const stopped = env.sliders();
  env.frame(1066);
  assert.deepEqual(env.sliders(), stopped, 'nothing moves while stopped');

  env.now = 9000;
  env.byId('randomizeToggle').click();
  assert.deepEqual(state.attractorState1, attractorStep('lorenz', oneStep));
  assert.deepEqual(env.sliders(), stopped);
  assert.equal(state.transitionProgress, 0);
  assert.equal(state.lastAttractorUpdate, 9000);

  // Random mode spends one round of draws the same way.
  const random = page();
  random.now = 5000;
  random.queueRandom(...NO_CHANGE(8));
  random.byId('randomizeToggle').click();
  assert.deepEqual(random.sliders(), DEFAULTS);
  assert.throws(() => platform.random(), /no more random draws/);
});

test('one transition loop at most: stop and start within a frame carries on the pending step', () => {
  const env = page();
  env.byId('modeToggle').click(); // gradual: no draws needed
  env.now = 100;
  env.byId('randomizeToggle').click();
  assert.equal(env.pendingFrames, 1);
  env.byId('randomizeToggle').click();
  env.byId('randomizeToggle').click();
  assert.equal(env.pendingFrames, 1);
  for (const at of [116, 132, 148]) {
    env.frame(at);
    assert.equal(env.pendingFrames, 1);
    assert.equal(state.lastAttractorUpdate, at);
  }
  env.byId('randomizeToggle').click();
  assert.equal(state.transitionProgress, 0);
  env.frame(164);
  assert.equal(env.pendingFrames, 0);
  assert.equal(state.lastAttractorUpdate, 148, 'the ending step does nothing');
});

test('button texts: composed forms, the load-time span, and reverb inclusion', () => {
  const env = page();
  registerPanelHandlers(); // the interval's readout
  const button = env.byId('randomizeToggle');
  button.textContent = 'Randomize Every ';
  env.byId('randomToggleText').textContent = '50ms';
  // Before any composed label, an interval move updates only the span and the readout.
  env.setSlider('randomInterval', '1.25');
  assert.equal(env.byId('randomToggleText').textContent, '1.3s');
  assert.equal(env.byId('randomIntervalValue').textContent, '1.3s');
  assert.equal(button.textContent, 'Randomize Every ');

  env.byId('modeToggle').click();
  assert.equal(env.byId('modeToggle').textContent, 'Switch to Random Mode');
  assert.equal(button.textContent, 'Gradual Every 1.3s');
  const steps = [
    [() => button.click(), 'Stop Gradual Every 1.3s'],
    [() => env.setSlider('randomInterval', '0.02'), 'Stop Gradual Every 20ms'],
    [() => env.byId('modeToggle').click(), 'Stop Random Every 20ms'],
    [() => env.setSlider('randomInterval', '5'), 'Stop Random Every 5.0s'],
    [() => button.click(), 'Random Every 5.0s'],
    [() => env.setSlider('randomInterval', '0.99'), 'Random Every 990ms'],
  ];
  env.queueRandom(...Array(40).fill(0.1));
  for (const [act, text] of steps) {
    act();
    assert.equal(button.textContent, text);
  }
  assert.equal(env.byId('modeToggle').textContent, 'Switch to Gradual Mode');

  // The stopped form other subsystems write after clearing the flag.
  button.click();
  state.isRandomizing = false;
  writeRandomizeButtonText();
  assert.equal(button.textContent, 'Random Every 990ms');

  const reverb = env.byId('reverbRandomToggle');
  reverb.click();
  assert.equal(reverb.textContent, 'Include Reverb in Random');
  assert.equal(state.isReverbRandomized, false);
  reverb.click();
  assert.equal(reverb.textContent, 'Exclude Reverb from Random');
});

test('while running, mode, attractor, interval and checking a checkbox retarget at once', () => {
  const cases = [
    ['mode switch', (env) => env.byId('modeToggle').click(), 0],
    ['attractor change', (env) => { env.byId('attractorSelect').value = 'chua'; env.byId('attractorSelect').dispatch('change'); }, 7],
    ['interval move', (env) => env.setSlider('randomInterval', '2'), 7],
    ['checkbox checked', (env) => { env.byId('lfoAmpRandom').checked = true; env.byId('lfoAmpRandom').dispatch('change'); }, 8],
  ];
  for (const [what, act, draws] of cases) {
    const env = page();
    env.byId('lfoAmpRandom').checked = false;
    env.now = 1000;
    env.queueRandom(...NO_CHANGE(7)); // the press retargets once
    env.byId('randomizeToggle').click();
    env.frame(1010);
    assert.ok(state.transitionProgress > 0, what);
    env.queueRandom(...NO_CHANGE(draws));
    act(env);
    assert.equal(state.transitionProgress, 0, what);
    assert.throws(() => platform.random(), /no more random draws/, `${what}: all draws used`);
    assert.equal(state.transitionDuration, Number(env.byId('randomInterval').value) * 1000, what);
  }
});

test('while stopped, mode and attractor changes reset the attractor and move nothing', () => {
  const env = page();
  env.byId('modeToggle').click();
  env.now = 1000;
  env.byId('randomizeToggle').click();
  env.byId('randomizeToggle').click();
  env.frame(1016);
  assert.notDeepEqual(state.attractorState1, { x: 0.1, y: 0.1, z: 0.1 });
  const sliders = env.sliders();
  env.byId('attractorSelect').value = 'chua';
  env.byId('attractorSelect').dispatch('change');
  assert.deepEqual(state.attractorState1, { x: 0.1, y: 0.1, z: 0.1 });
  // Lorenz → Chua → Lorenz restarts Lorenz from the start point.
  env.byId('attractorSelect').value = 'lorenz';
  env.byId('attractorSelect').dispatch('change');
  assert.deepEqual(state.attractorState1, { x: 0.1, y: 0.1, z: 0.1 });
  env.byId('modeToggle').click();
  assert.deepEqual(state.attractorState1, { x: 0.1, y: 0.1, z: 0.1 });
  env.setSlider('randomInterval', '1');
  assert.deepEqual(env.sliders(), sliders);
  assert.equal(env.pendingFrames, 0);
});

test('unchecking pins a slider and excluding reverb stops its writes, from the next step on', () => {
  const env = page();
  env.byId('modeToggle').click(); // gradual: every checked parameter gets a target
  env.now = 1000;
  env.byId('randomizeToggle').click();
  env.setSlider('randomInterval', '5'); // a long transition, retargeted at once
  env.frame(2000);
  const mid = env.sliders();
  assert.notEqual(mid.lfoAmp, DEFAULTS.lfoAmp, 'lfoAmp moves while checked');

  env.byId('lfoAmpRandom').checked = false;
  env.byId('lfoAmpRandom').dispatch('change');
  assert.equal(env.sliders().lfoAmp, mid.lfoAmp);
  assert.equal(state.manualValues.lfoAmp, mid.lfoAmp);
  env.byId('reverbRandomToggle').click(); // exclude
  env.frame(3000);
  env.frame(4000);
  const later = env.sliders();
  assert.equal(later.lfoAmp, mid.lfoAmp);
  assert.equal(later.reverbSize, mid.reverbSize);
  assert.equal(later.reverbFeedback, mid.reverbFeedback);
  assert.notEqual(later.distortion, mid.distortion, 'the others go on moving');

  env.byId('reverbRandomToggle').click(); // include again: written from the next step, toward the current targets
  env.frame(4500);
  assert.notEqual(env.sliders().reverbFeedback, mid.reverbFeedback);
  assert.equal(env.byId('reverbFeedbackValue').textContent, '');
});
