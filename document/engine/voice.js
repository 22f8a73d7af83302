// The voice graph: building it, applying the sliders to it, and the
// oscillator, LFO and reverb switches.
//
//   lfo ─► modGain ─► osc.frequency          lfo ─► lfoAmpGain ─► output.gain
//   osc ─► distortion ─► filter ─► analyser ─┬─► dryGain ───────────┬─► output ─► speakers
//                                            └─► reverb ─► reverbGain ┘       └─► recorder
//
// Every parameter is scheduled at the context's current time, never assigned.
// The live nodes sit in `state.graph`, replaced as a whole by each `initAudio`.
// The reverb prepares a new size in the background (engine/reverb.js) and
// switches to it when it is ready.

import { platform } from '../platform.js';
import { state } from '../state.js';
import { readParam } from './params.js';
import { formatFixed } from '../ui/format.js';
import { cacheAdd } from './cache.js';
import { createReverb } from './reverb.js';
import { sendMidiMessage } from '../control/midi.js';
import { attachRecorder } from '../control/capture.js';

/** Points of every distortion curve, whatever the sample rate. */
export const CURVE_POINTS = 22050;
/** How long a shape-2 apply holds the LFO, in seconds. */
const SAMPLE_HOLD_SECONDS = 0.01;

const SHAPE_NAMES = ['Sine', 'Square', 'Sample & Hold'];
const INITIAL = {
  freq: 440, lfoRate: 5, modDepth: 500, lfoAmp: 0.5, filterCutoff: 1000,
  distortion: 0.2, reverbSize: 2, reverbGain: 0.5, dryGain: 0.5, output: 0.95,
};

// The curve each wave shaper was last given. The platform copies a curve when
// it is set, so setting the same cached curve again would only repeat that copy.
const appliedCurves = new WeakMap();

function setCurve(shaper, curve) {
  if (appliedCurves.get(shaper) === curve) return;
  shaper.curve = curve;
  appliedCurves.set(shaper, curve);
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

// The value each live parameter was last set to. `AudioParam.value` gives
// what the audio thread has rendered so far, which lags behind what was
// scheduled, and stays at the default for a node that has not been processed
// yet (before the first start, or while the context waits for a gesture).
const setValues = new WeakMap();

function setParam(param, value) {
  param.setValueAtTime(value, platform.audioContext.currentTime);
  setValues.set(param, value);
}

/** The value `param` of the live voice was last set to (a copy starts from it). */
export function setValueOf(param) {
  return setValues.has(param) ? setValues.get(param) : param.value;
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
 * Builds a new voice graph with its initial settings and puts it in
 * `state.graph`. It neither stops nor disconnects a previous graph.
 */
export function initAudio() {
  const ctx = platform.audioContext;
  const osc = ctx.createOscillator();
  osc.type = 'sine';
  setParam(osc.frequency, INITIAL.freq);
  const lfo = ctx.createOscillator();
  lfo.type = 'sine';
  setParam(lfo.frequency, INITIAL.lfoRate);
  const modGain = ctx.createGain();
  setParam(modGain.gain, INITIAL.modDepth);
  const lfoAmpGain = ctx.createGain();
  setParam(lfoAmpGain.gain, INITIAL.lfoAmp);
  const filter = ctx.createBiquadFilter();
  filter.type = 'lowpass';
  setParam(filter.frequency, INITIAL.filterCutoff);
  const distortion = ctx.createWaveShaper();
  setCurve(distortion, makeDistortionCurve(INITIAL.distortion));
  const analyser = ctx.createAnalyser();
  analyser.fftSize = 2048;
  // The reverb prepares its impulse only once it is on.
  const reverb = createReverb(ctx);
  reverb.update(INITIAL.reverbSize, state.isReverbActive);
  const reverbGain = ctx.createGain();
  setParam(reverbGain.gain, INITIAL.reverbGain);
  const dryGain = ctx.createGain();
  setParam(dryGain.gain, INITIAL.dryGain);
  const output = ctx.createGain();
  setParam(output.gain, INITIAL.output);

  lfo.connect(modGain);
  modGain.connect(osc.frequency);
  lfo.connect(lfoAmpGain);
  lfoAmpGain.connect(output.gain);

  osc.connect(distortion);
  distortion.connect(filter);
  filter.connect(analyser);
  analyser.connect(dryGain);
  analyser.connect(reverb.input);
  reverb.connect(reverbGain);
  dryGain.connect(output);
  reverbGain.connect(output);

  output.connect(ctx.destination);

  state.graph = { osc, lfo, modGain, lfoAmpGain, filter, distortion, analyser, reverb, reverbGain, dryGain, output };

  // The recorder's tap comes last; the voice must sound even when it cannot be made.
  try {
    Promise.resolve(attachRecorder(ctx, output)).catch(reportRecorderFailure);
  } catch (error) {
    reportRecorderFailure(error);
  }
}

function reportRecorderFailure(error) {
  platform.error('Recorder setup failed:', error);
}

/** Shape 2 (sample and hold): halt the LFO now and let it run on 10 ms later. */
function holdLfo(lfo) {
  lfo.type = 'square';
  setParam(lfo.frequency, 0);
  platform.setTimeout(() => {
    const rate = readParam('lfoRate');
    lfo.frequency.setValueAtTime(rate, platform.audioContext.currentTime + SAMPLE_HOLD_SECONDS);
    setValues.set(lfo.frequency, rate);
  }, 0);
}

/** Applies every slider to the live graph, sends MIDI when on, and refreshes `manualValues`. */
export function updateParams() {
  const graph = state.graph;
  const shape = Math.trunc(readParam('lfoShape'));
  if (graph) {
    setParam(graph.osc.frequency, readParam('freq'));
    setParam(graph.modGain.gain, readParam('modDepth'));
    setParam(graph.lfo.frequency, readParam('lfoRate'));
    setParam(graph.lfoAmpGain.gain, readParam('lfoAmp'));
    setParam(graph.filter.frequency, readParam('filterCutoff'));
    applyCurve(graph.distortion, readParam('distortion'));
    const wet = readParam('reverbFeedback');
    setParam(graph.reverbGain.gain, state.isReverbActive ? wet : 0);
    setParam(graph.dryGain.gain, state.isReverbActive ? 1 - wet : 1);
    // A new size is prepared in later tasks; the sounding one plays meanwhile.
    graph.reverb.update(readParam('reverbSize'), state.isReverbActive);
    if (shape === 0) graph.lfo.type = 'sine';
    else if (shape === 1) graph.lfo.type = 'square';
    else if (shape === 2) holdLfo(graph.lfo);
  }
  // Rewriting an unchanged text would still replace the text node and cost
  // the page a layout on every frame.
  const shapeReadout = platform.byId('lfoShapeValue');
  const shapeName = SHAPE_NAMES[shape];
  if (shapeReadout && shapeName && shapeReadout.textContent !== shapeName) {
    shapeReadout.textContent = shapeName;
  }
  if (state.isMidiActive) sendMidiMessage();
  state.manualValues = {
    freq: readParam('freq'),
    modDepth: readParam('modDepth'),
    lfoRate: readParam('lfoRate'),
    lfoAmp: readParam('lfoAmp'),
    filterCutoff: readParam('filterCutoff'),
    distortion: readParam('distortion'),
    reverbFeedback: readParam('reverbFeedback'),
    reverbSize: readParam('reverbSize'),
  };
}

function setLabel(id, text) {
  platform.byId(id).textContent = text;
}

/** Starts the built voice and applies the sliders in one step. */
function startVoice() {
  const { osc, lfo } = state.graph;
  osc.start();
  lfo.start();
  state.isOscPlaying = true;
  setLabel('oscToggle', 'Stop Osc');
  updateParams();
}

/**
 * Start: resume the context, then start the voice. A context that already
 * runs starts the voice in the click itself: waiting for its resume to settle
 * would hold the sound back until the page's next task, a frame or more on a
 * busy page.
 */
function startOscillator() {
  if (platform.audioContext.state === 'running') {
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
  if (state.freezeSource) {
    state.freezeSource.stop();
    state.freezeSource.disconnect();
    state.freezeSource = null;
    state.freezeBuffer = null;
  }
  state.isOscPlaying = false;
  setLabel('oscToggle', 'Start Osc');
  old.reverb.retire();
  initAudio();
  updateParams();
  platform.setTimeout(() => releaseGraph(old), old.reverb.tailSeconds() * 1000);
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
  setLabel('lfoToggle', state.isLfoActive ? 'Stop LFO' : 'Start LFO');
}

/** The reverb switch: wet at the feedback level with the rest dry, or dry only. */
export function toggleReverb() {
  state.isReverbActive = !state.isReverbActive;
  const { reverbGain, dryGain } = state.graph;
  const wet = readParam('reverbFeedback');
  setParam(reverbGain.gain, state.isReverbActive ? wet : 0);
  setParam(dryGain.gain, state.isReverbActive ? 1 - wet : 1);
  state.graph.reverb.update(readParam('reverbSize'), state.isReverbActive);
  setLabel('reverbToggle', state.isReverbActive ? 'Disable Reverb' : 'Enable Reverb');
}

export function registerVoiceHandlers() {
  platform.byId('oscToggle')?.addEventListener('click', () => { toggleOscillator(); });
  platform.byId('lfoToggle')?.addEventListener('click', toggleLfo);
  platform.byId('reverbToggle')?.addEventListener('click', toggleReverb);
}
