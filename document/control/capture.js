// SPDX-License-Identifier: GPL-3.0-or-later
// Audio capture: what the master gain `output` plays, recorded into a WAV file
// of 2 channels of 32-bit float samples at the context's rate.
//
// One capture tap (an AudioWorklet node, see capture_processor.js) serves the
// audio context. Every graph `initAudio` builds connects its `output` to it,
// and the old graphs stay connected as they stay connected to the speakers, so
// the tap hears exactly what the speakers get. A take therefore runs on across
// an oscillator stop (the old graph's reverb tail, then the new graph) until
// the player stops it or it reaches 300 s.
//
// The tap sends the take in blocks, which go on to the take's file as they
// arrive (take_stream.js). With the host's engine the tap is the engine's
// stream destination instead: the host writes what reaches it into the take's
// file itself, and the page only starts and finishes the take. Before the window goes, the host asks the page to
// end a take in progress and waits for its file. A take that cannot go on
// (its file cannot be made, the disk is full) stops, and the player is told
// why and where what was recorded went.

import { platform } from '../platform.js';
import { state } from '../state.js';
import { formatFixed } from '../engine/format.js';
import { CAPTURE_PROCESSOR_NAME, captureProcessorSource } from './capture_processor.js';
import { streamTake } from './take_stream.js';

export const MAX_TAKE_SECONDS = 300;
export const CAPTURE_CHANNELS = 2;
export const NO_OSC_MESSAGE = 'Start the oscillator first to record audio.';
const TICK_MS = 100;

/** Loads the processor into `ctx`'s worklet scope from the document itself. */
async function loadProcessor(ctx) {
  const url = URL.createObjectURL(new Blob([captureProcessorSource()], { type: 'text/javascript' }));
  try {
    await ctx.audioWorklet.addModule(url);
  } finally {
    URL.revokeObjectURL(url);
  }
}

function createTap(ctx) {
  const tap = {
    ctx,
    node: null,
    engine: ctx.isHostEngine === true, // the host records the engine's output itself
    failure: null,
    pendingOutputs: [],
    takes: new Map(), // take id → a take (newTake)
    lastTakeId: 0,
    currentTake: 0, // the id of the take being recorded, 0 when idle
  };
  if (tap.engine) {
    tap.node = ctx.createMediaStreamDestination();
    tap.ready = Promise.resolve();
    return tap;
  }
  tap.ready = (async () => {
    await loadProcessor(ctx);
    const node = new AudioWorkletNode(ctx, CAPTURE_PROCESSOR_NAME, {
      numberOfInputs: 1,
      numberOfOutputs: 1,
      outputChannelCount: [1],
      channelCount: CAPTURE_CHANNELS,
      channelCountMode: 'explicit',
      channelInterpretation: 'speakers',
      processorOptions: { channels: CAPTURE_CHANNELS },
    });
    node.port.onmessage = (event) => receive(tap, event.data);
    // The tap writes nothing; its silent output keeps it pulled by the graph.
    node.connect(ctx.destination);
    for (const output of tap.pendingOutputs) output.connect(node);
    tap.pendingOutputs = [];
    tap.node = node;
  })();
  tap.ready.catch((error) => {
    tap.failure = error;
    tap.pendingOutputs = [];
    platform.error('Audio capture setup failed:', error);
    // A take waiting for the tap can never receive data: it ends as it is.
    for (const take of tap.takes.values()) {
      take.stoppedAt ??= platform.dateNow();
      saveTake(take);
    }
    tap.takes.clear();
  });
  return tap;
}

/** Sends a command to the tap's processor once the tap exists. */
function command(tap, message) {
  if (tap.engine) return;
  tap.ready.then(() => tap.node.port.postMessage(message), () => {});
}

function receive(tap, message) {
  const take = tap.takes.get(message.id);
  if (!take) return;
  if (message.type === 'data') {
    take.stream.write(message.samples);
    take.frames += message.samples.length / CAPTURE_CHANNELS;
    take.lastBlockAt = platform.now();
  } else if (message.type === 'end') {
    // Kept in the list until its file is done, so that closing waits for it.
    saveTake(take).finally(() => tap.takes.delete(message.id));
  }
}

/**
 * A take until its file is done: the stream its blocks go to, its file name
 * once it is stopped, and `saved`, which settles to how its file went (see
 * streamTake's finish; false when no file could be made).
 */
function newTake(id, sampleRate, engine) {
  // `id`: the take's id at its tap (a new one when it moves to another tap);
  // `frames` written so far; `lastBlockAt`: when the last block came.
  const take = {
    id, sampleRate, stoppedAt: null, settle: null, frames: 0, lastBlockAt: platform.now(),
  };
  take.saved = new Promise((resolve) => {
    take.settle = resolve;
  });
  take.stream = streamTake({
    sampleRate,
    channels: CAPTURE_CHANNELS,
    engine,
    // The take stops at once; the player is told when its file is done.
    onFailure: () => {
      if (state.isRecording && state.recorder?.currentTake === take.id) toggleRecording();
    },
  });
  return take;
}

/** What the player is told of a take that could not be recorded whole. */
export function takeFailureMessage(outcome) {
  if (outcome.kind === 'lost') return `The recording could not be saved: ${outcome.reason}`;
  if (!outcome.failure) return null;
  const where = outcome.kind === 'kept' ? ` What was recorded until then is in ${outcome.path}.` : '';
  return `The recording stopped: ${outcome.failure}.${where}`;
}

async function saveTake(take) {
  const outcome = await take.stream.finish(take.stoppedAt);
  const message = takeFailureMessage(outcome);
  if (message) {
    platform.error(message);
    platform.alert(message);
  }
  take.settle(outcome.kind === 'lost' ? false : outcome);
}

/**
 * Before the window goes: ends the take in progress (as its button would)
 * and waits until every stopped take has been handed to the downloads.
 * Resolves to how many files were handed over.
 */
export async function finishTakesNow() {
  if (state.isRecording) toggleRecording();
  const tap = state.recorder;
  if (!tap) return 0;
  // The host waits for the downloads only; its own take files are written.
  const saved = await Promise.all([...tap.takes.values()].map((take) => take.saved));
  return saved.filter((outcome) => outcome?.kind === 'downloaded').length;
}

/** Writes `frames` frames of silence into `take`, in blocks the host takes. */
function writeSilence(take, frames) {
  const BLOCK_FRAMES = 16384;
  for (let left = frames; left > 0; left -= BLOCK_FRAMES) {
    take.stream.write(new Float32Array(Math.min(left, BLOCK_FRAMES) * CAPTURE_CHANNELS));
  }
  take.frames += frames;
}

/**
 * The voice moved from `old`'s context to the new tap's (the old one's sound
 * output went away). The take in progress goes on in the same file: the new
 * tap records on where the old one stopped, after silence as long as the
 * time no block came (the old context's last partial block, under half a
 * second, is lost with it). At another sample rate it cannot go on in the
 * same file: it ends there, and the take goes on in a new one. Takes stopped
 * but not yet ended on a context whose output is gone end with what came, for
 * their tap will never send the rest.
 */
function carryTakesOver(old, tap) {
  if (old.engine) {
    carryEngineTakeOver(old, tap);
    return;
  }
  const current = old.takes.get(old.currentTake);
  for (const [id, take] of old.takes) {
    if (take === current || !state.isOutputLost) continue;
    old.takes.delete(id);
    saveTake(take);
  }
  if (!state.isRecording || !current) return;
  old.takes.delete(old.currentTake);
  command(old, { type: 'stop', id: old.currentTake });
  old.currentTake = 0;
  const maxFrames = Math.ceil(MAX_TAKE_SECONDS * tap.ctx.sampleRate);
  let take = current;
  if (take.sampleRate !== tap.ctx.sampleRate) {
    take.stoppedAt = platform.dateNow();
    saveTake(take);
    take = newTake(0, tap.ctx.sampleRate);
  } else {
    const gap = Math.round(((platform.now() - take.lastBlockAt) / 1000) * take.sampleRate);
    writeSilence(take, Math.max(0, Math.min(gap, maxFrames - take.frames)));
  }
  tap.lastTakeId += 1;
  take.id = tap.lastTakeId;
  tap.takes.set(take.id, take);
  tap.currentTake = take.id;
  command(tap, { type: 'start', id: take.id, maxFrames: Math.max(0, maxFrames - take.frames) });
}

/**
 * The same for the host's engine, which records its own output whatever
 * context plays into it: the take in progress goes on as it is, unless the
 * engine's rate changed, which ends it there and goes on in a new file.
 * Stopped takes are being finished already.
 */
function carryEngineTakeOver(old, tap) {
  for (const [id, take] of old.takes) tap.takes.set(id, take);
  tap.lastTakeId = old.lastTakeId;
  old.takes.clear();
  const current = tap.takes.get(old.currentTake);
  old.currentTake = 0;
  if (!state.isRecording || !current) return;
  if (current.sampleRate === tap.ctx.sampleRate) {
    tap.currentTake = current.id;
    return;
  }
  current.stoppedAt = platform.dateNow();
  endEngineTake(tap, current);
  tap.lastTakeId += 1;
  tap.takes.set(tap.lastTakeId, newTake(tap.lastTakeId, tap.ctx.sampleRate, true));
  tap.currentTake = tap.lastTakeId;
}

/** Finishes an engine take now (the engine holds no samples back); it stays listed until its file is done. */
function endEngineTake(tap, take) {
  saveTake(take).finally(() => {
    // The voice may have moved to another context's tap meanwhile.
    for (const holder of [tap, state.recorder]) {
      if (holder?.takes.get(take.id) === take) holder.takes.delete(take.id);
    }
  });
}

/**
 * Connects a newly built graph's master gain to the capture tap of `ctx`,
 * creating the tap on the first call for a context (a take in progress goes
 * on there). Never throws: the graph works without a tap.
 */
export function attachRecorder(ctx, output) {
  try {
    let tap = state.recorder;
    if (!tap || tap.ctx !== ctx) {
      const old = tap;
      tap = createTap(ctx);
      state.recorder = tap;
      if (old) carryTakesOver(old, tap);
    }
    if (tap.node) output.connect(tap.node);
    else if (!tap.failure) tap.pendingOutputs.push(output);
  } catch (error) {
    platform.error('Audio capture setup failed:', error);
  }
}

function setTexts(label, status) {
  platform.byId('recordToggle').textContent = label;
  platform.byId('recordStatus').textContent = status;
}

function startTake() {
  const tap = state.recorder;
  if (!tap || tap.failure) {
    platform.error('Recording failed:', tap?.failure ?? new Error('no audio capture'));
    return false;
  }
  tap.lastTakeId += 1;
  const id = tap.lastTakeId;
  tap.takes.set(id, newTake(id, tap.ctx.sampleRate, tap.engine));
  tap.currentTake = id;
  command(tap, { type: 'start', id, maxFrames: Math.ceil(MAX_TAKE_SECONDS * tap.ctx.sampleRate) });
  return true;
}

function stopTake() {
  const tap = state.recorder;
  const take = tap?.takes.get(tap.currentTake);
  if (!take) return;
  // The file carries the time of the stop.
  take.stoppedAt = platform.dateNow();
  command(tap, { type: 'stop', id: tap.currentTake });
  tap.currentTake = 0;
  if (tap.engine) endEngineTake(tap, take);
}

/** The recording's 100 ms clock: shows the elapsed time and ends a take at 300 s. */
function startClock() {
  const timer = platform.setInterval(() => {
    if (!state.isRecording) {
      platform.clearInterval(timer);
      return;
    }
    const elapsed = (platform.now() - state.recordStartTime) / 1000;
    platform.byId('recordStatus').textContent = `Recording... ${formatFixed(elapsed, 1)}s`;
    if (elapsed >= MAX_TAKE_SECONDS) toggleRecording();
  }, TICK_MS);
}

/** Starts a take, or stops the take in progress and saves it as a WAV file. */
export function toggleRecording() {
  if (state.isRecording) {
    stopTake();
    state.isRecording = false;
    setTexts('Start Recording', 'Not recording');
    return;
  }
  if (!state.isOscPlaying) {
    platform.alert(NO_OSC_MESSAGE);
    return;
  }
  if (!startTake()) return;
  state.isRecording = true;
  state.recordStartTime = platform.now();
  setTexts('Stop Recording', 'Recording... 0s');
  startClock();
}

/** The disk refused the host's take `id`: it ends as a refused block ends it. */
export function takeRefused({ id, reason }) {
  for (const take of state.recorder?.takes.values() ?? []) take.stream.refused(id, reason);
}

export function registerCaptureHandlers() {
  platform.byId('recordToggle').addEventListener('click', toggleRecording);
  platform.onTakeRefused(takeRefused);
}
