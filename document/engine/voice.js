// SPDX-License-Identifier: GPL-3.0-or-later
// The live voice: building its graph, applying the parameters to it, and the
// oscillator, LFO and reverb switches.
//
// The graph's wiring is engine/graph.js; the live nodes sit in `state.graph`,
// replaced as a whole by each `initAudio`. Every parameter is scheduled at the
// context's current time, never assigned. The reverb prepares a new size in
// the background (engine/reverb.js) and switches to it when it is ready.
//
// The voice announces what it does to whoever subscribed (the start sequence
// wires the capture tap, the readouts and MIDI output): `onGraphBuilt` hears
// of every graph built, with its context and master gain, and `onParamsApplied`
// of every application of the parameters, with the values applied, and
// `onSwitchChanged` of every flip of the oscillator, LFO or reverb switch
// (the panel's labels and click handlers are ui/voice_switches.js).

import { platform } from '../platform.js';
import { state } from '../state.js';
import { PARAM_BY_ID } from './params.js';
import { readParam, readSoundValues } from './param_model.js';
import { formatFixed } from './decimal.js';
import { cacheAdd } from './cache.js';
import { createReverb } from './reverb.js';
import { buildVoiceGraph, noteValue, scheduleValue, setCurve } from './graph.js';
import { stopFreezeLoop } from './freeze.js';
import { createSignal } from './signal.js';

/** Points of every distortion curve, whatever the sample rate. */
export const CURVE_POINTS = 22050;
/** How long a shape-2 apply holds the LFO, in seconds. */
const SAMPLE_HOLD_SECONDS = 0.01;
/** The master gain of every graph. */
const OUTPUT_GAIN = 0.95;

const graphBuilt = createSignal();
const paramsApplied = createSignal();
const switchChanged = createSignal();

/** Calls `listener(ctx, output)` after each graph is built, with its master gain. */
export function onGraphBuilt(listener) {
  graphBuilt.subscribe(listener);
}

/**
 * Calls `listener(values)` each time the parameters have been applied, after the
 * graph took them and before `manualValues` is refreshed. `values` holds the
 * eight sound parameters and `lfoShape` (0, 1 or 2), as applied.
 */
export function onParamsApplied(listener) {
  paramsApplied.subscribe(listener);
}

/**
 * Calls `listener(name)` after a switch flipped: 'osc' (`state.isOscPlaying`),
 * 'lfo' (`state.isLfoActive`) or 'reverb' (`state.isReverbActive`).
 */
export function onSwitchChanged(listener) {
  switchChanged.subscribe(listener);
}

/** Forgets every listener (tests start from a fresh document). */
export function resetVoiceListeners() {
  graphBuilt.reset();
  paramsApplied.reset();
  switchChanged.reset();
}

// The amount each wave shaper waits for while its curve is computed.
const pendingCurves = new WeakMap();

/**
 * Gives `shaper` the curve for `amount`: at once when the curve is cached;
 * else in a task of its own, since computing one takes a millisecond or more
 * and amounts can change at frame rate or faster (MIDI). Amounts asked for
 * before that task runs are not queued: it computes the newest only.
 */
function applyCurve(shaper, amount) {
  const cached = state.distortionCache.get(formatFixed(amount, 2));
  if (cached) {
    pendingCurves.delete(shaper);
    setCurve(shaper, cached);
    return;
  }
  const queued = pendingCurves.has(shaper);
  pendingCurves.set(shaper, amount);
  if (queued) return;
  platform.setTimeout(() => {
    if (!pendingCurves.has(shaper)) return; // a cached amount came meanwhile
    const wanted = pendingCurves.get(shaper);
    pendingCurves.delete(shaper);
    setCurve(shaper, makeDistortionCurve(wanted));
  }, 0);
}

function setParam(param, value) {
  scheduleValue(platform.audioContext, param, value);
}

/**
 * The wave-shaper curve for a drive amount: tanh(x × (1 + 10 × amount)) over
 * x in [−1, 1), cached under the amount with two decimals. A hit returns the
 * stored curve and leaves its place in the cache as it was.
 */
export function makeDistortionCurve(amount) {
  const key = formatFixed(amount, 2);
  const cached = state.distortionCache.get(key);
  if (cached) return cached;
  const curve = new Float32Array(CURVE_POINTS);
  const drive = 1 + Number(amount) * 10;
  for (let i = 0; i < CURVE_POINTS; i++) {
    curve[i] = Math.tanh(((2 * i) / CURVE_POINTS - 1) * drive);
  }
  return cacheAdd(state.distortionCache, key, curve);
}

/**
 * Builds a new voice graph at the parameters' defaults and puts it in
 * `state.graph`, then announces it. It neither stops nor disconnects a
 * previous graph.
 */
export function initAudio() {
  const ctx = platform.audioContext;
  const initial = (id) => PARAM_BY_ID[id].defaultValue;
  // The reverb prepares its impulse only once it is on.
  const reverb = createReverb(ctx);
  reverb.update(initial('reverbSize'), state.isReverbActive);
  state.graph = buildVoiceGraph(ctx, {
    oscType: 'sine',
    lfoType: 'sine',
    filterType: 'lowpass',
    freq: initial('freq'),
    lfoRate: initial('lfoRate'),
    modDepth: initial('modDepth'),
    lfoAmp: initial('lfoAmp'),
    filterCutoff: initial('filterCutoff'),
    curve: makeDistortionCurve(initial('distortion')),
    reverbGain: initial('reverbFeedback'),
    dryGain: 1 - initial('reverbFeedback'),
    output: OUTPUT_GAIN,
  }, reverb);

  // The listeners come last (the capture tap among them): the voice must
  // sound even when one of them fails.
  const { output } = state.graph;
  try {
    graphBuilt.emit(ctx, output);
  } catch (error) {
    platform.error('Recorder setup failed:', error);
  }
}

/** Shape 2 (sample and hold): halt the LFO now and let it run on 10 ms later. */
function holdLfo(lfo) {
  lfo.type = 'square';
  setParam(lfo.frequency, 0);
  platform.setTimeout(() => {
    const rate = readParam('lfoRate');
    lfo.frequency.setValueAtTime(rate, platform.audioContext.currentTime + SAMPLE_HOLD_SECONDS);
    noteValue(lfo.frequency, rate);
  }, 0);
}

/** Applies every parameter to the live graph, announces it, and refreshes `manualValues`. */
export function updateParams() {
  const graph = state.graph;
  const shape = Math.trunc(readParam('lfoShape'));
  const values = readSoundValues();
  if (graph) {
    setParam(graph.osc.frequency, values.freq);
    setParam(graph.modGain.gain, values.modDepth);
    setParam(graph.lfo.frequency, values.lfoRate);
    setParam(graph.lfoAmpGain.gain, values.lfoAmp);
    setParam(graph.filter.frequency, values.filterCutoff);
    applyCurve(graph.distortion, values.distortion);
    const wet = values.reverbFeedback;
    setParam(graph.reverbGain.gain, state.isReverbActive ? wet : 0);
    setParam(graph.dryGain.gain, state.isReverbActive ? 1 - wet : 1);
    // A new size is prepared in later tasks; the sounding one plays meanwhile.
    graph.reverb.update(values.reverbSize, state.isReverbActive);
    if (shape === 0) graph.lfo.type = 'sine';
    else if (shape === 1) graph.lfo.type = 'square';
    else if (shape === 2) holdLfo(graph.lfo);
  }
  paramsApplied.emit({ ...values, lfoShape: shape });
  state.manualValues = values;
}

/** Starts the built voice and applies the parameters in one step. */
function startVoice() {
  const { osc, lfo } = state.graph;
  osc.start();
  lfo.start();
  state.isOscPlaying = true;
  switchChanged.emit('osc');
  updateParams();
}

/**
 * Start: resume the context, then start the voice. A context that already
 * runs starts the voice in the click itself: waiting for its resume to settle
 * would hold the sound back until the page's next task, a frame or more on a
 * busy page.
 */
function startOscillator() {
  // A context whose sound server went away is not resumed: resuming waits
  // for its output to start, which never happens, and the page would wait
  // with it. The voice starts silent and plays on in the fresh context that
  // replaces this one when a server is back (`moveToContext`).
  if (platform.audioContext.state === 'running' || state.isOutputLost) {
    try {
      startVoice();
    } catch (error) {
      platform.error('Audio context resume failed:', error);
    }
    return Promise.resolve();
  }
  let resumed;
  try {
    resumed = Promise.resolve(platform.audioContext.resume());
  } catch (error) {
    resumed = Promise.reject(error);
  }
  return resumed
    .then(startVoice)
    .catch((error) => platform.error('Audio context resume failed:', error));
}

/** Disconnects every node of a graph that is no longer played. */
function releaseGraph(graph) {
  for (const node of Object.values(graph)) node.disconnect();
}

/**
 * Stop: silence the voice, end a freeze loop, and build a fresh graph for the
 * next start (an oscillator starts only once). The old graph is released once
 * its reverb tail, at most one impulse long, has died away.
 */
function stopOscillator() {
  const old = state.graph;
  old.osc.stop();
  old.lfo.stop();
  stopFreezeLoop();
  state.isOscPlaying = false;
  switchChanged.emit('osc');
  old.reverb.retire();
  initAudio();
  updateParams();
  platform.setTimeout(() => releaseGraph(old), old.reverb.tailSeconds() * 1000);
}

/**
 * Moves the voice to the fresh context `ctx`, for one whose output is gone
 * for good: a new graph is built there and takes the sliders, a playing
 * oscillator plays on in it (the context is resumed), and the old graph is
 * let go. A freeze loop ends, as it does on a stop. The old context itself is
 * left alone and kept: closing it, like resuming it, waits for its dead
 * output and would hold the page for good, and so may its teardown once the
 * page no longer refers to it.
 */
export function moveToContext(ctx) {
  const old = state.graph;
  state.deadContexts.push(platform.audioContext);
  stopFreezeLoop();
  old.reverb.retire();
  platform.audioContext = ctx;
  initAudio();
  updateParams();
  if (state.isOscPlaying) {
    state.graph.osc.start();
    state.graph.lfo.start();
    Promise.resolve()
      .then(() => ctx.resume())
      .catch((error) => platform.error('Audio context resume failed:', error));
  }
  releaseGraph(old);
}

/** The oscillator switch: start while stopped, stop while playing. */
export function toggleOscillator() {
  if (state.isOscPlaying) {
    stopOscillator();
    return Promise.resolve();
  }
  return startOscillator();
}

/** The LFO switch: run it at the slider rate or halt it where it stands. */
export function toggleLfo() {
  state.isLfoActive = !state.isLfoActive;
  setParam(state.graph.lfo.frequency, state.isLfoActive ? readParam('lfoRate') : 0);
  switchChanged.emit('lfo');
}

/** The reverb switch: wet at the feedback level with the rest dry, or dry only. */
export function toggleReverb() {
  state.isReverbActive = !state.isReverbActive;
  const { reverbGain, dryGain } = state.graph;
  const wet = readParam('reverbFeedback');
  setParam(reverbGain.gain, state.isReverbActive ? wet : 0);
  setParam(dryGain.gain, state.isReverbActive ? 1 - wet : 1);
  state.graph.reverb.update(readParam('reverbSize'), state.isReverbActive);
  switchChanged.emit('reverb');
}
