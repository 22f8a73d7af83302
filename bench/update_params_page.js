// SPDX-License-Identifier: GPL-3.0-or-later
// The page side of the updateParams bench: a minimal panel with the thirteen
// sliders and the real engine, the reverb on. bench/update_params.mjs bundles
// it into a page for headless Chromium; bench/update_params_webkit.sh embeds
// the same page in the program and runs it in the real window. A press on
// "Run" (a user gesture, so that the audio context may start) runs every
// measure and writes the figures as JSON into #benchOut, and the name of the
// measure running into #benchPhase.
//
// Measures:
//   steady   the continuous sliders move every call, distortion and reverb
//            size stay put (a slider drag, or the randomizer without reverb);
//   moving   distortion and reverb size also change every call, cycling
//            through ten cached values each, calls back to back;
//   paced    one call per display frame for some seconds, every slider moving
//            and the reverb size drawn over the slider's whole range (so
//            impulses are also generated): the reverb's preparation runs in
//            the gaps. Figures for the calls, the frames, the tasks that
//            compute a distortion curve missing from its cache, the reverb's
//            tasks (by what they did), and the time from the start of a
//            reverb's preparation to its switch;
//   render   10 s of a tone rendered offline through the 5 s reverb, as one
//            plain convolver and as the live reverb (head convolver and
//            worklet tail): the audio thread's share of the work, in proportion;
//   play     the same tone played live for some seconds through nothing, then
//            each kind of reverb in turn (`play silence`, `play plain`,
//            `play reverb` in #benchPhase), for a runner that samples the
//            process's CPU time and memory.

import { platform, setPlatform } from '../document/platform.js';
import { state, initState } from '../document/state.js';
import { PARAMS } from '../document/engine/params.js';
import { writeParam } from '../document/engine/param_model.js';
import { bindParamSliders } from '../document/ui/param_sliders.js';
import {
  initAudio, updateParams, makeDistortionCurve, toggleReverb, onParamsApplied,
} from '../document/engine/voice.js';
import { showLfoShape } from '../document/ui/panel.js';
import { sendMidiMessage } from '../document/control/midi.js';
import { createReverb, generateReverbImpulse, normalizationScale } from '../document/engine/reverb.js';

// The same listeners the page wires, so each call does the page's work.
onParamsApplied(showLfoShape);
onParamsApplied(sendMidiMessage);

const options = new URLSearchParams(location.search);
const CALLS = Number(options.get('calls') ?? 10_000);
const PACED_SECONDS = Number(options.get('paced') ?? 10);
const PLAY_SECONDS = Number(options.get('play') ?? 10);

for (const p of PARAMS) {
  const input = document.createElement('input');
  Object.assign(input, { type: 'range', id: p.id, min: p.min, max: p.max, step: p.step, value: p.def });
  document.body.appendChild(input);
}
for (const id of ['lfoShapeValue', 'midiStatus', 'reverbToggle', 'oscToggle']) {
  const span = document.createElement('span');
  span.id = id;
  document.body.appendChild(span);
}
const run = document.createElement('button');
run.textContent = 'Run';
// Both hold text from the start: an empty paragraph is not in the accessible tree.
const phase = document.createElement('p');
phase.id = 'benchPhase';
phase.textContent = 'idle';
const out = document.createElement('p');
out.id = 'benchOut';
out.textContent = 'none';
document.body.append(run, phase, out);

platform.audioContext = platform.createAudioContext();
initState();
bindParamSliders();
initAudio();

const AMOUNTS = Array.from({ length: 10 }, (_, k) => (k / 10).toFixed(2));
const SIZES = Array.from({ length: 10 }, (_, k) => (0.5 + k * 0.4).toFixed(1));

function move(i, moving) {
  writeParam('freq', 200 + (i % 800));
  writeParam('modDepth', (i * 7) % 2000);
  writeParam('filterCutoff', 500 + ((i * 13) % 5000));
  writeParam('lfoRate', i % 20);
  writeParam('lfoAmp', (i % 200) / 100);
  writeParam('reverbFeedback', (i % 95) / 100);
  if (moving) {
    writeParam('distortion', AMOUNTS[i % 10]);
    writeParam('reverbSize', SIZES[i % 10]);
  }
}

function stats(times) {
  const sorted = Float64Array.from(times).sort();
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * q))] ?? 0;
  const sum = sorted.reduce((s, t) => s + t, 0);
  return {
    n: sorted.length, median: at(0.5), p99: at(0.99), max: sorted.at(-1) ?? 0, mean: sum / Math.max(1, sorted.length),
    // With a coarse clock each reading is a count of clock ticks; the mean of
    // the readings stays right, and no more than mean ÷ 1 ms of the calls can
    // take 1 ms or more.
    atLeast1ms: sorted.filter((t) => t >= 1).length, atLeast50ms: sorted.filter((t) => t >= 50).length,
  };
}

function clockResolution() {
  let smallest = Infinity;
  for (let i = 0; i < 200; i++) {
    const a = performance.now();
    let b = performance.now();
    while (b === a) b = performance.now();
    smallest = Math.min(smallest, b - a);
  }
  return smallest;
}

const wait = (ms) => new Promise((done) => setTimeout(done, ms));
const nextFrame = () => new Promise((done) => requestAnimationFrame(done));

/** Lets every preparation still queued finish. */
async function settle() {
  while (state.graph.reverb.isPreparing()) await wait(20);
}

function callsBackToBack(calls, moving) {
  const times = new Float64Array(calls);
  for (let i = 0; i < calls; i++) {
    move(i, moving);
    const t0 = performance.now();
    updateParams();
    times[i] = performance.now() - t0;
  }
  return stats(times);
}

/** One call per frame; the tasks queued by it are timed through the platform seam. */
async function paced(seconds) {
  const reverb = state.graph.reverb;
  const slices = []; // the reverb's
  const curves = []; // tasks computing a distortion curve
  const kinds = { head: [], tail: [], switch: [], other: [] }; // the reverb's tasks by what they did
  const preparations = [];
  let started = null;
  const timer = platform.setTimeout;
  const lastNode = () => reverb.job?.set.nodes.at(-1);
  setPlatform({
    setTimeout: (callback, ms) => timer(() => {
      const hadJob = reverb.job !== null;
      const before = reverb.current;
      const nodeBefore = lastNode();
      const newestCurve = [...state.distortionCache.keys()].at(-1);
      const t0 = performance.now();
      callback();
      const t1 = performance.now();
      if (ms !== 0) return;
      if ([...state.distortionCache.keys()].at(-1) !== newestCurve) {
        curves.push(t1 - t0);
        return;
      }
      slices.push(t1 - t0);
      const added = lastNode() !== nodeBefore ? lastNode() : null;
      let kind = 'other';
      if (reverb.current !== before) kind = 'switch';
      else if (added instanceof ConvolverNode) kind = 'head';
      else if (added && !(added instanceof GainNode)) kind = 'tail';
      kinds[kind].push(t1 - t0);
      if (!hadJob && reverb.job) started = t0;
      if (reverb.current !== before && started !== null) {
        preparations.push(t1 - started);
        started = reverb.job ? t1 : null;
      }
    }, ms),
  });
  const calls = [];
  const frames = [];
  let last = await nextFrame();
  const end = last + seconds * 1000;
  for (let i = 0; last < end; i++) {
    const now = await nextFrame();
    frames.push(now - last);
    last = now;
    move(i, false);
    writeParam('distortion', (Math.floor(platform.random() * 201) / 100).toFixed(2));
    writeParam('reverbSize', (0.5 + Math.floor(platform.random() * 46) / 10).toFixed(1));
    const t0 = performance.now();
    updateParams();
    calls.push(performance.now() - t0);
  }
  await settle();
  setPlatform({ setTimeout: timer });
  return {
    calls: stats(calls), curves: stats(curves), frames: stats(frames), slices: stats(slices), preparations: stats(preparations), switches: preparations.length,
    kinds: Object.fromEntries(Object.entries(kinds).map(([kind, times]) => [kind, stats(times)])),
  };
}

/** A tone from `at` seconds: offline, after the reverb's switch ramp, so both kinds hear the same. */
function tone(ctx, at) {
  const osc = ctx.createOscillator();
  osc.frequency.value = 220;
  osc.start(at);
  return osc;
}

/** Builds the 5 s reverb in `ctx` as `kind`, fed by a tone; resolves to its output node and a release. */
async function reverbOf(ctx, kind) {
  const impulse = generateReverbImpulse(5);
  const source = tone(ctx, ctx instanceof OfflineAudioContext ? 0.05 : 0);
  if (kind === 'plain') {
    const convolver = ctx.createConvolver();
    convolver.normalize = false;
    convolver.buffer = impulse;
    const scale = ctx.createGain();
    scale.gain.value = normalizationScale(impulse);
    source.connect(convolver).connect(scale);
    return { output: scale, release: () => { source.stop(); source.disconnect(); convolver.disconnect(); scale.disconnect(); } };
  }
  const reverb = createReverb(ctx);
  const output = ctx.createGain();
  reverb.connect(output);
  reverb.update(5, true);
  while (reverb.isPreparing()) await wait(5);
  source.connect(reverb.input);
  return { output, release: () => { source.stop(); source.disconnect(); reverb.disconnect(); output.disconnect(); } };
}

async function renderTimes() {
  const rate = platform.audioContext.sampleRate;
  const result = {};
  const rendered = {};
  for (const kind of ['plain', 'reverb', 'plain', 'reverb']) {
    const ctx = new OfflineAudioContext(2, rate * 10, rate);
    (await reverbOf(ctx, kind)).output.connect(ctx.destination);
    const t0 = performance.now();
    rendered[kind] = await ctx.startRendering();
    result[kind] = Math.min(result[kind] ?? Infinity, performance.now() - t0);
  }
  // The two must sound the same: the largest difference against the peak.
  let worst = 0;
  let peak = 0;
  for (const channel of [0, 1]) {
    const [a, b] = [rendered.plain.getChannelData(channel), rendered.reverb.getChannelData(channel)];
    for (let i = 0; i < a.length; i++) {
      peak = Math.max(peak, Math.abs(a[i]));
      worst = Math.max(worst, Math.abs(a[i] - b[i]));
    }
  }
  return { ...result, ratio: result.reverb / result.plain, worst, peak };
}

async function play(seconds) {
  const ctx = platform.audioContext;
  for (const kind of ['silence', 'plain', 'reverb']) {
    const built = kind === 'silence' ? null : await reverbOf(ctx, kind);
    built?.output.connect(ctx.destination);
    phase.textContent = `play ${kind}`;
    await wait(seconds * 1000);
    // The runner samples when it reads "played", before anything is released.
    phase.textContent = `played ${kind}`;
    await wait(1500);
    built?.release();
  }
}

async function runAll() {
  const ctx = platform.audioContext;
  await ctx.resume().catch(() => {});
  const results = { rate: ctx.sampleRate, state: ctx.state, clock: clockResolution(), isolated: self.crossOriginIsolated };
  state.graph.osc.start();
  state.graph.lfo.start();
  toggleReverb();
  for (const amount of AMOUNTS) makeDistortionCurve(Number(amount));
  for (const size of SIZES) generateReverbImpulse(Number(size));
  writeParam('distortion', 0.2);
  writeParam('reverbSize', 2);
  updateParams();
  await settle();
  for (const mode of ['steady', 'moving']) {
    phase.textContent = mode;
    callsBackToBack(1000, mode === 'moving');
    await settle();
    results[mode] = callsBackToBack(CALLS, mode === 'moving');
    await settle();
  }
  phase.textContent = 'paced';
  results.paced = await paced(PACED_SECONDS);
  phase.textContent = 'render';
  results.render = await renderTimes();
  // Silence the voice for the live play.
  state.graph.output.disconnect();
  if (PLAY_SECONDS > 0) await play(PLAY_SECONDS);
  phase.textContent = 'done';
  return results;
}

run.addEventListener('click', () => {
  runAll()
    .then((results) => { out.textContent = JSON.stringify(results); })
    .catch((error) => { out.textContent = JSON.stringify({ error: String(error?.stack ?? error) }); });
});
