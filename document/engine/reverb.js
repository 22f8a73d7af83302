// SPDX-License-Identifier: GPL-3.0-or-later
// The voice's convolution reverb, prepared off the frame path.
//
// Giving a convolver node its impulse prepares the whole impulse on the main
// thread at once (tens of milliseconds for a few seconds of stereo, hundreds
// under load), and generating an impulse costs about as much again. Sizes
// change at frame rate while the randomizer or MIDI moves them, so that work
// never runs in the call that asks for a size. The impulse is played in
// parts that together are the same convolution:
//
//   input ─► gate ─┬─► head: convolver node, frames [0, 2048) ────────┬─► scale ─► destination
//                  ├─► tail: worklet, 1024-frame blocks, [2048, 8192) ─┤
//                  └─► tail: worklet, 4096-frame blocks, [8192, end) ──┘
//                      (engine/reverb-tail.js)
//
// The head is short, so its convolver is prepared in one short task; the
// tail's blocks are transformed a few at a time, and so is each chunk of an
// impulse that has to be generated first. Every such slice of work is a timer
// task of its own that yields to the page. (Cutting the impulse into many
// short convolver nodes would also prepare in slices, but every convolver
// node costs the audio thread about as much as a whole one, so that many of
// them overload it.) No part normalizes: the scale gain carries the
// normalization of the whole impulse, computed as the Web Audio standard does
// for one convolver.
//
// One such set of nodes is prepared at a time. While it is prepared the
// sounding set goes on playing. When it is ready the input moves from the
// sounding set to the new one over a short ramp; the old set rings out its
// tail and is released after it. Sizes asked for meanwhile are not queued:
// the set in preparation is finished, then only the newest size is prepared.
// Nothing is prepared while the reverb is off, and switching it off releases
// every set.
//
// Where the context cannot run the worklet, the whole impulse goes into one
// convolver node instead (one long task per size, but the same sound). A
// context without a worklet at all (the host's engine, which prepares a
// convolver's impulse away from its render thread) gets that one node
// straight away, holding the cached impulse itself: no head, no copy.

import { platform } from '../platform.js';
import { state } from '../state.js';
import { cacheAdd } from './cache.js';
import {
  HEAD_FRAMES, REVERB_TAIL_PROCESSOR_NAME, TAIL_LEVELS, reverbTailProcessorSource, tailLevels, tailSpectra,
} from './reverb-tail.js';

export { HEAD_FRAMES };

/** Seconds from a switch to the start of its ramp: the render thread may run a little ahead. */
export const SWITCH_LEAD = 0.01;
/** Seconds over which the input moves from the sounding set to a new one. */
export const SWITCH_SECONDS = 0.01;
/** Old sets that may ring out their tails at once; beyond that the earliest fades out. */
export const MAX_RINGING = 2;
/** Seconds over which an old set beyond that fades out. */
export const FADE_SECONDS = 0.05;
/** Impulse samples one slice generates. */
export const GENERATE_CHUNK = 16384;
/** Audio nodes one set uses at most: gate, head, a tail node per level, and scale. */
export const NODES_PER_SET = 3 + TAIL_LEVELS.length;

// The standard's normalization of a convolver's impulse.
const GAIN_CALIBRATION = 0.00125;
const GAIN_CALIBRATION_SAMPLE_RATE = 44100;
const MIN_POWER = 0.000125;

/** The gain a normalizing convolver would apply to `impulse`. */
export function normalizationScale(impulse) {
  const channels = impulse.numberOfChannels;
  let sum = 0;
  for (let c = 0; c < channels; c++) {
    const samples = impulse.getChannelData(c);
    for (let i = 0; i < samples.length; i++) sum += samples[i] * samples[i];
  }
  let power = Math.sqrt(sum / (channels * impulse.length));
  if (!Number.isFinite(power) || power < MIN_POWER) power = MIN_POWER;
  let scale = GAIN_CALIBRATION / power;
  if (impulse.sampleRate) scale *= GAIN_CALIBRATION_SAMPLE_RATE / impulse.sampleRate;
  if (channels === 4) scale *= 0.5;
  return scale;
}

/**
 * Generates the impulse for `seconds` a chunk at a time. Each `step()` fills
 * the next chunk and returns true once the impulse is whole, which then joins
 * the cache. The left channel is drawn before the right, as in one go.
 */
function impulseGenerator(seconds) {
  const ctx = platform.audioContext;
  const rate = ctx.sampleRate;
  const span = rate * seconds;
  const length = Math.floor(span);
  const impulse = ctx.createBuffer(2, length, rate);
  let channel = 0;
  let next = 0;
  return {
    impulse,
    step() {
      const data = impulse.getChannelData(channel);
      const end = Math.min(length, next + GENERATE_CHUNK);
      for (let i = next; i < end; i++) {
        data[i] = (2 * platform.random() - 1) * Math.exp(-(i / span) * 8);
      }
      next = end;
      if (next === length) {
        channel += 1;
        next = 0;
      }
      if (channel < 2) return false;
      if (state.reverbCache.get(seconds)?.sampleRate !== rate) cacheAdd(state.reverbCache, seconds, impulse);
      return true;
    },
  };
}

/**
 * The reverb impulse for a size in seconds: two channels of independent noise
 * under an envelope falling to e^−8 at the end, R × size frames long at the
 * context's rate R. Cached under the size; an impulse rebuilt after eviction
 * is new noise. This generates a missing impulse in one go; the live reverb
 * generates its own in slices.
 */
export function generateReverbImpulse(size) {
  const seconds = Number(size);
  const cached = state.reverbCache.get(seconds);
  if (cached) return cached;
  const generator = impulseGenerator(seconds);
  while (!generator.step());
  return generator.impulse;
}

// The tail processor's module, loading or loaded, for each context.
const tailModules = new WeakMap();

/** Loads the tail processor into `ctx`'s worklet scope from the document itself, once. */
function loadTailProcessor(ctx) {
  let loading = tailModules.get(ctx);
  if (!loading) {
    loading = (async () => {
      if (!ctx.audioWorklet || typeof AudioWorkletNode !== 'function') throw new Error('no audio worklet');
      const url = URL.createObjectURL(new Blob([reverbTailProcessorSource()], { type: 'text/javascript' }));
      try {
        await ctx.audioWorklet.addModule(url);
      } finally {
        URL.revokeObjectURL(url);
      }
    })();
    tailModules.set(ctx, loading);
  }
  return loading;
}

/** A convolver node (normalization off) playing `frames` frames of `impulse` from `start`. */
function convolverFor(ctx, impulse, start, frames) {
  const part = ctx.createBuffer(impulse.numberOfChannels, frames, impulse.sampleRate);
  for (let c = 0; c < impulse.numberOfChannels; c++) {
    part.copyToChannel(impulse.getChannelData(c).subarray(start, start + frames), c);
  }
  const convolver = ctx.createConvolver();
  convolver.normalize = false;
  convolver.buffer = part;
  return convolver;
}

/** The reverb of one voice graph: `input` takes the (mono) dry signal, `connect` names where the wet goes. */
class Reverb {
  constructor(ctx) {
    this.ctx = ctx;
    this.input = ctx.createGain();
    this.destination = null;
    this.enabled = false;
    this.size = null; // the size asked for last
    this.current = null; // the set the input feeds
    this.old = []; // sets ringing out or fading, earliest first
    this.job = null; // the set in preparation and its remaining slices
    this.sliceTimer = null;
    this.waiting = false; // the job waits for the audio thread
    this.failedSize = null; // a size whose preparation failed, not tried again until another is asked for
    this.drain = null; // a silent way to the speakers for tails that are ending
    this.ending = 0; // tails that have not answered their end yet
    this.retired = false;
  }

  connect(destination) {
    this.destination = destination;
    return destination;
  }

  /**
   * Asks for the reverb of `size` seconds, on or off. Cheap: at most it
   * queues the first slice of a preparation.
   */
  update(size, enabled) {
    if (this.retired) return;
    if (size !== this.size) this.failedSize = null;
    this.size = size;
    if (enabled !== this.enabled) {
      this.enabled = enabled;
      if (!enabled) {
        this.releaseEverything();
        return;
      }
    }
    this.schedule();
  }

  /** The impulse the input feeds now and its normalization, or null while none sounds. */
  sounding() {
    return this.current ? { impulse: this.current.impulse, scale: this.current.scale } : null;
  }

  /** Whether a preparation is queued or under way. */
  isPreparing() {
    return this.job !== null || this.sliceTimer !== null;
  }

  /** Seconds until every set sounding now would have rung out once its input fell silent. */
  tailSeconds() {
    return Math.max(0, ...[this.current, ...this.old].filter(Boolean).map((set) => set.seconds));
  }

  /** Prepares nothing more; what sounds rings on until `disconnect`. */
  retire() {
    this.cancelJob();
    this.retired = true;
  }

  /** Releases every node of the reverb. */
  disconnect() {
    this.retire();
    this.releaseEverything();
    this.input.disconnect();
  }

  wantsPreparing() {
    return this.enabled && this.size !== null && this.size !== this.failedSize
      && (!this.current || this.current.size !== this.size);
  }

  schedule() {
    if (this.retired || this.waiting || this.sliceTimer !== null) return;
    if (!this.job && !this.wantsPreparing()) return;
    this.sliceTimer = platform.setTimeout(() => this.slice(), 0);
  }

  slice() {
    this.sliceTimer = null;
    if (!this.job) {
      if (!this.wantsPreparing()) return;
      this.job = this.startJob(this.size);
    }
    const job = this.job;
    let done;
    let value;
    try {
      ({ done, value } = job.steps.next());
    } catch (error) {
      platform.error('Reverb preparation failed:', error);
      this.failedSize = job.set.size;
      this.cancelJob();
      return;
    }
    if (done) {
      this.finishJob();
    } else if (value) {
      // The step waits for the audio thread (a module loading, the tail's
      // processor taking its spectra); the next slice comes once it answered.
      this.waiting = true;
      value.then(() => {
        if (this.job !== job) return;
        this.waiting = false;
        this.schedule();
      });
      return;
    }
    this.schedule();
  }

  startJob(size) {
    // Values a node starts with are set from time 0, so they hold before
    // anything else is scheduled, whatever the clock says now.
    const gate = this.ctx.createGain();
    gate.gain.setValueAtTime(0, 0);
    const output = this.ctx.createGain();
    const set = { size, seconds: 0, impulse: null, scale: 1, gate, output, nodes: [gate, output], tails: [], timer: null, fading: false };
    return { set, steps: this.prepare(set) };
  }

  /** The slices of one preparation: each `yield` ends a slice; a promise yielded is waited for. */
  * prepare(set) {
    const ctx = this.ctx;
    let impulse = state.reverbCache.get(set.size);
    // An impulse made for a context at another rate (the voice moved) is made anew.
    if (impulse && impulse.sampleRate !== ctx.sampleRate) impulse = null;
    if (!impulse) {
      const generator = impulseGenerator(set.size);
      while (!generator.step()) yield;
      impulse = generator.impulse;
      yield;
    }
    const { length, sampleRate: rate } = impulse;
    set.impulse = impulse;
    set.seconds = length / rate;
    set.scale = normalizationScale(impulse);
    set.output.gain.setValueAtTime(set.scale, 0);
    yield;

    if (!ctx.audioWorklet) {
      // The host's engine: its samples are encoded for it a channel per slice.
      const upload = impulse.prepareUpload?.();
      if (upload) while (!upload.next().done) yield;
      const whole = ctx.createConvolver();
      whole.normalize = false;
      whole.buffer = impulse;
      set.nodes.push(whole);
      set.gate.connect(whole);
      whole.connect(set.output);
      return;
    }

    const headFrames = Math.min(length, HEAD_FRAMES);
    const head = convolverFor(ctx, impulse, 0, headFrames);
    set.nodes.push(head);
    set.gate.connect(head);
    head.connect(set.output);
    if (headFrames === length) return;
    yield;

    let playsTail = true;
    yield loadTailProcessor(ctx).catch(() => {
      playsTail = false;
    });
    if (playsTail) {
      const levels = [];
      for (const level of tailLevels(length)) {
        const transforms = tailSpectra(impulse, level);
        let step = transforms.next();
        while (!step.done) {
          yield;
          step = transforms.next();
        }
        levels.push({ ...level, ...step.value });
        yield;
      }
      yield Promise.all(levels.map((level) => this.startTail(set, level))).then((started) => {
        playsTail = started.every(Boolean);
      });
    }
    if (!playsTail) {
      // No worklet here: the whole impulse in one convolver node instead.
      for (const tail of set.tails.splice(0)) this.endTail(tail);
      set.gate.disconnect();
      head.disconnect();
      const whole = convolverFor(ctx, impulse, 0, length);
      set.nodes.push(whole);
      set.gate.connect(whole);
      whole.connect(set.output);
    }
  }

  /**
   * Starts a processor for one level of the tail, `level` holding its block
   * size and spectra, connected between the set's gate and scale. Resolves
   * true once the processor holds its spectra, or false if it cannot run
   * (then nothing of it stays connected).
   */
  startTail(set, level) {
    let tail;
    try {
      tail = new AudioWorkletNode(this.ctx, REVERB_TAIL_PROCESSOR_NAME, {
        numberOfInputs: 1,
        numberOfOutputs: 1,
        outputChannelCount: [2],
        channelCount: 1,
        channelCountMode: 'explicit',
        processorOptions: { block: level.block, partitions: level.partitions },
      });
    } catch {
      return Promise.resolve(false);
    }
    set.tails.push(tail);
    set.nodes.push(tail);
    const started = new Promise((resolve) => {
      tail.port.onmessage = (event) => {
        if (event.data.type === 'ready') resolve(true);
      };
      tail.onprocessorerror = () => {
        tail.disconnect();
        set.tails = set.tails.filter((t) => t !== tail);
        resolve(false);
      };
    });
    tail.port.postMessage({ type: 'spectra', left: level.left, right: level.right }, [level.left.buffer, level.right.buffer]);
    set.gate.connect(tail);
    tail.connect(set.output);
    return started;
  }

  finishJob() {
    const { set } = this.job;
    this.job = null;
    // The player came back to the sounding size meanwhile: keep it.
    if (this.current && this.current.size === this.size) this.release(set);
    else this.switchTo(set);
  }

  switchTo(set) {
    const start = this.ctx.currentTime + SWITCH_LEAD;
    const end = start + SWITCH_SECONDS;
    if (this.destination) set.output.connect(this.destination);
    this.input.connect(set.gate);
    set.gate.gain.setValueAtTime(0, start);
    set.gate.gain.linearRampToValueAtTime(1, end);
    const old = this.current;
    this.current = set;
    if (!old) return;
    old.gate.gain.setValueAtTime(1, start);
    old.gate.gain.linearRampToValueAtTime(0, end);
    this.old.push(old);
    this.releaseLater(old, end + old.seconds);
    // Too many tails at once: fade out the earliest, which has rung longest.
    const ringing = this.old.filter((s) => !s.fading);
    if (ringing.length > MAX_RINGING) {
      const earliest = ringing[0];
      earliest.fading = true;
      earliest.output.gain.setValueAtTime(earliest.scale, start);
      earliest.output.gain.linearRampToValueAtTime(0, start + FADE_SECONDS);
      this.releaseLater(earliest, start + FADE_SECONDS);
    }
  }

  releaseLater(set, at) {
    platform.clearTimeout(set.timer);
    const ms = Math.max(0, (at - this.ctx.currentTime) * 1000);
    set.timer = platform.setTimeout(() => this.release(set), ms);
  }

  release(set) {
    platform.clearTimeout(set.timer);
    set.timer = null;
    if (set === this.current) this.current = null;
    this.old = this.old.filter((s) => s !== set);
    try {
      this.input.disconnect(set.gate);
    } catch {
      // Not connected: the set never sounded.
    }
    const tails = set.tails;
    set.tails = [];
    for (const node of set.nodes) node.disconnect();
    set.nodes = [];
    for (const tail of tails) this.endTail(tail);
  }

  /**
   * Stops a released tail's processor. Until it has answered, the node stays
   * pulled through a silent gain to the speakers; then it is let go.
   */
  endTail(tail) {
    if (!this.drain) {
      this.drain = this.ctx.createGain();
      this.drain.gain.setValueAtTime(0, 0);
      this.drain.connect(this.ctx.destination);
    }
    tail.connect(this.drain);
    this.ending += 1;
    const ended = () => {
      tail.port.onmessage = null;
      tail.onprocessorerror = null;
      tail.disconnect();
      this.ending -= 1;
      if (this.ending === 0) {
        this.drain.disconnect();
        this.drain = null;
      }
    };
    tail.port.onmessage = (event) => {
      if (event.data.type === 'ended') ended();
    };
    tail.onprocessorerror = ended;
    tail.port.postMessage({ type: 'end' });
  }

  cancelJob() {
    platform.clearTimeout(this.sliceTimer);
    this.sliceTimer = null;
    this.waiting = false;
    if (this.job) {
      const { set } = this.job;
      this.job = null;
      this.release(set);
    }
  }

  releaseEverything() {
    this.cancelJob();
    for (const set of [this.current, ...this.old]) if (set) this.release(set);
  }
}

/** A reverb for a voice graph in `ctx`, off and empty. */
export function createReverb(ctx) {
  return new Reverb(ctx);
}
