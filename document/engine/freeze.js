// SPDX-License-Identifier: GPL-3.0-or-later
// Freeze: a looping tenth of a second rendered offline from the voice graph.
//
// Freezing renders a copy of the voice (no analyser) built from the values the
// live nodes hold at that moment, started fresh at phase 0 with an empty
// reverb, into a 1-channel buffer of R × 0.1 frames at the live rate R. The
// buffer loops into the live `output`, and the live oscillator and LFO are cut
// off from the graph (they keep running, unheard). The next toggle stops the
// loop and reconnects them.
//
// The copy plays the impulse the live reverb sounds through one plain
// convolver and the same normalization gain (the live reverb splits its
// impulse up only so as to prepare it in slices). A render of R × 0.1 frames
// hears only the impulse's first R × 0.1 frames, so the copy's convolver gets
// just those: the same sound, and far less to prepare.
//
// A toggle that arrives while the capture is still rendering cancels it: the
// instrument is live again at once and the finished render is dropped. A render
// that finishes after the oscillator was stopped (the graph was rebuilt) is
// dropped too, as the stop ends any loop. So the only loop that can ever play
// is the one `freezeSource` holds, which the next toggle or stop ends.

import { platform } from '../platform.js';
import { state } from '../state.js';
import { buildVoiceGraph, setValueOf } from './graph.js';

export const FREEZE_SECONDS = 0.1;

const FREEZE_LABEL = 'Freeze Effect';
const UNFREEZE_LABEL = 'Unfreeze';

function setLabel() {
  platform.byId('freezeToggle').textContent = state.isFreezeActive ? UNFREEZE_LABEL : FREEZE_LABEL;
}

/** The number of frames a freeze captures at `sampleRate`. */
export function freezeFrames(sampleRate) {
  return Math.floor(sampleRate * FREEZE_SECONDS);
}

/**
 * The wet stage of the copy: the impulse the live reverb sounds, cut to the
 * render's length, through one plain convolver and its normalization gain.
 * Where no impulse sounds yet (the reverb was just switched on) it is silent.
 */
function reverbCopy(offline, reverb) {
  const sounding = reverb.sounding();
  const convolver = offline.createConvolver();
  convolver.normalize = false;
  const scale = offline.createGain();
  if (sounding) {
    const { impulse } = sounding;
    const heard = offline.createBuffer(impulse.numberOfChannels, Math.min(impulse.length, offline.length), impulse.sampleRate);
    for (let c = 0; c < impulse.numberOfChannels; c++) {
      heard.copyToChannel(impulse.getChannelData(c).subarray(0, heard.length), c);
    }
    convolver.buffer = heard;
    scale.gain.setValueAtTime(sounding.scale, 0);
  }
  convolver.connect(scale);
  return { input: convolver, connect: (node) => scale.connect(node) };
}

/**
 * Builds the offline copy of `graph` in `offline`, without the analyser:
 * every value is the live node's current set value, scheduled at time 0.
 * Returns the copy's nodes.
 */
function buildCopy(offline, graph) {
  return buildVoiceGraph(offline, {
    oscType: graph.osc.type,
    lfoType: graph.lfo.type,
    filterType: graph.filter.type,
    freq: setValueOf(graph.osc.frequency),
    lfoRate: setValueOf(graph.lfo.frequency),
    modDepth: setValueOf(graph.modGain.gain),
    lfoAmp: setValueOf(graph.lfoAmpGain.gain),
    filterCutoff: setValueOf(graph.filter.frequency),
    curve: graph.distortion.curve,
    reverbGain: setValueOf(graph.reverbGain.gain),
    dryGain: setValueOf(graph.dryGain.gain),
    output: setValueOf(graph.output.gain),
  }, reverbCopy(offline, graph.reverb), { analyser: false });
}

/** Stops and forgets the loop, if one plays. */
export function stopFreezeLoop() {
  const source = state.freezeSource;
  state.freezeSource = null;
  state.freezeBuffer = null;
  if (!source) return;
  try {
    source.stop();
  } catch {
    // Already stopped: nothing more to end.
  }
  source.disconnect();
}

async function freeze() {
  state.isFreezeActive = true;
  const capture = { graph: state.graph };
  state.freezeCapture = capture;
  try {
    const live = platform.audioContext;
    const rate = live.sampleRate;
    const offline = platform.createOfflineContext(1, freezeFrames(rate), rate);
    const copy = buildCopy(offline, capture.graph);
    copy.osc.start(0);
    copy.lfo.start(0);
    const rendered = await offline.startRendering();
    // A later toggle cancelled this capture: it set the label already.
    if (state.freezeCapture !== capture) return;
    state.freezeCapture = null;
    // The oscillator was stopped meanwhile (the graph was rebuilt): the stop
    // ends any loop, so none starts; the instrument stays marked as frozen,
    // as after a stop while frozen.
    if (state.graph !== capture.graph) {
      setLabel();
      return;
    }

    const buffer = live.createBuffer(1, rendered.length, rate);
    buffer.copyToChannel(rendered.getChannelData(0), 0);
    stopFreezeLoop();
    const source = live.createBufferSource();
    source.buffer = buffer;
    source.loop = true;
    source.connect(capture.graph.output);
    source.start();
    state.freezeBuffer = buffer;
    state.freezeSource = source;

    capture.graph.osc.disconnect();
    capture.graph.lfo.disconnect();
    state.frozenGraph = capture.graph;
  } catch (error) {
    platform.error('Freeze capture failed:', error);
    if (state.freezeCapture !== capture) return;
    state.freezeCapture = null;
  }
  setLabel();
}

function unfreeze() {
  state.isFreezeActive = false;
  state.freezeCapture = null;
  stopFreezeLoop();
  // Reconnect the voice only where the loop cut it off: a graph built since
  // (after an oscillator stop) is whole already, and some platforms would
  // double a connection made twice.
  const graph = state.frozenGraph;
  state.frozenGraph = null;
  if (graph && graph === state.graph) {
    graph.osc.connect(graph.distortion);
    graph.lfo.connect(graph.modGain);
    graph.lfo.connect(graph.lfoAmpGain);
  }
  setLabel();
}

/**
 * Freezes the sound into a loop, or releases the loop. Freezing completes
 * asynchronously, after the offline render; the returned promise settles then
 * and never rejects. Callers need not wait for it.
 */
export function toggleFreeze() {
  if (state.isFreezeActive) {
    unfreeze();
    return Promise.resolve();
  }
  return freeze();
}

export function registerFreezeHandlers() {
  platform.byId('freezeToggle').addEventListener('click', toggleFreeze);
}
